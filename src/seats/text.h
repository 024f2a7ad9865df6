// The update level the seat operations share.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qv::seats {

// The update level of ".update_version": the text trimmed, an optional
// leading "+", then decimal digits that fit 32 bits. Nothing otherwise (a
// sign alone, "-", any other character, overflow).
std::optional<std::uint32_t> parse_update_level(std::string_view text);

}  // namespace qv::seats
