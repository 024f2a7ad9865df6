#include "pty/registry.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <system_error>
#include <thread>

#include "core/process.h"
#include "pty/byte_json.h"
#include "pty/login_path.h"
#include "pty/replay_buffer.h"

namespace qv::pty {
namespace {

// Taken once at the start of every start request, also of those that end up
// doing nothing. The end of a session is reported only while the registry
// still holds the generation its reader serves.
std::atomic<std::uint64_t> g_next_session_seq{1};

[[noreturn]] void fatal(const char* text) {
    std::fprintf(stderr, "quillvane: %s\n", text);
    std::fflush(stderr);
    std::_Exit(101);
}

// An owned descriptor.
struct Fd {
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int fd;
};

struct PtyPair {
    std::shared_ptr<Fd> master;
    std::unique_ptr<Fd> subordinate;
};

std::optional<PtyPair> open_pty(std::uint16_t rows, std::uint16_t cols) {
    // Close-on-exec from the start: a child started by another thread at
    // this moment must not inherit either side.
    auto master = std::make_shared<Fd>(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (master->fd < 0) return std::nullopt;
    if (::grantpt(master->fd) != 0 || ::unlockpt(master->fd) != 0) return std::nullopt;
    int sub = -1;
#ifdef TIOCGPTPEER
    sub = ::ioctl(master->fd, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC);
#endif
    if (sub < 0) {
        char name[128];
        if (::ptsname_r(master->fd, name, sizeof name) != 0) return std::nullopt;
        sub = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (sub < 0) return std::nullopt;
    }
    struct winsize ws {};
    ws.ws_row = rows;
    ws.ws_col = cols;
    ::ioctl(master->fd, TIOCSWINSZ, &ws);
    return PtyPair{std::move(master), std::make_unique<Fd>(sub)};
}

std::optional<std::string> account_field(bool shell) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(static_cast<std::size_t>(size > 0 ? size : 16384));
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return std::nullopt;
    const char* v = shell ? found->pw_shell : found->pw_dir;
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

// $SHELL when it names an executable file, else the account's shell, else
// /bin/sh. Only absolute names: a relative one would be looked for in
// whatever folder this process runs in.
std::string user_shell(const std::vector<std::string>& env) {
    auto usable = [](const std::optional<std::string>& s) {
        return s && !s->empty() && s->front() == '/' && process::is_executable_file(*s);
    };
    if (auto s = process::get_variable(env, "SHELL"); usable(s)) return *s;
    if (auto s = account_field(true); usable(s)) return *s;
    return "/bin/sh";
}

// The folders a child tries, in order: the working folder when it is an
// existing folder, then the home folder.
std::vector<std::string> start_folders(const std::optional<std::string>& folder,
                                       const std::vector<std::string>& env) {
    std::vector<std::string> out;
    std::error_code ec;
    if (folder && std::filesystem::is_directory(*folder, ec)) out.push_back(*folder);
    if (auto home = process::get_variable(env, "HOME"); home && !home->empty()) out.push_back(*home);
    if (auto home = account_field(false)) out.push_back(*home);
    out.push_back("/");
    return out;
}

// "$HOME/.quillvane/ask", created when missing; nothing without HOME or
// when it cannot be made.
std::optional<std::string> ask_folder(const std::vector<std::string>& env) {
    auto home = process::get_variable(env, "HOME");
    if (!home || home->empty()) return std::nullopt;
    std::string folder = *home + "/.quillvane/ask";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);  // 0777 less the umask
    if (ec) return std::nullopt;
    return folder;
}

// Ends a child for good: hang-up, up to five checks 50 ms apart, then kill;
// always reaped.
void end_child(process::Child& child) {
    if (child.try_wait()) return;
    child.signal(SIGHUP);
    for (int check = 0; check < 5; ++check) {
        if (check == 0 ? child.try_wait().has_value()
                       : child.wait_for(std::chrono::milliseconds(50)).has_value())
            return;
    }
    child.signal(SIGKILL);
    child.wait();
}

}  // namespace

// Writes one session's input in order, on a thread of its own, so that a
// child that stops reading never blocks the page's events.
class InputQueue {
public:
    InputQueue(std::shared_ptr<Fd> master, std::size_t max_queued)
        : master_(std::move(master)), max_queued_(max_queued), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (wake_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
        try {
            thread_ = std::thread([this] { run(); });
        } catch (...) {
            ::close(wake_);
            throw;
        }
    }
    ~InputQueue() {
        close();
        if (thread_.joinable()) thread_.join();
        ::close(wake_);
    }
    InputQueue(const InputQueue&) = delete;
    InputQueue& operator=(const InputQueue&) = delete;

