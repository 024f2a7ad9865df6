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
#include <variant>

#include "core/data_dir.h"
#include "core/process.h"
#include "core/thread.h"
#include "pty/byte_json.h"
#include "shared/login_path.h"
#include "pty/replay_buffer.h"

namespace qv::pty {
namespace {

// Taken once at the start of every start request, also of those that end up
// doing nothing. The end of a session is reported only while the registry
// still holds the generation its reader serves.
std::atomic<std::uint64_t> g_next_session_seq{1};

// A fresh descriptor that a poll can wait on and that is made readable to
// wake the waiter up; invalid when the system has none to give.
core::UniqueFd make_wake_fd() { return core::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)); }

void signal_wake(const core::UniqueFd& fd) {
    const std::uint64_t one = 1;
    ssize_t ignored = ::write(fd.get(), &one, sizeof one);
    (void)ignored;
}

}  // namespace

PtyOpen open_pty(std::uint16_t rows, std::uint16_t cols) {
    // Close-on-exec from the start: a child started by another thread at
    // this moment must not inherit either side.
    auto master = std::make_shared<core::UniqueFd>(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!*master || ::grantpt(master->get()) != 0 || ::unlockpt(master->get()) != 0) return {std::nullopt, errno};
    core::UniqueFd sub;
#ifdef TIOCGPTPEER
    sub.reset(::ioctl(master->get(), TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC));
#endif
    if (!sub) {
        char name[128];
        if (const int e = ::ptsname_r(master->get(), name, sizeof name); e != 0) return {std::nullopt, e};
        sub.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!sub) return {std::nullopt, errno};
    }
    struct winsize ws {};
    ws.ws_row = rows;
    ws.ws_col = cols;
    ::ioctl(master->get(), TIOCSWINSZ, &ws);
    return {PtyPair{std::move(master), std::move(sub)}, 0};
}

namespace {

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

// A folder the page names is taken only when absolute: a relative one would
// be resolved against this program's own working folder, which the page
// knows nothing of, so it counts as no folder at all.
bool absolute(const std::optional<std::string>& folder) {
    return folder && !folder->empty() && folder->front() == '/';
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
std::optional<std::string> ask_folder() {
    if (!core::home()) return std::nullopt;
    std::string folder = (core::data_dir() / "ask").string();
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
    InputQueue(std::shared_ptr<core::UniqueFd> master, std::size_t max_queued, core::UniqueFd wake)
        : master_(std::move(master)), max_queued_(max_queued), wake_(std::move(wake)) {}
    ~InputQueue() {
        close();
        if (thread_.joinable()) thread_.join();
    }
    InputQueue(const InputQueue&) = delete;
    InputQueue& operator=(const InputQueue&) = delete;

    // Starts the writing thread; false when none could be started.
    bool start(const ThreadStarter& start_thread) {
        auto t = start_thread([this] { run(); });
        if (!t) return false;
        thread_ = std::move(*t);
        return true;
    }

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
        signal_wake(wake_);
    }

private:
    void run() {
        const int fd = master_->get();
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
                const ssize_t n = ::write(fd, chunk.data() + off, chunk.size() - off);
                if (n > 0) {
                    off += static_cast<std::size_t>(n);
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && errno == EAGAIN) {
                    struct pollfd p[2] = {{fd, POLLOUT, 0}, {wake_.get(), POLLIN, 0}};
                    if (::poll(p, 2, -1) < 0 && errno != EINTR) break;
                    if (p[1].revents) return;  // closed
                    continue;
                }
                break;  // the terminal is gone: write errors are ignored
            }
        }
    }

    std::shared_ptr<core::UniqueFd> master_;
    const std::size_t max_queued_;
    const core::UniqueFd wake_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::string> queue_;
    std::size_t queued_ = 0;
    bool closed_ = false;
    std::thread thread_;
};

// Output events of one session that the page has not taken yet, and the
// session's stop descriptor: readable once the registry shuts down, so a
// reader waiting for output wakes up and ends.
class Flow {
public:
    Flow(std::size_t max, core::UniqueFd stop) : max_(std::max<std::size_t>(max, 1)), stop_(std::move(stop)) {}
    int stop_fd() const { return stop_.get(); }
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
        signal_wake(stop_);
    }

