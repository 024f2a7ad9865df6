// The page's files, embedded into the binary at build time.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace qv::platform {

struct Asset {
    std::string_view path;  // relative, e.g. "index.html", "assets/index-1a2b3c.js"
    std::string_view mime;
    std::string_view data;
};

std::span<const Asset> embedded_assets();

// Looks a request path up ("/" and "" mean "index.html"); a leading slash
// and a query or fragment are ignored.
std::optional<Asset> find_asset(std::string_view path);

}  // namespace qv::platform
