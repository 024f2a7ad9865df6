// Where the hook installation and the event log live. Every path follows
// $HOME at the time of the call ("." when HOME is not set).
#pragma once

#include <filesystem>
#include <string>

namespace qv::shared {

std::filesystem::path home_dir();
std::filesystem::path data_dir();           // ~/.quillvane
std::filesystem::path events_path();        // ~/.quillvane/events.jsonl
std::filesystem::path hooks_path();         // ~/.quillvane/hooks.zsh
std::filesystem::path bash_hooks_path();    // ~/.quillvane/hooks.bash
std::filesystem::path claude_hook_path();   // ~/.quillvane/claude-hook.sh
std::filesystem::path codex_hook_path();    // ~/.quillvane/codex-hook.sh
std::filesystem::path zshrc_path();         // $ZDOTDIR/.zshrc, else ~/.zshrc
std::filesystem::path bashrc_path();        // ~/.bashrc
std::filesystem::path settings_path();      // ~/.claude/settings.json
std::filesystem::path codex_config_path();  // ~/.codex/hooks.json

// Whether the user's login shell is bash: $SHELL when it names an executable
// file, else the account's shell.
bool login_shell_is_bash();

// A path as the page shows it: "~/" for the home folder.
std::string shown_path(const std::filesystem::path& path);

}  // namespace qv::shared
