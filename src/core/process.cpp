#include "core/process.h"

#include "core/thread.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <system_error>
#include <thread>

extern char** environ;

namespace qv::process {
namespace {

using Clock = std::chrono::steady_clock;

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        // pidfd_open sets close-on-exec itself; keep it explicit.
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#else
    (void)pid;
#endif
    return -1;
}

int send_pidfd_signal(int pidfd, int sig) {
#ifdef SYS_pidfd_send_signal
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
#else
    (void)pidfd;
    (void)sig;
    errno = ENOSYS;
    return -1;
#endif
}

std::optional<int> code_of(const siginfo_t& info) {
    switch (info.si_code) {
    case CLD_EXITED:
        return info.si_status;
    case CLD_KILLED:
    case CLD_DUMPED:
        return 128 + info.si_status;
    default:
        return std::nullopt;
    }
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Everything the child needs, prepared before fork: after it only
// async-signal-safe calls are allowed.
struct Prepared {
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::vector<const char*> folders;
    int max_fd = 1024;
    pid_t parent = 0;
};

// Moves `fd` above the standard descriptors when it is one of them and not
// the one it is meant for, so that dup2 onto 0..2 never clobbers a source.
int lift(int fd, int target) {
    if (fd < 0 || fd > 2 || fd == target) return fd;
    const int moved = ::fcntl(fd, F_DUPFD, 3);
    return moved < 0 ? fd : moved;
}

bool place(int fd, int target) {
    if (fd == target) {
        // Keep it across exec.
        const int flags = ::fcntl(fd, F_GETFD);
        return flags >= 0 && ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) == 0;
    }
    return ::dup2(fd, target) == target;
}

[[noreturn]] void fail_in_child(int report_fd, int error) {
    ssize_t ignored = ::write(report_fd, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

[[noreturn]] void child_main(const Launch& spec, const Prepared& p, int report_fd) {
    // Dispositions first (a handler of ours must never run here), then the
    // mask. Ignored signals would otherwise survive the exec.
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        ::sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    if (::setsid() < 0) fail_in_child(report_fd, errno);
    if (spec.group_fd >= 0) {
        const pid_t group = ::getpid();
        ssize_t ignored = ::write(spec.group_fd, &group, sizeof group);
        (void)ignored;
    }
    if (spec.die_with_parent) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
        // The parent may have died before that took effect.
        if (::getppid() != p.parent) ::_exit(127);
    }
    if (spec.terminal_fd >= 0 && ::ioctl(spec.terminal_fd, TIOCSCTTY, 0) < 0) fail_in_child(report_fd, errno);

    int in = spec.stdin_fd;
    if (in < 0) {
        in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (in < 0) fail_in_child(report_fd, errno);
    }
    int out = spec.stdout_fd;
    int err = spec.stderr_fd;
    in = lift(in, 0);
    out = lift(out, 1);
    err = lift(err, 2);
    if (!place(in, 0)) fail_in_child(report_fd, errno);
    if (out >= 0 && !place(out, 1)) fail_in_child(report_fd, errno);
    if (err >= 0 && !place(err, 2)) fail_in_child(report_fd, errno);

    for (const char* folder : p.folders)
        if (::chdir(folder) == 0) break;

    // Nothing of ours beyond the three standard descriptors survives the
    // exec, whoever opened it and however (the report pipe is close-on-exec
    // already and stays usable until then).
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) != 0)
#endif
    {
        for (int fd = 3; fd < p.max_fd; ++fd) {
            const int flags = ::fcntl(fd, F_GETFD);
            if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        }
    }

    ::execve(spec.program.c_str(), p.argv.data(), p.envp.data());
    fail_in_child(report_fd, errno);
}

Prepared prepare(const Launch& spec) {
    Prepared p;
    for (const auto& a : spec.argv) p.argv.push_back(const_cast<char*>(a.c_str()));
    p.argv.push_back(nullptr);
    for (const auto& e : spec.env) p.envp.push_back(const_cast<char*>(e.c_str()));
    p.envp.push_back(nullptr);
    for (const auto& f : spec.folders) p.folders.push_back(f.c_str());
    p.parent = ::getpid();
    struct rlimit lim {};
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
        p.max_fd = static_cast<int>(std::min<rlim_t>(lim.rlim_cur, 1u << 20));
    return p;
}

std::vector<std::string> environment_for(const Command& spec) {
    std::vector<std::string> env = spec.env ? *spec.env : current_environment();
    if (spec.path) set_variable(env, "PATH", *spec.path);
    return env;
}

std::string lookup_path(const Command& spec) {
    if (spec.path) return *spec.path;
    if (spec.env) return get_variable(*spec.env, "PATH").value_or("");
    const char* p = std::getenv("PATH");
    return p ? p : "";
}