    void push(std::string bytes) {
        if (bytes.empty()) return;
        {
            std::lock_guard lock(mu_);
            if (closed_) return;
            if (queued_ + bytes.size() > max_queued_) {
                std::fprintf(stderr, "quillvane: terminal input dropped: %zu bytes are waiting already\n", queued_);
                return;
            }
            queued_ += bytes.size();
            queue_.push_back(std::move(bytes));
        }
        cv_.notify_one();
    }

    // Drops what is queued and ends the thread.
    void close() {
        {
            std::lock_guard lock(mu_);
            if (closed_) return;
            closed_ = true;
            queue_.clear();
            queued_ = 0;
        }
        cv_.notify_one();
        const std::uint64_t one = 1;
        ssize_t ignored = ::write(wake_, &one, sizeof one);
        (void)ignored;
    }

private:
    void run() {
        for (;;) {
            std::string chunk;
            {
                std::unique_lock lock(mu_);
                cv_.wait(lock, [&] { return closed_ || !queue_.empty(); });
                if (closed_) return;
                chunk = std::move(queue_.front());
                queue_.pop_front();
                queued_ -= chunk.size();
            }
            std::size_t off = 0;
            while (off < chunk.size()) {
                const ssize_t n = ::write(master_->fd, chunk.data() + off, chunk.size() - off);
                if (n > 0) {
                    off += static_cast<std::size_t>(n);
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && errno == EAGAIN) {
                    struct pollfd p[2] = {{master_->fd, POLLOUT, 0}, {wake_, POLLIN, 0}};
                    if (::poll(p, 2, -1) < 0 && errno != EINTR) break;
                    if (p[1].revents) return;  // closed
                    continue;
                }
                break;  // the terminal is gone: write errors are ignored
            }
        }
    }

    std::shared_ptr<Fd> master_;
    const std::size_t max_queued_;
    const int wake_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::string> queue_;
    std::size_t queued_ = 0;
    bool closed_ = false;
    std::thread thread_;
};

// Output events of one session that the page has not taken yet.
class Flow {
public:
    explicit Flow(std::size_t max) : max_(std::max<std::size_t>(max, 1)) {}
    // False once cancelled.
    bool acquire() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return cancelled_ || in_flight_ < max_; });
        if (cancelled_) return false;
        ++in_flight_;
        return true;
    }
    void release() {
        {
            std::lock_guard lock(mu_);
            if (in_flight_ > 0) --in_flight_;
        }
        cv_.notify_one();
    }
    void cancel() {
        {
            std::lock_guard lock(mu_);
            cancelled_ = true;
        }
        cv_.notify_all();
    }

private:
    const std::size_t max_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::size_t in_flight_ = 0;
    bool cancelled_ = false;
};

struct Session {
    ReplayBuffer replay;
    std::string label;
    std::string cmd;
    std::shared_ptr<Fd> master;
    std::shared_ptr<InputQueue> writer;
    std::shared_ptr<process::Child> child;
    std::uint64_t seq = 0;
    bool exited = false;
};

std::string panel_owner() { return std::to_string(static_cast<long>(::getpid())); }

