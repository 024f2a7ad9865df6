// Small text helpers for program output.
#pragma once

#include <string>
#include <string_view>

namespace qv::pty {

// The bytes as UTF-8: each maximal ill-formed subsequence becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Without leading and trailing white space (space, tab, line feed, carriage
// return, form feed, vertical tab).
std::string_view trim(std::string_view text);

}  // namespace qv::pty