// Resolves and starts `spec` with the given output descriptors.
Started start(const Command& spec, int out_fd, int err_fd, bool die_with_parent = false, int group_fd = -1) {
    if (spec.argv.empty()) return {nullptr, EINVAL};
    auto program = find_program(spec.argv.front(), lookup_path(spec));
    if (!program) return {nullptr, ENOENT};
    Launch l;
    l.program = std::move(*program);
    l.argv = spec.argv;
    l.env = environment_for(spec);
    if (!spec.folder.empty()) l.folders = {spec.folder};
    l.stdout_fd = out_fd;
    l.stderr_fd = err_fd;
    l.die_with_parent = die_with_parent;
    l.group_fd = group_fd;
    return launch(l);
}


// A guard for a run whose group must not outlive this process: a forked
// process (no exec: only async-signal-safe calls) that holds the read end of
// a pipe whose write end only this process keeps. It is started before the
// child and then told the child's group; a byte after that means the run is
// over, end of file without one means this process died, and the guard
// kills the group. (The child itself also dies with the thread that started
// it, which covers the moment before the guard knows its group.)
struct Guard {
    pid_t pid = -1;
    int write_fd = -1;
};

Guard start_guard() {
    Guard g;
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0) return g;
    const pid_t pid = ::fork();
    if (pid == 0) {
        struct sigaction act;
        std::memset(&act, 0, sizeof act);
        for (int sig = 1; sig < NSIG; ++sig) {
            if (sig == SIGKILL || sig == SIGSTOP) continue;
            // What ends this process by a terminal's or a session's signal
            // must not end the guard before it has done its work.
            act.sa_handler = (sig == SIGINT || sig == SIGHUP || sig == SIGTERM || sig == SIGQUIT || sig == SIGPIPE)
                                 ? SIG_IGN
                                 : SIG_DFL;
            ::sigaction(sig, &act, nullptr);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int keep = fds[0];
        // Nothing else of ours stays open here: other runs' guards must see
        // their own end of file.
        for (int fd = 0; fd < keep; ++fd) ::close(fd);
#ifdef SYS_close_range
        if (::syscall(SYS_close_range, static_cast<unsigned>(keep) + 1u, ~0u, 0u) != 0)
#endif
        {
            for (int fd = keep + 1; fd < 65536; ++fd) ::close(fd);
        }
        ::prctl(PR_SET_NAME, "qv-run-guard", 0, 0, 0);
        // A group of its own: whatever kills the program's whole group must
        // leave the guard to end the run's.
        ::setsid();
        // First the group to watch, then one byte when the run is over.
        pid_t group = 0;
        std::size_t got = 0;
        while (got < sizeof group) {
            const ssize_t n = ::read(keep, reinterpret_cast<char*>(&group) + got, sizeof group - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ::_exit(0);  // no child was started
            got += static_cast<std::size_t>(n);
        }
        char c = 0;
        ssize_t n;
        do {
            n = ::read(keep, &c, 1);
        } while (n < 0 && errno == EINTR);
        if (n != 1 && group > 1) ::kill(-group, SIGKILL);
        ::_exit(0);
    }
    ::close(fds[0]);
    if (pid < 0) {
        ::close(fds[1]);
        return g;
    }
    g.pid = pid;
    g.write_fd = fds[1];
    return g;
}

// The run is over and its group handled: the guard leaves without a kill.
void stop_guard(Guard& g) {
    if (g.pid < 0) return;
    const char done = 1;
    ssize_t ignored = ::write(g.write_fd, &done, 1);
    (void)ignored;
    ::close(g.write_fd);
    int status = 0;
    while (::waitpid(g.pid, &status, 0) < 0 && errno == EINTR) {
    }
    g.pid = -1;
    g.write_fd = -1;
}

}  // namespace

// --- Look-up and environment -------------------------------------------------------

bool is_executable_file(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    return S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

std::optional<std::string> find_program(std::string_view name, std::string_view path) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
    if (name.find('/') != std::string_view::npos) return std::string(name);
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find(':', start);
        const std::string_view dir = path.substr(start, end == std::string_view::npos ? path.npos : end - start);
        if (!dir.empty() && dir.front() == '/') {
            std::string candidate(dir);
            if (candidate.back() != '/') candidate.push_back('/');
            candidate.append(name);
            if (is_executable_file(candidate)) return candidate;
        }
        if (end == std::string_view::npos) return std::nullopt;
        start = end + 1;
    }
}

std::vector<std::string> current_environment() {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    return env;
}

void set_variable(std::vector<std::string>& env, std::string_view name, std::string_view value) {
    std::string entry;
    entry.reserve(name.size() + 1 + value.size());
    entry.append(name).push_back('=');
    entry.append(value);
    for (auto& e : env) {
        if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=') {
            e = std::move(entry);
            return;
        }
    }
    env.push_back(std::move(entry));
}