Paths Paths::login() {
    return Paths{[] { return login_path::login_path(); },
                 [](std::string_view harness) { return login_path::launch_path(harness); }};
}

std::shared_ptr<Registry> Registry::create(Options options) {
    return std::shared_ptr<Registry>(new Registry(std::move(options)));
}

Registry::Registry(Options options) : options_(std::move(options)) {
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (!options_.emit) options_.emit = [](std::string_view, std::string, std::function<void()> taken) {
        if (taken) taken();
    };
}

Registry::~Registry() {
    if (stop_fd_ >= 0) ::close(stop_fd_);
}

bool Registry::stopping() const {
    std::lock_guard lock(threads_mu_);
    return stopping_;
}

void Registry::emit(std::string_view event, std::string payload) {
    options_.emit(event, std::move(payload), nullptr);
}

bool Registry::start_thread(std::function<void()> fn) {
    {
        std::lock_guard lock(threads_mu_);
        if (stopping_) return false;
        ++threads_;
    }
    auto done = [self = shared_from_this()] {
        {
            std::lock_guard lock(self->threads_mu_);
            --self->threads_;
        }
        self->threads_cv_.notify_all();
    };
    try {
        std::thread([fn = std::move(fn), done]() mutable {
            fn();
            fn = nullptr;  // whatever it held is released before the count drops
            done();
        }).detach();
        return true;
    } catch (const std::system_error&) {
        done();
        return false;
    }
}

void Registry::launch_failed(const std::string& id, std::string_view name, std::string_view reason) {
    std::string line = "\x1b[31mcould not launch ";
    line.append(name).append(": ").append(reason).append("\x1b[0m\r\n");
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(line.data());
    emit("pty-output", BytesPayload(id).build({bytes, line.size()}));
    emit("pty-exit", exit_payload(id, 127));
}

