// The one way the back end starts programs.
//
// Argument lists only, never a shell command line built from data. The
// program is looked up on the PATH given for that child (glibc's own search
// would use ours). Every child starts in a session of its own with default
// signal dispositions, an empty signal mask, standard input from /dev/null
// unless told otherwise, and no descriptor of ours but the three it is given.
// A failed exec is reported back through a close-on-exec pipe, so "started"
// means the new program is running. Every child is reaped by its own waiter,
// never by waitpid(-1).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fd.h"

namespace qv::process {

// True when `path` names a regular file (symbolic links followed) with at
// least one execute permission bit.
bool is_executable_file(const std::string& path);

// Where a child whose PATH is `path` finds `name`: a name with a "/" is used
// as it is; otherwise the first executable file of that name in the absolute
// entries of `path`, in order. Empty and relative entries are skipped: they
// would mean whatever folder the child happens to start in.
std::optional<std::string> find_program(std::string_view name, std::string_view path);

// The environment of this process as "NAME=value" texts.
std::vector<std::string> current_environment();
// Sets NAME in `env`, in place when present, else at the end.
void set_variable(std::vector<std::string>& env, std::string_view name, std::string_view value);
// The value of NAME in `env`.
std::optional<std::string> get_variable(const std::vector<std::string>& env, std::string_view name);

// A started child. Shared between everyone who may signal or wait for it;
// whoever waits first reaps it and the others see the same status. Signals go
// through a pidfd (or, without one, only while the child is known unreaped),
// so a process id that the system has handed out again is never signalled.
class Child {
public:
    Child(pid_t pid, int pidfd);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // Readable once the child has ended (-1 when the system has no pidfds).
    int pidfd() const { return pidfd_.get(); }

    // False when the child has been reaped already or the signal failed.
    bool signal(int sig);
    // Signals the child's whole process group (it leads its own session).
    bool signal_group(int sig);

    // The exit code once the child has ended: its exit status, or 128 plus
    // the signal that ended it. The outer optional is empty while it runs;
    // the inner one is empty when no status could be obtained.
    std::optional<std::optional<int>> try_wait();
    // Blocks until the child has ended.
    std::optional<int> wait();
    // Waits at most `limit`; empty when it is still running then.
    std::optional<std::optional<int>> wait_for(std::chrono::milliseconds limit);
    // True once the child has been reaped and a signal ended it (its exit
    // code alone cannot tell a signal from an exit status above 128).
    bool signaled();
    // Blocks until the child has ended (at most `ms`, -1 for ever), without
    // reaping it: while it is unreaped its id still names its process group.
    // False on time-out.
    bool wait_ended(int ms = -1) { return block_until_ended(ms); }

private:
    // Reaps without blocking; the lock is held.
    void reap_locked();
    // Blocks (up to `ms`, -1 for ever) until the child has ended, without
    // reaping it. False on time-out.
    bool block_until_ended(int ms);

    const pid_t pid_;
    const core::UniqueFd pidfd_;
    std::mutex mu_;
    bool reaped_ = false;
    std::optional<int> code_;
    bool signaled_ = false;
};

// How to start one child. `program` is the file to execute (already looked
// up); `argv` starts with the argument zero the child sees.
struct Launch {
    std::string program;
    std::vector<std::string> argv;
    std::vector<std::string> env;       // the whole environment
    std::vector<std::string> folders;   // tried in order; none: this process's folder
    int stdin_fd = -1;                  // -1: /dev/null
    int stdout_fd = -1;                 // -1: this process's standard output
    int stderr_fd = -1;                 // -1: this process's standard error
    int terminal_fd = -1;               // made the new session's controlling terminal
    // The child is killed when the thread that started it ends (this
    // process dying included); that thread must wait for it.
    bool die_with_parent = false;
    // The new process group's id is written here by the child itself before
    // it becomes the program, so whoever reads it knows the group before the
    // program can start anything (a run's guard). -1: not written.
    int group_fd = -1;
};

struct Started {
    std::shared_ptr<Child> child;  // null when the program is not running
    int error = 0;                 // errno of the step that failed
};

// Forks and executes. On failure nothing is left behind (a child that could
// not execute has been reaped).
Started launch(const Launch& spec);

// A program to run, with its output captured (or, detached, not).
struct Command {
    std::vector<std::string> argv;  // argv[0] is looked up on the child's PATH
    // The child's PATH, used for the look-up too; empty: this process's.
    std::optional<std::string> path;
    // The child's environment; empty: this process's (PATH as above).
    std::optional<std::vector<std::string>> env;
    std::string folder;  // empty: this process's folder
    // When the time is up the child's process group is killed.
    std::optional<std::chrono::milliseconds> time_limit;
    // Captured bytes beyond this, per stream, are read and thrown away.
    std::size_t max_output = 16u << 20;
    // The child's whole process group goes with the run: what the child
    // left running is killed once it has ended, and if this process dies
    // first (even by SIGKILL, or by the shell's _exit) a small guard process
    // kills the group then. For agents that must never outlive the program.
    bool end_with_run = false;
};

struct RunResult {
    bool started = false;
    int start_error = 0;        // when not started: ENOENT for "not found", else the exec error
    bool timed_out = false;
    std::optional<int> code;    // exit code, 128 + signal, or none
    bool signaled = false;      // a signal ended the child
    std::string out;
    std::string err;
    bool out_cut = false;       // standard output went past max_output
    bool err_cut = false;

    bool succeeded() const { return started && !timed_out && code == 0; }
};

// Runs to the end, draining standard output and standard error together.
// Once the child itself has ended, output that descendants still hold open is
// read for at most one more second.
RunResult run(const Command& spec);

// Starts a child that runs on its own (standard output and error shared with
// this process) and is reaped by a waiter thread of its own. False when it
// could not be started.
bool start_detached(const Command& spec, int* error = nullptr);

// The text of an errno value the way the back end reports it:
// "Permission denied (os error 13)".
std::string error_text(int error);

}  // namespace qv::process
