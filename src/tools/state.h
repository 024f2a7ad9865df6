// Tool connections through the Composio service, the back end's side: the
// per-install user id, the user's connections, the per-seat tool pointer
// files, and the "composio" MCP server entry in a seat's Claude Code and
// Codex configuration. Nothing is kept in memory: every call reads and
// writes files.
//
// Every file here is replaced atomically (a 0600 temporary file, renamed),
// and a file that exists but cannot be read or parsed is never overwritten.
// The JSON files are read through the one reader of the user's JSON files
// (core/json_decode.h), with its nesting limit.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_decode.h"

namespace qv::tools {

// A description from the page is written two levels down in .mcp.json
// (mcpServers, composio): deeper than this, the file would no longer pass the
// reader's nesting limit.
inline constexpr std::size_t kDescriptionMaxDepth = json_decode::kUserFileMaxDepth - 2;

// How a write of one of the seat's configuration files went: done, or why
// the file was left as it was.
struct WriteOutcome {
    bool ok = false;
    std::string error;  // empty when ok
};

// The apps a seat can switch on, in the order the page lists them.
inline constexpr std::array<std::string_view, 9> kKnownToolkits = {
    "gmail", "notion", "googlecalendar", "github", "slack", "linear", "reddit", "elevenlabs", "twitter"};

bool is_known_toolkit(std::string_view app);

// "$HOME/.quillvane/user", created (owner only) when missing; none without
// HOME or when it cannot be made.
std::optional<std::filesystem::path> composio_user_dir();

// The per-install user id: 32 lower-case hexadecimal digits of 128 random
// bits, made on first use and kept in "id" in the user folder (mode 0600, no
// line end). It is what the web host hands a tool session out for, so it is
// random and private. An empty or unreadable file is replaced; none when
// there is no user folder or the id cannot be stored.
std::optional<std::string> ensure_composio_user_id();

// connections.json as read: the JSON value (an empty object when the file is
// missing or refused), whether it began with a byte-order mark, and whether
// the file may be written. A file that exists but cannot be read, is not
// strictly one JSON value, is nested too deeply or holds a number that would
// change when written back is refused: not writable, and `error` says why.
// Without a user folder it is not writable either, with no error.
struct Connections {
    nlohmann::ordered_json value = nlohmann::ordered_json::object();
    bool bom = false;
    bool writable = false;
    std::string error;
};
Connections read_composio_connections();

// Writes connections.json pretty-printed (two spaces, keys in ascending byte
// order at every level, no final line end; the byte-order mark when `bom`).
// False without a user folder, for a value nested deeper than the reader
// takes, or on failure.
bool write_composio_connections(const nlohmann::ordered_json& value, bool bom = false);

// {"origin": "marketplace", "ref": "user/connections.json#<app>"} for a
// known toolkit; none otherwise.
std::optional<nlohmann::json> composio_tool_pointer(std::string_view app);

// The seat's "tools" folder (made when missing) for a folder the seat guard
// accepts; none otherwise, also when "tools" is a symbolic link or not a
// folder.
std::optional<std::filesystem::path> seat_tools_dir(std::string_view dir);

// The known toolkits, in table order, whose pointer file is a regular file in
// `tools_dir`.
std::vector<std::string> enabled_tools(const std::filesystem::path& tools_dir);

// Writes (enabled) or removes the pointer file of `tool` in `tools_dir`,
// never through a link. An unknown tool changes nothing. Answers why the
// change was refused, empty when done.
std::string toggle_tool(const std::filesystem::path& tools_dir, std::string_view tool, bool enabled);

// True when `app` may name a file: not empty, not "." or "..", and without
// "/", "\" or a NUL byte.
bool safe_app_name(std::string_view app);

// The staff root's folders (links followed) whose "tools" folder holds
// "<app>.json" as a regular file, as the root joined with the entry name, in
// listing order. Empty for an app name that safe_app_name refuses.
std::vector<std::string> seats_with_composio_tool(std::string_view app);

// True when an MCP server description may be written for the agents: one
// that names a local program to run ("command") is refused.
bool mcp_description_allowed(const nlohmann::ordered_json& mcp);

// The page's description as it is written, or none when it is nested deeper
// than kDescriptionMaxDepth.
std::optional<nlohmann::ordered_json> mcp_description(const nlohmann::json& mcp);

// Sets (mcp given) or removes (none) mcpServers.composio in the seat's
// .mcp.json and changes nothing else of the file (see tools/config_text.h).
// The file is removed when nothing else is left in it; a new file is the
// program's own, pretty-printed without a final line end. Refused, the file
// untouched, when it is a link, not a regular file, larger than the config
// cap, not strictly one JSON value, nested too deeply, its top level is not
// an object, its "mcpServers" is not an object, or the entry cannot be
// changed on its own. Written 0600.
WriteOutcome write_composio_claude_config(const std::filesystem::path& seat,
                                          const std::optional<nlohmann::ordered_json>& mcp);

// The same for the table mcp_servers.composio in the seat's
// .codex/config.toml, built from the description's text "url" and the text
// members of "headers"; comments and every other table stay byte for byte.
// A "composio" table written with dotted keys, or an "mcp_servers" written
// inline, is refused with the reason.
WriteOutcome write_composio_codex_config(const std::filesystem::path& seat,
                                         const std::optional<nlohmann::ordered_json>& mcp);

// An https URL whose host is the tool service's connect host (see
// core/url_host.h for how the host is read).
bool composio_url_allowed(std::string_view url);

}  // namespace qv::tools