private:
    const std::size_t max_;
    const core::UniqueFd stop_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::size_t in_flight_ = 0;
    bool cancelled_ = false;
};

struct Session {
    ReplayBuffer replay;
    std::string label;
    std::string cmd;
    std::shared_ptr<core::UniqueFd> master;
    std::shared_ptr<InputQueue> writer;
    std::shared_ptr<Flow> flow;
    std::shared_ptr<process::Child> child;
    std::uint64_t seq = 0;
    bool exited = false;
};

// Closes a session's terminal at once: its reader and writer stop and let go
// of the controlling side, and the last reference closes it. The kernel then
// hangs up the whole session, and a background job that outlives the child
// keeps neither a thread nor the terminal.
void hang_up(Session& s) {
    if (s.flow) s.flow->cancel();
    if (s.writer) s.writer->close();
    s.flow.reset();
    s.writer.reset();
    s.master.reset();
}

std::string panel_owner() { return std::to_string(static_cast<long>(::getpid())); }

Paths Paths::login() {
    return Paths{[] { return shared::login_path::login_path(); },
                 [](std::string_view harness) { return shared::login_path::launch_path(harness); }};
}

std::shared_ptr<Registry> Registry::create(Options options) {
    return std::shared_ptr<Registry>(new Registry(std::move(options)));
}

Registry::Registry(Options options) : options_(std::move(options)) {
    if (!options_.emit) options_.emit = [](std::string_view, std::string, std::function<void()> taken) {
        if (taken) taken();
    };
    if (!options_.open_pty) options_.open_pty = open_pty;
    if (!options_.start_thread) options_.start_thread = core::try_start_thread;
}

Registry::~Registry() = default;

bool Registry::stopping() const {
    std::lock_guard lock(threads_mu_);
    return stopping_;
}

void Registry::emit(std::string_view event, std::string payload) {
    options_.emit(event, std::move(payload), nullptr);
}

void Registry::emit_session(std::string_view id, std::string_view event, std::string payload,
                            std::function<void()> taken) {
    if (options_.emit_stream) {
        options_.emit_stream(event, id, std::move(payload), std::move(taken));
    } else {
        options_.emit(event, std::move(payload), std::move(taken));
    }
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
    auto t = options_.start_thread([fn = std::move(fn), done]() mutable {
        fn();
        fn = nullptr;  // whatever it held is released before the count drops
        done();
    });
    if (!t) {
        done();
        return false;
    }
    t->detach();
    return true;
}

void Registry::launch_failed(const std::string& id, std::string_view name, std::string_view reason) {
    std::string line = "\x1b[31mcould not launch ";
    line.append(name).append(": ").append(reason).append("\x1b[0m\r\n");
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(line.data());
    emit_session(id, "pty-output", BytesPayload(id).build({bytes, line.size()}));
    emit_session(id, "pty-exit", exit_payload(id, 127));
}

bool Registry::take_id(const std::string& id) {
    std::unique_ptr<Session> previous;
    {
        std::lock_guard lock(mu_);
        auto it = sessions_.find(id);
        if (it != sessions_.end()) {
            if (!it->second->exited) return false;  // running: kept as it is
            previous = std::move(it->second);
            sessions_.erase(it);
        }
    }
    if (previous) retire(std::move(previous));
    return true;
}

