// The page's own origin: quillvane://localhost serves the files embedded in
// the binary, registered as secure (so the page counts as a secure context)
// and CORS-enabled. Unknown paths answer a real 404.
#pragma once

#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

namespace qv::platform::gtk {

// Must run before any web view of `context` loads a page.
void register_embedded_scheme(WebKitWebContext* context);

// "index.html" -> "quillvane://localhost/index.html".
std::string embedded_url(std::string_view path);

}  // namespace qv::platform::gtk
