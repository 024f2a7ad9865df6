// The hosts whose https pages the page may ask the back end to open: the
// code-hosting service of the plugin and skill collections, the developer
// site of the vendor of Codex, and the plugin, skill and MCP server
// directories of the page's "Discover" links. This is the one list: every
// address of the page's link table must lie on one of these hosts.
#pragma once

#include <array>
#include <string_view>

namespace qv::roster {

inline constexpr std::array<std::string_view, 7> kMarketplaceHosts = {
    "github.com",            // plugin, agent and skill collections
    "developers.openai.com", // the vendor of Codex: its developer documentation
    "claude-plugins.dev",    // plugin directory
    "skills.sh",             // skills directory
    "mcp.so",                // MCP server directories
    "glama.ai",
    "smithery.ai",
};

}  // namespace qv::roster
