// Line and number helpers the seat operations share.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace qv::seats {

// Lines split at "\n", a "\r" right before the "\n" dropped with it. A text
// ending in "\n" has no empty line after its last one; an empty text has no
// lines.
std::vector<std::string_view> lines_of(std::string_view text);

// The update level of ".update_version": the text trimmed, an optional
// leading "+", then decimal digits that fit 32 bits. Nothing otherwise (a
// sign alone, "-", any other character, overflow).
std::optional<std::uint32_t> parse_update_level(std::string_view text);

}  // namespace qv::seats
