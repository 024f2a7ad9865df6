#include "pty/text.h"

#include "core/utf8.h"

#include <cstdint>

namespace qv::pty {

std::string utf8_lossy(std::string_view in) { return utf8::lossy(in); }

std::string_view trim(std::string_view text) {
    constexpr std::string_view ws = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(ws);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(ws);
    return text.substr(first, last - first + 1);
}

}  // namespace qv::pty
