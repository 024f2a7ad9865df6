// Activity tracker: turns the hook event log (~/.quillvane/events.jsonl)
// into a short list of task rows (shell commands and agent sessions) and
// sends the whole list to the page as "tasks" whenever it changes.
//
// Threads: the set-up step calls start() once; after that the poll thread is
// the only writer of the rows. The "focus-terminal" listener reads them
// through focus_target(). The rows, the read offset and the partial line each
// have a lock of their own, and no file is read while the rows are locked.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/door.h"
#include "platform/shell.h"
#include "core/fd.h"
#include "tracker/log_watch.h"

namespace qv::tracker {

inline constexpr std::size_t kMaxRows = 30;
inline constexpr std::uint64_t kReplayBytes = 262144;      // tail replayed at start
inline constexpr std::uint64_t kCompactAbove = 4194304;    // the log is cut above 4 MiB
inline constexpr std::uint64_t kCompactKeep = 524288;      // ... to its last 512 KiB
inline constexpr std::uint64_t kMaxReadPerPoll = 8u << 20;  // the rest waits for the next poll
inline constexpr std::size_t kMaxCarry = 1u << 20;           // a longer line is dropped
inline constexpr std::size_t kRecentBytes = 4096;            // remembered before the read position
inline constexpr double kIdleAfter = 90;                     // s without news: "working" → "idle"
inline constexpr double kKeepFinished = 6;                   // s a finished row stays
inline constexpr double kKeepUnowned = 1200;                 // s a running row without a process stays
inline constexpr double kAwaitSessionExit = 3;               // s a panel row whose shell died waits for its exit

struct Task {
    std::string id;
    std::string kind;   // "shell" or "agent"
    std::string state;  // "working", "waiting", "compacting", "idle", "done", "fail"
    std::string label;
    std::optional<std::string> detail;
    std::optional<std::string> source;
    std::optional<std::string> term;
    std::optional<std::string> tty;
    std::optional<std::string> bundle;
    std::optional<std::string> panel_id;
    std::optional<std::string> owner;
    std::optional<std::int64_t> exit;
    std::optional<double> dur;
    double updated = 0;
    std::optional<std::uint32_t> pid;  // keeps the row while it lives; never sent
    // The terminal's X window as its line gave it (decimal); never sent.
    std::optional<std::string> window;
};

struct FocusTarget {
    std::optional<std::string> term;
    std::optional<std::string> tty;
    std::optional<std::string> bundle;
    std::optional<std::string> window = std::nullopt;  // the terminal's X window, decimal
};

struct Tracker {
    Tracker();
    ~Tracker();  // stops the poll thread
    Tracker(const Tracker&) = delete;
    Tracker& operator=(const Tracker&) = delete;

    std::mutex tasks_mutex;
    std::vector<Task> tasks;  // oldest first

    std::mutex read_offset_mutex;
    std::uint64_t read_offset = 0;
    // The log file the offset counts in (device and inode): a log replaced
    // by another file is read again from its start.
    std::optional<std::pair<dev_t, ino_t>> log_identity;

    std::mutex carry_mutex;
    std::string carry;        // bytes after the last line feed read
    bool skipping = false;    // dropping an overlong line up to its line feed
    // Where the last complete line taken ends in the log, and the last bytes
    // before that point (at most kRecentBytes). A log rewritten in place or
    // replaced is recognised by these bytes no longer being there, and the
    // reader finds its place in the new file by them.
    std::uint64_t line_end = 0;
    std::string recent;

    // Seconds since the epoch, and whether a process lives; tests inject
    // their own.
    std::function<double()> clock;
    std::function<bool(std::uint32_t pid)> alive;
    // The event log; start() sets it from $HOME when it is empty.
    std::filesystem::path log;

    // The terminal of the first row (oldest first) with this id.
    std::optional<FocusTarget> focus_target(std::string_view id);

    // --- poll thread and compaction (owned by the poll thread) --------------
    std::mutex poll_mutex;
    std::condition_variable poll_cv;
    bool stopping = false;
    bool woken = false;  // the log changed: read it now (set by `watch`)
    // How long the poll waits when nothing wakes it: the fallback for a log
    // the watch cannot see.
    std::chrono::milliseconds poll_with_rows{150};
    std::chrono::milliseconds poll_without_rows{750};
    std::thread poll_thread;
    std::unique_ptr<LogWatch> watch;
    // After a compaction the replaced file stays open for a while: a hook
    // that opened it just before the rename still writes into it, and those
    // lines are moved over to the new log.
    core::UniqueFd late_fd;
    std::uint64_t late_copied = 0;
    double late_until = 0;

    // This program's panel sessions that exited since the last poll, with
    // their exit codes; the poll closes their rows.
    std::mutex ended_mutex;
    std::vector<std::pair<std::string, std::optional<std::int64_t>>> ended;
    // Running rows of this program's panel sessions whose process has died,
    // with when that was first seen: the session's exit, on its way through
    // the bridge, closes them with its code, so they are not dropped at once.
    std::map<std::string, double> awaiting_exit;
};

// The row rules: which rows a log line makes or changes, how they age,
// close and go. The log itself is followed in tracker/log_follow.h, which
// hands each complete line it reads to apply().
//
// Applies one parsed log line; true when it was accepted.
bool apply(Tracker& t, const nlohmann::json& line);

// Now, in seconds since the epoch, by the tracker's clock (never negative).
double now_of(Tracker& t);

// Ages and removes rows; true when the rows changed.
bool tick(Tracker& t);

// A panel session of this program exited ("pty-exit"): the rows of it that
// still run are closed by the next poll, with its exit code (a command it ran
// as it exited, such as the shell's own "exit", never reports an end). Any
// thread; wakes the poll.
void end_panel_session(Tracker& t, std::string panel_id, std::optional<std::int64_t> code);

// Closes the running rows of the sessions ended since the last call, after
// the lines they wrote were read; true when the rows changed. Poll thread.
bool close_ended(Tracker& t);

// The rows as the "tasks" payload: a JSON array, oldest first.
std::string tasks_json(Tracker& t);
nlohmann::ordered_json to_json(const Task& task);

// True when the label names a tool that waits for the user.
bool is_blocking_tool(std::string_view label);

struct Tracking;

// Sends "tasks" to the page.
void emit(Tracking& t);

// Replays, sends the rows once, answers every later "ui-ready" with the
// current rows, and starts the poll thread.
void start(core::Registrar& r, Tracking& t);

// Stops and joins the poll thread (the destructor does it too).
void stop(Tracker& t);

}  // namespace qv::tracker
