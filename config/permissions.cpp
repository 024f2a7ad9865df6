/*
 * Decides by exact comparison which pages may reach the back end and which URLs and paths may be
 * opened. Page URLs are split into scheme, host and port and compared in lower case; paths are
 * resolved on disk and compared component by component with the staff root. Whatever cannot be
 * parsed or resolved is refused. The checks keep no state, but the path answers hold only for the
 * file system as it was at the call.
 */
#include "config/permissions.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "build_config.h"
#include "core/data_dir.h"

namespace qv::config {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    // Taken as unsigned char because tolower is undefined for negative values, which bytes above
    // 127 can be.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool has_control_chars(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

struct Authority {
    std::string scheme;
    std::string host;
    std::string port;
    bool userinfo = false;
};

// Splits "scheme://authority/..." far enough to compare origins. Anything
// unusual (no "//", userinfo, control characters) fails the comparison.
std::optional<Authority> split_origin(std::string_view url) {
    if (has_control_chars(url)) return std::nullopt;
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || url.substr(colon + 1, 2) != "//") return std::nullopt;
    Authority a;
    a.scheme = lower(url.substr(0, colon));
    std::string_view rest = url.substr(colon + 3);
    // A backslash ends the authority too, because browsers read it as a slash in https URLs.
    const auto end = rest.find_first_of("/?#\\");
    std::string_view authority = rest.substr(0, end);
    if (authority.find('@') != std::string_view::npos) a.userinfo = true;
    // example.com:8443 becomes host example.com and port 8443. A bracketed IPv6 address is full of
    // colons, so it stays whole, port included.
    if (const auto p = authority.rfind(':'); p != std::string_view::npos && authority.find(']') == std::string_view::npos) {
        a.port = std::string(authority.substr(p + 1));
        authority = authority.substr(0, p);
    }
    a.host = lower(authority);
    return a;
}

}  // namespace

bool is_local_page(std::string_view url) {
    auto a = split_origin(url);
    return a && !a->userinfo && a->port.empty() && a->scheme == core::kEmbeddedScheme && a->host == "localhost";
}

bool origin_admitted(std::string_view url, std::string_view web_host) {
    if (is_local_page(url)) return true;
    auto a = split_origin(url);
    if (!a || a->userinfo || a->scheme != "https") return false;
    if (!a->port.empty() && a->port != "443") return false;
    // Without a web host no web page is admitted, only the embedded one.
    return !web_host.empty() && a->host == lower(web_host);
}

bool origin_admitted(std::string_view url) { return origin_admitted(url, kWebHost); }

bool admitted(const core::Caller& caller) {
    return caller.window == "main" && caller.top_frame && origin_admitted(caller.url);
}

bool open_url_allowed(std::string_view url) {
    if (url.empty() || has_control_chars(url)) return false;
    const std::string l = lower(url.substr(0, std::min<std::size_t>(url.size(), 8)));
    return l.starts_with("mailto:") || l.starts_with("tel:") || l.starts_with("http://") ||
           l.starts_with("https://");
}

std::optional<std::string> open_path_allowed(std::string_view path, std::string_view home) {
    namespace fs = std::filesystem;
    // A zero byte would cut the path short in the system calls, and a different path would be
    // checked than the one given.
    if (path.empty() || home.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
    std::error_code ec;
    // canonical follows links and needs the folder to exist, so without a staff folder nothing can
    // be opened.
    const fs::path root = fs::canonical(core::data_dir(fs::path(std::string(home))) / "staff", ec);
    if (ec) return std::nullopt;
    const fs::path target = fs::canonical(fs::path(std::string(path)), ec);
    if (ec) return std::nullopt;
    // Compare whole components so "staff-other" is not taken for "staff".
    auto r = root.begin();
    // The target may be longer than the root or equal to it: staff and staff/a/b pass, while a
    // target that ends before the root does is refused.
    auto t = target.begin();
    for (; r != root.end(); ++r, ++t)
        if (t == target.end() || *r != *t) return std::nullopt;
    return target.string();
}

std::optional<std::string> reveal_folder_allowed(std::string_view path, std::string_view home) {
    const auto item = open_path_allowed(path, home);
    if (!item) return std::nullopt;
    // Checked a second time, as the root itself passes the first check but its parent must not.
    // For a link the folder is that of the file it leads to.
    return open_path_allowed(std::filesystem::path(*item).parent_path().string(), home);
}

}  // namespace qv::config
