/*
 * Joins each path anew on every call and keeps no cache, so callers share no state and a changed
 * environment counts at once.
 */
#include "install/paths.h"

#include <cstdlib>

#include "core/data_dir.h"

namespace qv::install {
namespace fs = std::filesystem;

fs::path home_dir() { return core::home_or_dot(); }
fs::path data_dir() { return core::data_dir(); }
fs::path events_path() { return data_dir() / "events.jsonl"; }
fs::path hooks_path() { return data_dir() / "hooks.zsh"; }
fs::path claude_hook_path() { return data_dir() / "claude-hook.sh"; }
fs::path codex_hook_path() { return data_dir() / "codex-hook.sh"; }
fs::path zshrc_path() {
    const char* zdotdir = std::getenv("ZDOTDIR");
    // A ZDOTDIR set to nothing counts as unset; used as it is, it would give a path relative to
    // the working directory.
    return (zdotdir && *zdotdir ? fs::path(zdotdir) : home_dir()) / ".zshrc";
}
fs::path settings_path() { return home_dir() / ".claude" / "settings.json"; }
fs::path codex_config_path() { return home_dir() / ".codex" / "hooks.json"; }

}  // namespace qv::install
