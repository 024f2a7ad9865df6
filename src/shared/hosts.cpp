/*
 * Keeps two tables, one of terminal applications with their aliases and AppleScripts, one of Linux
 * terminals with the arguments that open a window. host_for searches the first table, and
 * linux_terminal_for uses it to turn an alias into a display name before it searches the second.
 * term_case writes the same alias mapping out as shell code, so a new alias in the host table
 * reaches both. The focus scripts are built per tty and pass it through applescript_literal.
 */
#include "shared/hosts.h"

#include "core/text.h"

namespace qv::shared {

const std::string_view kTerminalNewWindowScript =
    "tell application \"Terminal\"\n"
    "\tdo script \"\"\n"
    "\tactivate\n"
    "end tell";

const std::string_view kItermNewWindowScript =
    "tell application \"iTerm\"\n"
    "\tcreate window with default profile\n"
    "\tactivate\n"
    "end tell";

// The backslash goes in before the character itself: a"b becomes "a\"b", and a single backslash
// becomes two.
std::string applescript_literal(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// The application is activated before the search, so it comes to the front even when no tab has
// this tty. The return ends the script at the first match.
std::string terminal_focus_script(std::string_view tty) {
    return "tell application \"Terminal\"\n"
           "\tactivate\n"
           "\trepeat with w in windows\n"
           "\t\trepeat with t in tabs of w\n"
           "\t\t\tif tty of t is " + applescript_literal(tty) + " then\n"
           "\t\t\t\tset selected of t to true\n"
           "\t\t\t\tset frontmost of w to true\n"
           "\t\t\t\treturn\n"
           "\t\t\tend if\n"
           "\t\tend repeat\n"
           "\tend repeat\n"
           "end tell";
}

// Goes one level deeper than the Terminal script, because in iTerm the tty belongs to a session
// inside a tab. Window, tab and session are selected from the outside in.
std::string iterm_focus_script(std::string_view tty) {
    return "tell application \"iTerm\"\n"
           "\tactivate\n"
           "\trepeat with w in windows\n"
           "\t\trepeat with t in tabs of w\n"
           "\t\t\trepeat with s in sessions of t\n"
           "\t\t\t\tif tty of s is " + applescript_literal(tty) + " then\n"
           "\t\t\t\t\tselect w\n"
           "\t\t\t\t\tselect t\n"
           "\t\t\t\t\tselect s\n"
           "\t\t\t\t\treturn\n"
           "\t\t\t\tend if\n"
           "\t\t\tend repeat\n"
           "\t\tend repeat\n"
           "\tend repeat\n"
           "end tell";
}

const std::vector<Host>& HOSTS() {
    // Built on first use and never changed afterwards, so the Host pointers that host_for gives
    // out stay valid while the program runs.
    static const std::vector<Host> hosts = {
        {"Terminal", {"Apple_Terminal"}, "Terminal", &terminal_focus_script, kTerminalNewWindowScript},
        {"iTerm", {"iTerm.app"}, "iTerm", &iterm_focus_script, kItermNewWindowScript},
        {"VS Code", {"vscode"}, "Visual Studio Code", nullptr, std::nullopt},
        {"Warp", {"WarpTerminal"}, "Warp", nullptr, std::nullopt},
    };
    return hosts;
}

// Letter case counts here: "vscode" finds VS Code, "VSCode" finds nothing.
const Host* host_for(std::optional<std::string_view> term) {
    if (!term) return nullptr;
    for (const auto& h : HOSTS()) {
        if (h.display_name == *term) return &h;
        for (auto alias : h.term_aliases)
            if (alias == *term) return &h;
    }
    return nullptr;
}

std::string term_case(std::string_view indent) {
    std::string out;
    out.append(indent).append("case $src in\n");
    for (const auto& h : HOSTS())
        for (auto alias : h.term_aliases) {
            // An alias equal to the display name would only assign $src to itself.
            if (alias == h.display_name) continue;
            // The name is quoted because it may hold a space; the alias vscode gives the line
            // vscode) src="VS Code" ;; and a value that fits no line leaves $src as it was.
            out.append(indent).append("  ").append(alias).append(") src=\"").append(h.display_name).append("\" ;;\n");
        }
    out.append(indent).append("esac");
    return out;
}

const std::vector<LinuxTerminal>& LINUX_TERMINALS() {
    static const std::vector<LinuxTerminal> terminals = {
        {"gnome-terminal", {"gnome-terminal", "--window"}},
        {"konsole", {"konsole"}},
        {"xfce4-terminal", {"xfce4-terminal", "--window"}},
        {"mate-terminal", {"mate-terminal", "--window"}},
        {"tilix", {"tilix", "--action=app-new-window"}},
        {"terminator", {"terminator"}},
        {"lxterminal", {"lxterminal"}},
        {"kitty", {"kitty"}},
        {"alacritty", {"alacritty"}},
        {"WezTerm", {"wezterm", "start"}},
        {"ghostty", {"ghostty"}},
        {"foot", {"foot"}},
        {"urxvt", {"urxvt"}},
        {"VS Code", {"code", "--new-window"}},
        {"xterm", {"xterm"}},
    };
    return terminals;
}


const LinuxTerminal* linux_terminal_for(std::optional<std::string_view> term) {
    if (!term || term->empty()) return nullptr;
    std::string_view name = *term;
    // Aliases are resolved first, as the Linux table knows display names only. A host without a
    // row there, such as Warp, still ends in null.
    if (const Host* host = host_for(term)) name = host->display_name;
    for (const auto& t : LINUX_TERMINALS())
        if (core::equals_ignoring_ascii_case(t.term, name)) return &t;
    return nullptr;
}

}  // namespace qv::shared
