// How deep a TOML document nests, judged from its text before it is parsed.
// The TOML parser bounds the nesting of inline tables and arrays, but not of
// dotted keys: a table header or a key of a hundred thousand dotted parts
// overflows the stack inside the parser (and in any walk over its tables).
// The agents' TOML files are the user's, so they are measured first.
#pragma once

#include <cstddef>
#include <string_view>

namespace qv::core {

// The deepest nesting any quillvane reader accepts in a TOML file: far more
// than any configuration uses, far less than a stack overflows at.
inline constexpr std::size_t kTomlMaxDepth = 128;

// True when no value in `text` sits deeper than `max_depth` tables and
// arrays, counting each part of a dotted key, the table header a key falls
// under, and every enclosing inline table or array. Text that is not valid
// TOML is measured as far as it goes; the parser then refuses it.
bool toml_depth_within(std::string_view text, std::size_t max_depth = kTomlMaxDepth);

}  // namespace qv::core
