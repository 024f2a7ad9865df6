// Raising the terminal a task row runs in, and opening a new terminal
// window. On macOS (and wherever QUILLVANE_PLATFORM_TOOLS names the macOS
// programs) through osascript, open and defaults; on a Linux desktop the
// terminal's window is found on the X desktop and activated the EWMH way,
// and a new window comes from the terminal's own program.
//
// The listeners decode on the bridge thread and hand the work to one serial
// focus worker: the steps wait for `defaults`, and the main thread must never
// wait for a child process. Requests keep their order.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tracker/door.h"
#include "tracker/tracker.h"

namespace qv::tracker {


struct FocusRequest {
    std::optional<std::string> id;
    std::optional<std::string> term;
    std::optional<std::string> tty;
};

struct NewTerminalRequest {
    std::optional<std::string> term;
    std::optional<std::string> bundle;
};

// Nothing for a payload the strict decoder refuses.
std::optional<FocusRequest> decode_focus_request(std::string_view payload);
// A payload that does not decode counts as one with neither key.
NewTerminalRequest decode_new_terminal_request(std::string_view payload);

// "focus-terminal" and "new-terminal".
void on_focus_terminal(Tracking& t, const std::string& payload);
void on_new_terminal(Tracking& t, const std::string& payload);

// The steps themselves (run on the focus worker).
void apply_focus(Tracking& t, const tracker::FocusTarget& target);
void apply_new_terminal(Tracking& t, const std::optional<std::string>& term, const std::optional<std::string>& bundle);
void maybe_prompt_space_switch_setting(Tracking& t);

// The Linux desktop's steps. The window is found from the target's X window
// or, failing that, from the processes on its tty under `proc`, then
// activated on the main thread; a window not found raises nothing and says
// why on standard error.
void raise_terminal_window(Tracking& t, const tracker::FocusTarget& target, const std::filesystem::path& proc);
// Starts the first program of terminal_window::new_window_commands that
// starts, in the home folder; false when none did.
bool open_new_terminal_window(const std::optional<std::string>& term);

// Starts osascript with the script and does not wait; false when it could
// not start. The later form runs it after a delay on a thread of its own.
bool run_osascript(std::string_view script);
void run_osascript_later(std::string script, std::chrono::milliseconds delay);

// Values that reach `open`: a bundle id must look like one (letters,
// digits, "-" and "." only, starting with a letter or digit); an application
// name must not look like an option or a path.
bool bundle_id_ok(std::string_view bundle);
bool app_name_ok(std::string_view name);

std::string activate_bundle_script(std::string_view bundle);
extern const std::string_view kSpaceSwitchPromptScript;
inline constexpr std::string_view kDesktopSettingsUrl = "x-apple.systempreferences:com.apple.Desktop-Settings.extension";

// Waits until the focus worker has nothing queued or running (tests).
void drain_worker();

}  // namespace qv::tracker