void Registry::spawn(const SpawnReq& req) {
    const std::uint64_t seq = g_next_session_seq.fetch_add(1, std::memory_order_relaxed);
    if (stopping()) return;

    std::unique_ptr<Session> previous;
    {
        std::lock_guard lock(mu_);
        auto it = sessions_.find(req.id);
        if (it != sessions_.end()) {
            if (!it->second->exited) return;  // running: kept as it is
            previous = std::move(it->second);
            sessions_.erase(it);
        }
    }
    if (previous) retire(std::move(previous));

    const bool shell = !req.cmd || req.cmd->empty();
    if (!shell && !is_harness(*req.cmd)) return;

    auto size = [](const std::optional<std::uint16_t>& v, std::uint16_t absent) {
        return v ? std::max<std::uint16_t>(*v, 1) : absent;
    };
    auto pair = open_pty(size(req.rows, 24), size(req.cols, 80));
    if (!pair) return;

    const std::string name = shell ? std::string("shell") : *req.cmd;
    std::vector<std::string> env = process::current_environment();
    process::set_variable(env, "TERM", "xterm-256color");
    process::set_variable(env, "QUILLVANE_PANEL_ID", req.id);
    process::set_variable(env, "QUILLVANE_PANEL_OWNER", panel_owner());
    process::set_variable(env, "TERM_PROGRAM", "quillvane-panel");
    const std::string path = shell ? options_.paths.shell() : options_.paths.launch(*req.cmd);
    process::set_variable(env, "PATH", path);

    process::Launch launch;
    std::optional<std::string> folder;
    if (shell) {
        launch.program = user_shell(env);
        launch.argv = {"-" + std::filesystem::path(launch.program).filename().string()};
        if (req.cwd && !req.cwd->empty())
            folder = *req.cwd;
        else
            folder = process::get_variable(env, "HOME");
    } else {
        auto program = process::find_program(*req.cmd, path);
        if (!program) {
            launch_failed(req.id, name,
                          "Unable to spawn " + *req.cmd +
                              " because it doesn't exist on the filesystem and was not found in PATH");
            return;
        }
        launch.program = std::move(*program);
        launch.argv = {*req.cmd};
        if (req.args) launch.argv.insert(launch.argv.end(), req.args->begin(), req.args->end());
        folder = req.cwd && !req.cwd->empty() ? req.cwd : ask_folder(env);
    }
    launch.folders = start_folders(folder, env);
    launch.env = std::move(env);
    launch.stdin_fd = launch.stdout_fd = launch.stderr_fd = launch.terminal_fd = pair->subordinate->fd;

    process::Started started = process::launch(launch);
    if (!started.child) {
        launch_failed(req.id, name, process::error_text(started.error));
        return;
    }
    // From here only the child holds the subordinate side, so the terminal
    // reports the end of output once it and all it started have closed it.
    pair->subordinate.reset();

    std::shared_ptr<InputQueue> writer;
    std::shared_ptr<Flow> flow;
    const int flags = ::fcntl(pair->master->fd, F_GETFL);
    if (flags >= 0 && ::fcntl(pair->master->fd, F_SETFL, flags | O_NONBLOCK) == 0) {
        try {
            writer = std::make_shared<InputQueue>(pair->master, options_.max_input_queued);
            flow = std::make_shared<Flow>(options_.max_output_in_flight);
        } catch (const std::exception&) {
            writer.reset();
        }
    }
    if (!writer) {
        end_child(*started.child);
        return;
    }

    auto session = std::make_unique<Session>();
    session->label = req.label.value_or("");
    session->cmd = shell ? std::string() : *req.cmd;
    session->master = pair->master;
    session->writer = writer;
    session->child = started.child;
    session->seq = seq;

    std::unique_ptr<Session> replaced;
    {
        std::lock_guard lock(mu_);
        auto& slot = sessions_[req.id];
        replaced = std::move(slot);
        slot = std::move(session);
    }
    // A session that appeared under the same id meanwhile: its child must not
    // be left running with nobody to kill it.
    if (replaced) retire(std::move(replaced));

    {
        std::lock_guard lock(threads_mu_);
        flows_.insert(flow);
    }
    ++readers_;
    // The reader keeps its own reference to the terminal: output still
    // arriving after a kill is sent, only not kept.
    auto master = pair->master;
    const bool started_reader = start_thread([this, id = req.id, seq, master, flow] {
        read_loop(id, seq, master->fd, flow);
        {
            std::lock_guard lock(threads_mu_);
            flows_.erase(flow);
        }
        --readers_;
    });
    if (!started_reader) {
        --readers_;
        if (!stopping()) fatal("failed to spawn thread");
        std::unique_ptr<Session> ours;
        {
            std::lock_guard lock(mu_);
            auto it = sessions_.find(req.id);
            if (it != sessions_.end() && it->second->seq == seq) {
                ours = std::move(it->second);
                sessions_.erase(it);
            }
        }
        if (ours) end_child(*ours->child);
    }
}

void Registry::read_loop(const std::string& id, std::uint64_t seq, int fd, const std::shared_ptr<Flow>& flow) {
    const BytesPayload payload(id);
    std::vector<std::uint8_t> buf(kReadChunk);
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n > 0) {
            const std::span<const std::uint8_t> chunk(buf.data(), static_cast<std::size_t>(n));
            {
                std::lock_guard lock(mu_);
                auto it = sessions_.find(id);
                // Only into the generation this reader serves: a session
                // started again under the id never shows the old child's bytes.
                if (it != sessions_.end() && it->second->seq == seq) it->second->replay.append(chunk);
            }
            std::string text = payload.build(chunk);
            if (!flow->acquire()) return;  // shutting down
            options_.emit("pty-output", std::move(text), [flow] { flow->release(); });
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            struct pollfd p[2] = {{fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0 && errno != EINTR) break;
            if (p[1].revents) return;  // shutting down
            continue;
        }
        break;  // end of output (EIO once every holder of the other side closed it) or a failed read
    }
    end_of_output(id, seq);
}