// The program, arguments, environment and folders of a start request; the
// failure's text instead when the agent is on no folder of its PATH.
Registry::Plan Registry::plan(const SpawnReq& req, bool shell) const {
    std::vector<std::string> env = process::current_environment();
    process::set_variable(env, "TERM", "xterm-256color");
    process::set_variable(env, "QUILLVANE_PANEL_ID", req.id);
    process::set_variable(env, "QUILLVANE_PANEL_OWNER", panel_owner());
    process::set_variable(env, "TERM_PROGRAM", "quillvane-panel");
    const std::string path = shell ? options_.paths.shell() : options_.paths.launch(*req.cmd);
    process::set_variable(env, "PATH", path);

    Plan plan;
    std::optional<std::string> folder;
    if (shell) {
        plan.launch.program = user_shell(env);
        plan.launch.argv = {"-" + std::filesystem::path(plan.launch.program).filename().string()};
        folder = absolute(req.cwd) ? req.cwd : process::get_variable(env, "HOME");
    } else {
        auto program = process::find_program(*req.cmd, path);
        if (!program) {
            plan.error = "Unable to spawn " + *req.cmd +
                         " because it doesn't exist on the filesystem and was not found in PATH";
            return plan;
        }
        plan.launch.program = std::move(*program);
        plan.launch.argv = {*req.cmd};
        if (req.args) plan.launch.argv.insert(plan.launch.argv.end(), req.args->begin(), req.args->end());
        folder = absolute(req.cwd) ? req.cwd : ask_folder();
    }
    plan.launch.folders = start_folders(folder, env);
    plan.launch.env = std::move(env);
    return plan;
}

