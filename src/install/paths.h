// Where the hook installation and the event log live. Every path follows
// $HOME at the time of the call ("." when HOME is not set).
#pragma once

#include <filesystem>

namespace qv::install {

std::filesystem::path home_dir();
std::filesystem::path data_dir();           // ~/.quillvane
std::filesystem::path events_path();        // ~/.quillvane/events.jsonl
std::filesystem::path hooks_path();         // ~/.quillvane/hooks.zsh
std::filesystem::path claude_hook_path();   // ~/.quillvane/claude-hook.sh
std::filesystem::path codex_hook_path();    // ~/.quillvane/codex-hook.sh
std::filesystem::path zshrc_path();         // $ZDOTDIR/.zshrc, else ~/.zshrc
std::filesystem::path settings_path();      // ~/.claude/settings.json
std::filesystem::path codex_config_path();  // ~/.codex/hooks.json

}  // namespace qv::install