void Registry::end_of_output(const std::string& id, std::uint64_t seq) {
    std::shared_ptr<process::Child> child;
    std::shared_ptr<InputQueue> writer;
    {
        std::lock_guard lock(mu_);
        auto it = sessions_.find(id);
        if (it == sessions_.end() || it->second->seq != seq) return;  // killed or started again
        it->second->exited = true;
        child = it->second->child;
        writer = it->second->writer;
    }
    writer->close();  // input for an exited session is dropped
    const std::optional<int> code = child->wait();
    {
        // Killed or started again while the child was being waited for: the
        // page no longer has this generation, so nothing is reported.
        std::lock_guard lock(mu_);
        auto it = sessions_.find(id);
        if (it == sessions_.end() || it->second->seq != seq) return;
    }
    emit("pty-exit", exit_payload(id, code));
}

void Registry::retire(std::unique_ptr<Session> session) {
    std::shared_ptr<Session> s(std::move(session));
    if (start_thread([s]() mutable {
            end_child(*s->child);
            s.reset();
        }))
        return;
    end_child(*s->child);
}

void Registry::write_input(std::string_view id, std::string data) {
    std::shared_ptr<InputQueue> writer;
    {
        std::lock_guard lock(mu_);
        auto it = sessions_.find(std::string(id));
        if (it == sessions_.end() || it->second->exited) return;
        writer = it->second->writer;
    }
    writer->push(std::move(data));
}

void Registry::resize(std::string_view id, std::uint16_t cols, std::uint16_t rows) {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(std::string(id));
    if (it == sessions_.end()) return;
    struct winsize ws {};
    ws.ws_row = std::max<std::uint16_t>(rows, 1);
    ws.ws_col = std::max<std::uint16_t>(cols, 1);
    ::ioctl(it->second->master->fd, TIOCSWINSZ, &ws);
}

void Registry::kill(std::string_view id) {
    std::unique_ptr<Session> removed;
    {
        std::lock_guard lock(mu_);
        auto it = sessions_.find(std::string(id));
        if (it == sessions_.end()) return;
        removed = std::move(it->second);
        sessions_.erase(it);
    }
    retire(std::move(removed));
}

std::vector<SessionInfo> Registry::list() {
    std::vector<std::pair<std::uint64_t, SessionInfo>> rows;
    {
        std::lock_guard lock(mu_);
        rows.reserve(sessions_.size());
        for (const auto& [id, s] : sessions_) rows.push_back({s->seq, SessionInfo{id, s->exited, s->label, s->cmd}});
    }
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<SessionInfo> out;
    out.reserve(rows.size());
    for (auto& r : rows) out.push_back(std::move(r.second));
    return out;
}

std::optional<std::vector<std::uint8_t>> Registry::replay(std::string_view id) {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(std::string(id));
    if (it == sessions_.end()) return std::nullopt;
    return it->second->replay.copy();
}

void Registry::shutdown() {
    std::vector<std::shared_ptr<Flow>> flows;
    {
        std::lock_guard lock(threads_mu_);
        stopping_ = true;
        flows.assign(flows_.begin(), flows_.end());
    }
    const std::uint64_t one = 1;
    ssize_t ignored = ::write(stop_fd_, &one, sizeof one);
    (void)ignored;
    for (auto& f : flows) f->cancel();

    std::vector<std::unique_ptr<Session>> all;
    {
        std::lock_guard lock(mu_);
        for (auto& [id, s] : sessions_) all.push_back(std::move(s));
        sessions_.clear();
    }
    for (auto& s : all) end_child(*s->child);
    all.clear();

    std::unique_lock lock(threads_mu_);
    threads_cv_.wait(lock, [&] { return threads_ == 0; });
}

}  // namespace qv::pty
