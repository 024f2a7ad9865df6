// The hosts whose https pages the page may ask the back end to open: the
// code-hosting service of the plugin and skill collections, the developer
// site of the vendor of Codex, and the plugin, skill and MCP server
// directories of the page's "Discover" links. The list itself is
// marketplace_hosts.json next to this file; the build embeds it here and the
// page bundles it, so the links the page offers and the addresses the back
// end opens come from one table.
#pragma once

#include <span>
#include <string_view>

namespace qv::roster {

// The allowed hosts, in the order of marketplace_hosts.json.
std::span<const std::string_view> marketplace_hosts();

}  // namespace qv::roster
