/*
 * Cuts the host out of a URL by narrowing one view step by step, then looks for it in the caller's
 * list. A URL for which host_of gives nothing is never allowed. The returned view points into the
 * caller's URL, which must outlive it.
 */
#include "core/url_host.h"

#include <algorithm>

#include "core/utf8.h"

namespace qv::url_host {
namespace {

// C0 and C1 controls, DEL, and Unicode white space, anywhere in the text.
bool has_space_or_control(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (c <= 0x20 || c == 0x7F) return true;
            ++i;
            continue;
        }
        // Well-formed (checked before): decode the code point.
        std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        char32_t cp = c & (len == 2 ? 0x1Fu : len == 3 ? 0x0Fu : 0x07u);
        for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
        // The range 0x80 to 0xA0 takes in the C1 controls and the no-break space; 0xFEFF, the byte
        // order mark, is refused too.
        if ((cp >= 0x80 && cp <= 0xA0) || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
            cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000 || cp == 0xFEFF)
            return true;
        i += len;
    }
    return false;
}

}  // namespace

std::optional<std::string_view> host_of(std::string_view url, std::string_view scheme_prefix) {
    if (!url.starts_with(scheme_prefix)) return std::nullopt;
    // valid must run first: has_space_or_control reads the later bytes of a sequence without
    // checking that they exist.
    if (!utf8::valid(url) || has_space_or_control(url)) return std::nullopt;
    std::string_view authority = url.substr(scheme_prefix.size());
    authority = authority.substr(0, authority.find_first_of("/?#\\"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    authority = authority.substr(0, authority.find(':'));
    if (authority.empty()) return std::nullopt;
    return authority;
}

bool host_allowed(std::string_view url, std::string_view scheme_prefix, std::span<const std::string_view> hosts) {
    const auto host = host_of(url, scheme_prefix);
    return host && std::find(hosts.begin(), hosts.end(), *host) != hosts.end();
}

}  // namespace qv::url_host
