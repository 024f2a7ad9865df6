// Small text helpers for program output.
#pragma once

#include <string>
#include <string_view>

namespace qv::pty {

// The bytes as UTF-8: each maximal ill-formed subsequence becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace qv::pty
