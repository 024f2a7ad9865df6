// The host of an absolute URL, read the way a browser reads the authority,
// for guards that admit only URLs on known hosts.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace qv::url_host {

// The host of `url` when it begins with `scheme_prefix` (exactly, e.g.
// "https://"): the authority ends at the first "/", "?", "#" or "\" (a
// browser ends it at any of them, so "https://evil.example#@good.host/" is
// on evil.example); user information up to the last "@" and a port from the
// first ":" are dropped. Nothing when the prefix is missing, the host is
// empty, or the URL holds white space, a control character or invalid UTF-8
// anywhere (an opener or a browser may strip or split at them).
std::optional<std::string_view> host_of(std::string_view url, std::string_view scheme_prefix);

// True when host_of(url, scheme_prefix) equals one of `hosts` byte for byte
// (no case folding, no sub-domains, no trailing dot).
bool host_allowed(std::string_view url, std::string_view scheme_prefix, std::span<const std::string_view> hosts);

}  // namespace qv::url_host
