// Which pages may talk to the back end, and what the opener may open.
// Fixed at build time: window "main" only, the top frame only, and only the
// embedded page or an https page of the product web host.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/page_bridge.h"

namespace qv::config {

// The page's URL belongs to an admitted origin: the embedded assets'
// origin, or https on the product web host (default port only).
bool origin_admitted(std::string_view url);
// Same rule against an explicit web host (tests use their own).
bool origin_admitted(std::string_view url, std::string_view web_host);

// The whole admission rule for page events and commands.
bool admitted(const core::Caller& caller);

// The page is served by the application itself rather than over the web.
bool is_local_page(std::string_view url);

// The opener opens URLs only of these forms: mailto:, tel:, http://, https://.
bool open_url_allowed(std::string_view url);
// The opener opens paths only at or below the canonical staff root
// ($HOME/.quillvane/staff). Gives the canonical path to open, or nothing.
std::optional<std::string> open_path_allowed(std::string_view path, std::string_view home);
// Revealing an item opens the folder that holds it: that folder itself must
// lie at or below the staff root (the root's own parent does not). Gives the
// canonical folder to open, or nothing.
std::optional<std::string> reveal_folder_allowed(std::string_view path, std::string_view home);

}  // namespace qv::config
