/*
 * Builds each location by joining names onto the home folder or the data folder, which are asked
 * for afresh on every call and stored nowhere here.
 */
#include "shared/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "core/data_dir.h"

namespace qv::shared {
namespace fs = std::filesystem;

fs::path home_dir() { return core::home_or_dot(); }
fs::path data_dir() { return core::data_dir(); }
fs::path events_path() { return data_dir() / "events.jsonl"; }
fs::path hooks_path() { return data_dir() / "hooks.zsh"; }
fs::path bash_hooks_path() { return data_dir() / "hooks.bash"; }
fs::path claude_hook_path() { return data_dir() / "claude-hook.sh"; }
fs::path codex_hook_path() { return data_dir() / "codex-hook.sh"; }
fs::path zshrc_path() {
    const char* zdotdir = std::getenv("ZDOTDIR");
    // An empty ZDOTDIR counts as unset; joined as it stands it would give the relative path
    // ".zshrc".
    return (zdotdir && *zdotdir ? fs::path(zdotdir) : home_dir()) / ".zshrc";
}
fs::path bashrc_path() { return home_dir() / ".bashrc"; }
fs::path settings_path() { return home_dir() / ".claude" / "settings.json"; }
fs::path codex_config_path() { return home_dir() / ".codex" / "hooks.json"; }

bool login_shell_is_bash() {
    std::string shell;
    const char* env = std::getenv("SHELL");
    if (env && env[0] == '/' && ::access(env, X_OK) == 0) {
        shell = env;
    } else {
        std::vector<char> buf(16384);
        struct passwd pw {};
        struct passwd* found = nullptr;
        // The call can return 0 with `found` null when the user has no entry. `pw_shell` points
        // into `buf`, so it is copied out before the block ends.
        if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_shell)
            shell = found->pw_shell;
    }
    return fs::path(shell).filename() == "bash";
}

std::string shown_path(const fs::path& path) {
    const std::string home = home_dir().string();
    const std::string text = path.string();
    // With home "/home/a", "/home/a/x" becomes "~/x", while "/home/ab/x" and the home folder
    // itself stay as they are.
    if (home != "." && !home.empty() && text.size() > home.size() && text.starts_with(home) &&
        text[home.size()] == '/')
        return "~" + text.substr(home.size());
    return text;
}

}  // namespace qv::shared
