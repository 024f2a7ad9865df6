// Installing the status-tracking hooks: the zsh hook sourced from .zshrc,
// and the agent hook wired into Claude Code's settings.json and Codex's
// hooks.json. The status is always read back from the files.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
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
// The same block in .bashrc sources the bash hook.
inline constexpr std::string_view kBashrcSource =
    R"([ -f "$HOME/.quillvane/hooks.bash" ] && source "$HOME/.quillvane/hooks.bash")";

// Files of the user's that the installer reads are read only when regular,
// at most this large, and never by a read that could block.
inline constexpr std::size_t kMaxUserFileBytes = 4u << 20;

struct UserText {
    enum class State { ok, missing, refused };
    State state = State::missing;
    std::string bytes;
    std::string reason;  // when refused: why, as the page shows it
};
UserText read_user_text(const std::filesystem::path& path);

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

// The steps, exposed for tests. A step that refuses or fails says why in
// *why (when given).
bool write_script(const std::filesystem::path& path, std::string_view text);
bool write_hook_config(const std::filesystem::path& path, std::string_view script_name,
                       const std::vector<std::pair<std::string, std::string>>& commands,
                       std::string* why = nullptr);
bool hooks_wired(const std::filesystem::path& path, std::string_view script_name, std::string_view third_event,
                 std::string* why = nullptr);
bool file_has(const std::filesystem::path& path, std::string_view text, std::string* why = nullptr);
bool shell_installed(std::string* why = nullptr);
bool claude_installed(std::string* why = nullptr);
bool codex_installed(std::string* why = nullptr);

// The marked block of a shell start-up file: a line feed, the start marker,
// the source line, the end marker, each on a line of its own.
std::string shell_block(std::string_view source_line);
// The text without its block and the line feed it was added with: the
// user's bytes as they were before; nothing when it holds no whole block.
std::optional<std::string> without_shell_block(std::string_view text);
// Appends the block unless the file holds the start marker already; with
// `replace_stale`, a block whose lines are not the current ones is replaced
// in place. A file that is not a regular file or not UTF-8 text is left.
bool install_shell_block(const std::filesystem::path& rc, std::string_view source_line, bool replace_stale,
                         std::string* why = nullptr);
// Takes the block out again, leaving every other byte as it is.
bool remove_shell_block(const std::filesystem::path& rc, std::string* why = nullptr);

// The scheme of an absolute URL, lower-cased; empty when it has none.
std::string url_scheme(std::string_view url);

}  // namespace qv::install
