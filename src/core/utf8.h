// UTF-8 checks for text from files, programs and the desktop.
#pragma once

#include <string>
#include <string_view>

namespace qv::utf8 {

// True when `text` is well-formed UTF-8 (no overlongs, no surrogates,
// nothing above U+10FFFF).
bool valid(std::string_view text);

// The bytes as UTF-8: each maximal ill-formed subsequence becomes one
// U+FFFD; well-formed text passes unchanged.
std::string lossy(std::string_view bytes);

}  // namespace qv::utf8
