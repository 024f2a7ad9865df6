// Edits of the user's own agent configuration files that change only the
// entry the program owns and keep every other byte as the user wrote it:
// the "composio" member of "mcpServers" in a seat's .mcp.json and the
// "composio" table of "mcp_servers" in its .codex/config.toml (comments,
// order, layout and line ends of everything else stay).
//
// Each edit works on the file's text: it finds where the owned entry is
// written, replaces, removes or appends that stretch alone, then parses the
// result and checks that it holds exactly the old values with the one entry
// changed. When the entry is written in a form that cannot be changed on
// its own (a table written inline, keys spread out as dotted keys) or the
// check fails, the edit is refused with the reason and nothing is written.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <toml++/toml.h>

namespace qv::tools {

struct TextEdit {
    enum class Action {
        refuse,     // leave the file as it is; `reason` says why
        unchanged,  // nothing to do
        write,      // replace the file with `text`
        remove,     // nothing of the user's is left: remove the file
    };
    Action action = Action::refuse;
    std::string text;
    std::string reason;
};

// `text` is the file's content, or none when there is no file. `entry` is
// the new "composio" value, or none to take it out. The text must be one
// strict JSON value (the caller has checked it).
TextEdit edit_mcp_json(const std::optional<std::string>& text, const std::optional<nlohmann::json>& entry);

// The same for config.toml; `entry` is the new "composio" table.
TextEdit edit_codex_toml(const std::optional<std::string>& text, const std::optional<toml::table>& entry);

}  // namespace qv::tools
