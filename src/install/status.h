// Which hooks are installed and current.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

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

}  // namespace qv::install