std::optional<std::string> get_variable(const std::vector<std::string>& env, std::string_view name) {
    for (const auto& e : env)
        if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=')
            return e.substr(name.size() + 1);
    return std::nullopt;
}

std::string error_text(int error) {
    char buf[256];
    // The GNU variant returns the message, which may not be `buf`.
    const char* text = ::strerror_r(error, buf, sizeof buf);
    return std::string(text ? text : "unknown error") + " (os error " + std::to_string(error) + ")";
}

// --- Child ----------------------------------------------------------------------------

Child::Child(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}

Child::~Child() = default;

bool Child::signal(int sig) {
    std::lock_guard lock(mu_);
    if (reaped_) return false;
    if (pidfd_) return send_pidfd_signal(pidfd_.get(), sig) == 0;
    // Unreaped, so the id is still ours.
    return ::kill(pid_, sig) == 0;
}

bool Child::signal_group(int sig) {
    std::lock_guard lock(mu_);
    // While the leader is unreaped its id cannot name another group.
    if (reaped_) return false;
    return ::kill(-pid_, sig) == 0;
}

void Child::reap_locked() {
    if (reaped_) return;
    for (;;) {
        siginfo_t info;
        std::memset(&info, 0, sizeof info);
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG) == 0) {
            if (info.si_pid != pid_) return;  // still running
            reaped_ = true;
            code_ = code_of(info);
            signaled_ = info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED;
            return;
        }
        if (errno == EINTR) continue;
        // Not our child any more (someone else reaped it): no status.
        reaped_ = true;
        code_.reset();
        return;
    }
}

bool Child::block_until_ended(int ms) {
    if (pidfd_) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            int wait_ms = -1;
            if (ms >= 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                wait_ms = static_cast<int>(std::max<long long>(0, left.count()));
            }
            struct pollfd p {pidfd_.get(), POLLIN, 0};
            const int r = ::poll(&p, 1, wait_ms);
            if (r > 0) return true;
            if (r == 0) return false;
            if (errno != EINTR) return true;  // let the reap step find out
        }
    }
    // Without a pidfd: wait without reaping, so the id stays ours.
    if (ms < 0) {
        for (;;) {
            siginfo_t info;
            std::memset(&info, 0, sizeof info);
            if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0 || errno != EINTR)
                return true;
        }
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        siginfo_t info;
        std::memset(&info, 0, sizeof info);
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | WNOHANG) == 0) {
            if (info.si_pid == pid_) return true;
        } else if (errno != EINTR) {
            return true;
        }
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::optional<std::optional<int>> Child::try_wait() {
    std::lock_guard lock(mu_);
    reap_locked();
    if (!reaped_) return std::nullopt;
    return code_;
}

bool Child::signaled() {
    std::lock_guard lock(mu_);
    return reaped_ && signaled_;
}

std::optional<int> Child::wait() {
    for (;;) {
        if (auto done = try_wait()) return *done;
        block_until_ended(-1);
    }
}

std::optional<std::optional<int>> Child::wait_for(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (auto done = try_wait()) return done;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        if (!block_until_ended(static_cast<int>(left.count()))) return try_wait();
    }
}

// --- Launch ---------------------------------------------------------------------------

Started launch(const Launch& spec) {
    if (spec.program.empty() || spec.argv.empty()) return {nullptr, EINVAL};
    const Prepared p = prepare(spec);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return {nullptr, errno};

    const pid_t pid = ::fork();
    if (pid < 0) {
        const int e = errno;
        ::close(report[0]);
        ::close(report[1]);
        return {nullptr, e};
    }
    if (pid == 0) child_main(spec, p, report[1]);

    ::close(report[1]);
    int child_error = 0;
    std::size_t got = 0;
    auto* bytes = reinterpret_cast<char*>(&child_error);
    while (got < sizeof child_error) {
        const ssize_t n = ::read(report[0], bytes + got, sizeof child_error - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            break;
        }
    }
    ::close(report[0]);
    if (got == sizeof child_error) {
        // It never became the program: collect it now.
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return {nullptr, child_error != 0 ? child_error : EIO};
    }
    // The exec succeeded (the pipe closed with it). The child cannot have
    // been reaped by anyone else, so its id still names it here.
    return {std::make_shared<Child>(pid, open_pidfd(pid)), 0};
}

// --- Captured runs -------------------------------------------------------------------

