// Plain ASCII text rules for program output and small files the back end
// reads: trimming white space, splitting lines, reading a small decimal
// number and comparing without ASCII case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::core {

// Without leading and trailing ASCII white space (space, tab, line feed,
// carriage return, form feed, vertical tab). Other bytes, including the
// Unicode spaces, stay.
std::string_view trim_ascii(std::string_view text);

// Lines split at "\n", a "\r" right before the "\n" dropped with it. A text
// ending in "\n" has no empty line after its last one; an empty text has no
// lines.
std::vector<std::string_view> lines_of(std::string_view text);

// An optional single leading "+", then decimal digits that fit 32 bits
// unsigned. Nothing otherwise: empty, a sign alone, "-", any other
// character (white space too), overflow.
std::optional<std::uint32_t> parse_u32(std::string_view text);

// The text with ASCII capitals made small; other bytes stay.
std::string lower_ascii(std::string_view text);
// Whether the two are the same text but for ASCII case.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace qv::core
