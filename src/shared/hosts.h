// The terminal applications the system knows: how their TERM_PROGRAM values
// map to a host, the application name `open -a` takes, and the AppleScripts
// that raise a tab by its tty or open a new window.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::shared {

struct Host {
    std::string_view display_name;
    std::vector<std::string_view> term_aliases;
    std::string_view app_name;
    // Builds the script that raises the window and tab of a tty; null when
    // the host cannot be driven that way.
    std::string (*focus_script)(std::string_view tty) = nullptr;
    std::optional<std::string_view> new_window_script;
};

// Terminal, iTerm, VS Code, Warp, in that order.
const std::vector<Host>& HOSTS();

// The host whose display name or one of whose aliases is exactly `term`.
const Host* host_for(std::optional<std::string_view> term);

// The shell `case` block that maps TERM_PROGRAM aliases (in $src) to host
// names, every line prefixed by `indent`; no line feed after "esac".
std::string term_case(std::string_view indent);

// An AppleScript string literal holding `text`: backslashes doubled, double
// quotes escaped, so no value can end the literal and add statements.
std::string applescript_literal(std::string_view text);

std::string terminal_focus_script(std::string_view tty);
std::string iterm_focus_script(std::string_view tty);
extern const std::string_view kTerminalNewWindowScript;

// A terminal of a Linux desktop: the name a task row's `term` gives it, and
// the program with the arguments that open a new window of it.
struct LinuxTerminal {
    std::string_view term;
    std::vector<std::string_view> new_window;
};

// gnome-terminal, konsole, xfce4-terminal, ... VS Code, xterm.
const std::vector<LinuxTerminal>& LINUX_TERMINALS();

// The terminal whose name is `term` in any letter case (a host's alias
// counts as its name: "vscode" is VS Code); none for an unknown name.
const LinuxTerminal* linux_terminal_for(std::optional<std::string_view> term);
extern const std::string_view kItermNewWindowScript;

}  // namespace qv::shared