RunResult run(const Command& spec) {
    RunResult result;
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        result.start_error = errno;
        return result;
    }
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        result.start_error = errno;
        close_fd(out_pipe[0]);
        close_fd(out_pipe[1]);
        return result;
    }
    Guard guard;
    if (spec.end_with_run) guard = start_guard();
    // The child tells the guard its group itself, before its exec: were this
    // process killed just after the start, the guard would still know what
    // to end.
    Started s = start(spec, out_pipe[1], err_pipe[1], spec.end_with_run, guard.write_fd);
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    if (!s.child) {
        result.start_error = s.error;
        close_fd(out_pipe[0]);
        close_fd(err_pipe[0]);
        stop_guard(guard);
        return result;
    }
    result.started = true;
    Child& child = *s.child;

    std::optional<Clock::time_point> limit_at;
    if (spec.time_limit) limit_at = Clock::now() + *spec.time_limit;
    // Once the child itself has ended, what its descendants still hold open
    // is read for a little longer, not for ever.
    std::optional<Clock::time_point> linger_until;
    int fds[2] = {out_pipe[0], err_pipe[0]};
    std::string* sinks[2] = {&result.out, &result.err};
    char buf[16384];

    while (fds[0] >= 0 || fds[1] >= 0) {
        const auto now = Clock::now();
        if (limit_at && now >= *limit_at) {
            result.timed_out = true;
            break;
        }
        if (linger_until && now >= *linger_until) break;
        std::optional<Clock::time_point> next = limit_at;
        if (linger_until && (!next || *linger_until < *next)) next = linger_until;
        int wait_ms = -1;
        if (next)
            wait_ms = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(*next - now).count() + 1);

        struct pollfd p[3];
        int index_of[3] = {-1, -1, -1};
        nfds_t n = 0;
        for (int i = 0; i < 2; ++i) {
            if (fds[i] < 0) continue;
            p[n] = {fds[i], POLLIN, 0};
            index_of[n++] = i;
        }
        if (!linger_until) {
            if (child.pidfd() >= 0) {
                p[n] = {child.pidfd(), POLLIN, 0};
                index_of[n++] = 2;
            } else {
                // No pidfd: look again every 50 ms. A bound run's leader is
                // not reaped here: its id must still name the group below.
                if (spec.end_with_run ? child.wait_ended(0) : child.try_wait().has_value()) {
                    linger_until = now + std::chrono::seconds(1);
                    continue;
                }
                wait_ms = wait_ms < 0 ? 50 : std::min(wait_ms, 50);
            }
        }
        const int r = ::poll(p, n, wait_ms);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (nfds_t k = 0; k < n; ++k) {
            if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
            const int i = index_of[k];
            if (i == 2) {
                linger_until = Clock::now() + std::chrono::seconds(1);
                continue;
            }
            const ssize_t got = ::read(fds[i], buf, sizeof buf);
            if (got > 0) {
                std::string& sink = *sinks[i];
                const std::size_t room = spec.max_output > sink.size() ? spec.max_output - sink.size() : 0;
                if (static_cast<std::size_t>(got) > room) (i == 0 ? result.out_cut : result.err_cut) = true;
                sink.append(buf, std::min<std::size_t>(room, static_cast<std::size_t>(got)));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                close_fd(fds[i]);
            }
        }
    }
    close_fd(fds[0]);
    close_fd(fds[1]);
    // A child that closed its output early still has the rest of its time.
    // (A bound run's child is not reaped here: its group is ended below.)
    if (!result.timed_out && limit_at) {
        const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(*limit_at - Clock::now()),
                                   std::chrono::milliseconds(0));
        const bool ended = spec.end_with_run ? child.wait_ended(static_cast<int>(left.count()))
                                             : child.wait_for(left).has_value();
        if (!ended) result.timed_out = true;
    }
    if (result.timed_out) {
        child.signal_group(SIGKILL);
        child.signal(SIGKILL);
    }
    if (spec.end_with_run) {
        // The leader is not reaped yet, so its id still names the group.
        child.wait_ended();
        child.signal_group(SIGKILL);
    }
    // The guard leaves before the leader is reaped: once it is, its id may
    // name someone else's group.
    stop_guard(guard);
    result.code = child.wait();
    result.signaled = child.signaled();
    return result;
}

bool start_detached(const Command& spec, int* error) {
    // The waiter exists before the child does, so no child is ever left
    // without one.
    auto handoff = std::make_shared<std::promise<std::shared_ptr<Child>>>();
    std::future<std::shared_ptr<Child>> pending = handoff->get_future();
    // std::function needs a copyable callable: the future travels shared.
    auto waiting = std::make_shared<std::future<std::shared_ptr<Child>>>(std::move(pending));
    auto waiter = core::try_start_thread([waiting] {
        if (auto child = waiting->get()) child->wait();
    });
    if (!waiter) {
        if (error) *error = EAGAIN;
        return false;
    }
    waiter->detach();
    Started s = start(spec, -1, -1);
    if (error) *error = s.error;
    const bool ok = s.child != nullptr;
    handoff->set_value(std::move(s.child));
    return ok;
}

}  // namespace qv::process
