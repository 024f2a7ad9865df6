// Finding the desktop window of the terminal a task row runs in, and the
// programs that open a new terminal window, on a Linux desktop.
//
// A row knows its tty and, when the terminal said so, the terminal's X
// window. The window is used while it exists; otherwise the terminal is the
// process that owns the tty: the processes on that tty are found in /proc,
// and the first of their ancestors that has a desktop window is it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.h"

namespace qv::tracker {

// The X window of a row: a decimal number that fits and is not 0.
std::optional<std::uint64_t> parse_window(std::string_view text);

// The device of a tty path ("/dev/pts/3"): a character device under /dev;
// nothing (and why) otherwise.
std::optional<dev_t> tty_device(std::string_view tty, std::string* why);

// The processes that may own the tty, nearest first: for each process on
// the terminal (its controlling terminal is `device`), its ancestors from
// the first one that is not on the terminal up to (not including) process
// 1. `self` (this program) is never one of them. `proc` is the proc file
// system's root.
std::vector<std::int64_t> terminal_processes(const std::filesystem::path& proc, dev_t device, std::int64_t self);

// The desktop window to raise: the one that holds `window` while it exists,
// else the first listed window whose process comes first in `pids`.
// Nothing (and why) when there is none. Main thread (asks the desktop).
std::optional<std::uint64_t> find_window(platform::Desktop& desktop, std::optional<std::uint64_t> window,
                                         const std::vector<std::int64_t>& pids, std::string* why);

// The programs to try, in order, for a new terminal window: the terminal
// the request names, then Debian's x-terminal-emulator, then $TERMINAL (one
// program, never split into words), then xterm. Each an argument list.
std::vector<std::vector<std::string>> new_window_commands(std::optional<std::string_view> term,
                                                          std::optional<std::string_view> terminal_env);

}  // namespace qv::tracker
