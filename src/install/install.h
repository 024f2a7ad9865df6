// Installing the status-tracking hooks: the zsh hook sourced from .zshrc,
// and the agent hook wired into Claude Code's settings.json and Codex's
// hooks.json. The status is always read back from the files.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "install/status.h"

namespace qv::install {

struct HookEvent {
    std::string_view event;   // the agent's hook event name
    std::string_view state;   // the state word the hook reports
    std::string_view detail;  // "tool", "notify", "perm" or empty
};

extern const std::array<HookEvent, 9> CLAUDE_EVENTS;
extern const std::array<HookEvent, 10> CODEX_EVENTS;

inline constexpr std::string_view kZshrcStart = "# >>> quillvane >>>";
inline constexpr std::string_view kZshrcEnd = "# <<< quillvane <<<";
inline constexpr std::string_view kZshrcSource =
    R"([ -f "$HOME/.quillvane/hooks.zsh" ] && source "$HOME/.quillvane/hooks.zsh")";

// The hook command for one event: sh "$HOME/.quillvane/<script>" state [detail].
std::string hook_command(std::string_view script_name, const HookEvent& e);

// Installs (or reinstalls) every hook and returns what is installed
// afterwards. Safe to call from any thread; one installation runs at a time.
Status run_install();

// What is installed now: shell, claude, codex.
Status current_status();

// The "install_hooks" command: installs only for a page the application
// serves itself; for a web page (http or https) or a URL that does not parse
// it only reports.
Status install_hooks(std::string_view page_url);

// The steps, exposed for tests.
bool write_script(const std::filesystem::path& path, std::string_view text);
bool write_hook_config(const std::filesystem::path& path, std::string_view script_name,
                       const std::vector<std::pair<std::string, std::string>>& commands);
bool hooks_wired(const std::filesystem::path& path, std::string_view script_name, std::string_view third_event);
bool file_has(const std::filesystem::path& path, std::string_view text);
bool shell_installed();
bool claude_installed();
bool codex_installed();

// The scheme of an absolute URL, lower-cased; empty when it has none.
std::string url_scheme(std::string_view url);

}  // namespace qv::install
