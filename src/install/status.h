// Which hooks are installed and current.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/shell.h"

namespace qv::install {

struct Status {
    bool shell = false;
    bool claude = false;
    bool codex = false;
    // Why a hook is not in place when a file was refused (it cannot be
    // read, is not a regular file, would not survive a rewrite...): a short
    // plain text the page can show. Empty when there is nothing to say.
    std::string shell_reason;
    std::string claude_reason;
    std::string codex_reason;
};

// The three booleans, then "reasons" (its keys in byte order) only when a
// hook was refused.
inline nlohmann::ordered_json to_json(const Status& s) {
    nlohmann::ordered_json out{{"shell", s.shell}, {"claude", s.claude}, {"codex", s.codex}};
    nlohmann::ordered_json reasons = nlohmann::ordered_json::object();
    if (!s.claude_reason.empty()) reasons["claude"] = s.claude_reason;
    if (!s.codex_reason.empty()) reasons["codex"] = s.codex_reason;
    if (!s.shell_reason.empty()) reasons["shell"] = s.shell_reason;
    if (!reasons.empty()) out["reasons"] = std::move(reasons);
    return out;
}

// What the user is told after an installation that left a hook out because
// one of their files was refused: a message dialog over `parent` naming each
// reason. Nothing when every hook could be written.
inline std::optional<platform::MessageDialog> refusal_notice(const Status& s, std::string parent) {
    std::string detail;
    auto add = [&detail](const char* what, const std::string& reason) {
        if (reason.empty()) return;
        if (!detail.empty()) detail += "\n";
        detail += std::string(what) + ": " + reason;
    };
    add("Shell", s.shell_reason);
    add("Claude Code", s.claude_reason);
    add("Codex", s.codex_reason);
    if (detail.empty()) return std::nullopt;
    platform::MessageDialog d;
    d.parent = std::move(parent);
    d.title = "Status tracking";
    d.text = "Some hooks were not installed.";
    d.detail = detail + "\nYour files were left as they were.";
    d.buttons = {"OK"};
    d.default_button = "OK";
    return d;
}

}  // namespace qv::install
