/*
 * Hands program output to the core UTF-8 code.
 */
#include "pty/text.h"

#include "core/utf8.h"

#include <cstdint>

namespace qv::pty {

// The result owns its bytes and may outlive `in`.
std::string utf8_lossy(std::string_view in) { return utf8::lossy(in); }

}  // namespace qv::pty