// The writer and the output flow of a started session; the failure's text
// when either cannot be had.
std::variant<Registry::Pipes, std::string> Registry::make_pipes(const std::shared_ptr<core::UniqueFd>& master) {
    const int flags = ::fcntl(master->get(), F_GETFL);
    if (flags < 0 || ::fcntl(master->get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return "could not use the terminal: " + process::error_text(errno);
    core::UniqueFd wake = make_wake_fd();
    core::UniqueFd stop = make_wake_fd();
    if (!wake || !stop) return "no stop descriptor: " + process::error_text(errno);
    Pipes pipes;
    pipes.writer = std::make_shared<InputQueue>(master, options_.max_input_queued, std::move(wake));
    if (!pipes.writer->start(options_.start_thread)) return std::string("no thread for the writer");
    pipes.flow = std::make_shared<Flow>(options_.max_output_in_flight, std::move(stop));
    return pipes;
}

void Registry::spawn(const SpawnReq& req) {
    const std::uint64_t seq = g_next_session_seq.fetch_add(1, std::memory_order_relaxed);
    if (stopping() || !take_id(req.id)) return;

    const bool shell = !req.cmd || req.cmd->empty();
    if (!shell && !shared::is_harness(*req.cmd)) return;  // refused: nothing at all
    const std::string name = shell ? std::string("shell") : *req.cmd;

    auto size = [](const std::optional<std::uint16_t>& v, std::uint16_t absent) {
        return v ? std::max<std::uint16_t>(*v, 1) : absent;
    };
    PtyOpen opened = options_.open_pty(size(req.rows, 24), size(req.cols, 80));
    if (!opened.pair) return launch_failed(req.id, name, "no terminal: " + process::error_text(opened.error));
    PtyPair& pair = *opened.pair;

    Plan plan = this->plan(req, shell);
    if (plan.error) return launch_failed(req.id, name, *plan.error);
    const int sub = pair.subordinate.get();
    plan.launch.stdin_fd = plan.launch.stdout_fd = plan.launch.stderr_fd = plan.launch.terminal_fd = sub;
    process::Started started = process::launch(plan.launch);
    if (!started.child) return launch_failed(req.id, name, process::error_text(started.error));
    // From here only the child holds the subordinate side, so the terminal
    // reports the end of output once it and all it started have closed it.
    pair.subordinate.reset();

    auto pipes = make_pipes(pair.master);
    if (auto* error = std::get_if<std::string>(&pipes)) {
        end_child(*started.child);
        return launch_failed(req.id, name, *error);
    }
    auto& [writer, flow] = std::get<Pipes>(pipes);

    auto session = std::make_unique<Session>();
    session->label = req.label.value_or("");
    session->cmd = shell ? std::string() : *req.cmd;
    session->master = pair.master;
    session->writer = writer;
    session->flow = flow;
    session->child = started.child;
    session->seq = seq;
    insert(req.id, std::move(session));
    start_reader(req.id, name, seq, pair.master, flow);
}

void Registry::insert(const std::string& id, std::unique_ptr<Session> session) {
    std::unique_ptr<Session> replaced;
    {
        std::lock_guard lock(mu_);
        auto& slot = sessions_[id];
        replaced = std::move(slot);
        slot = std::move(session);
    }
    // A session that appeared under the same id meanwhile: its child must not
    // be left running with nobody to kill it.
    if (replaced) retire(std::move(replaced));
}

void Registry::start_reader(const std::string& id, const std::string& name, std::uint64_t seq,
                            std::shared_ptr<core::UniqueFd> master, std::shared_ptr<Flow> flow) {
    {
        std::lock_guard lock(threads_mu_);
        flows_.insert(flow);
    }
    ++readers_;
    // The reader keeps its own reference to the terminal until it ends; a
    // kill ends it at once (the flow's stop).
    const bool started = start_thread([this, id, seq, master, flow]() mutable {
        read_loop(id, seq, master->get(), flow);
        master.reset();
        {
            std::lock_guard lock(threads_mu_);
            flows_.erase(flow);
        }
        --readers_;
    });
    if (started) return;
    --readers_;
    {
        std::lock_guard lock(threads_mu_);
        flows_.erase(flow);
    }
    // Without a reader the session could never show output or end: it is
    // taken back out and fails like any start.
    std::unique_ptr<Session> ours;
    {
        std::lock_guard lock(mu_);
        auto it = sessions_.find(id);
        if (it != sessions_.end() && it->second->seq == seq) {
            ours = std::move(it->second);
            sessions_.erase(it);
        }
    }
    if (ours) end_child(*ours->child);
    if (!stopping()) launch_failed(id, name, "no thread for the reader");
}

void Registry::read_loop(const std::string& id, std::uint64_t seq, int fd, const std::shared_ptr<Flow>& flow) {
    const int stop_fd = flow->stop_fd();
    const BytesPayload payload(id);
    std::vector<std::uint8_t> buf(kReadChunk);
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n > 0) {
            const std::span<const std::uint8_t> chunk(buf.data(), static_cast<std::size_t>(n));
            std::string text = payload.build(chunk);
            if (!flow->acquire()) return;  // shutting down
            // Kept and sent in one step, after the wait for the page: a chunk
            // kept while its event still waited would reach a replay asked for
            // meanwhile and then come again after it.
            std::lock_guard order(output_order_mu_);
            {
                std::lock_guard lock(mu_);
                auto it = sessions_.find(id);
                // Only into the generation this reader serves: a session
                // started again under the id never shows the old child's bytes.
                if (it != sessions_.end() && it->second->seq == seq) it->second->replay.append(chunk);
            }
            emit_session(id, "pty-output", std::move(text), [flow] { flow->release(); });
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            struct pollfd p[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0 && errno != EINTR) {
                const int error = errno;
                std::fprintf(stderr, "quillvane: terminal %s: waiting for output failed: %s\n", id.c_str(),
                             process::error_text(error).c_str());
                break;
            }
            if (p[1].revents) return;  // shutting down
            continue;
        }
        // The end of output: EIO once every holder of the other side closed
        // it (or a read of nothing). Any other error is a failed read, which
        // ends the output all the same, and says why.
        if (n < 0 && errno != EIO) {
            const int error = errno;
            std::fprintf(stderr, "quillvane: terminal %s: read failed: %s\n", id.c_str(),
                         process::error_text(error).c_str());
        }
        break;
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
    emit_session(id, "pty-exit", exit_payload(id, code));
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
    ::ioctl(it->second->master->get(), TIOCSWINSZ, &ws);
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
    hang_up(*removed);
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

void Registry::emit_replay(std::string_view id) {
    std::lock_guard order(output_order_mu_);
    std::vector<std::uint8_t> bytes;
    {
        std::lock_guard lock(mu_);
        auto it = sessions_.find(std::string(id));
        if (it == sessions_.end()) return;
        bytes = it->second->replay.copy();
    }
    emit_session(id, "pty-replay-output", BytesPayload(id).build(bytes));
}

void Registry::shutdown() {
    std::vector<std::shared_ptr<Flow>> flows;
    {
        std::lock_guard lock(threads_mu_);
        stopping_ = true;
        flows.assign(flows_.begin(), flows_.end());
    }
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
