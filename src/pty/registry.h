// Embedded terminal sessions: one child (the user's shell or an agent
// command) on a pseudo-terminal per session id, a reader thread that streams
// its output and keeps the most recent 200 KiB for replay, a queue that
// writes the page's input without ever blocking the caller, and the child
// handle used to kill and to wait.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <thread>
#include <variant>
#include <vector>

#include "core/fd.h"
#include "core/process.h"
#include "shared/agents.h"

namespace qv::pty {

// The start request of one session (payload of "pty-spawn").
struct SpawnReq {
    std::string id;
    std::optional<std::string> cwd;
    std::optional<std::string> cmd;  // absent or empty: the user's shell
    std::optional<std::vector<std::string>> args;
    std::optional<std::string> label;
    std::optional<std::uint16_t> cols;
    std::optional<std::uint16_t> rows;
};

struct SessionInfo {
    std::string id;
    bool exited = false;
    std::string label;
    std::string cmd;
};

// Sends one event to the page and the back end's listeners. `taken`, when
// given, is called once the page has taken the event; an emitter that cannot
// tell calls it at once.
using Emit = std::function<void(std::string_view event, std::string payload, std::function<void()> taken)>;
// As Emit, for an event of one session (`stream` is its id): a session's
// events keep their order, while other sessions' events may pass them.
using EmitStream = std::function<void(std::string_view event, std::string_view stream, std::string payload,
                                      std::function<void()> taken)>;

// Where the PATH values of the children come from.
struct Paths {
    std::function<std::string()> shell;  // the user's shell
    shared::LaunchPath launch;                   // an agent command
    // The login-shell PATH and the launch PATH of each harness.
    static Paths login();
};

// A pseudo-terminal pair: the controlling side (shared by the session, its
// writer and its reader) and the subordinate side the child gets.
struct PtyPair {
    std::shared_ptr<core::UniqueFd> master;
    core::UniqueFd subordinate;
};
struct PtyOpen {
    std::optional<PtyPair> pair;  // none: it could not be opened
    int error = 0;                // errno of the step that failed
};
// Opens a pair of `rows` × `cols` cells, both sides close-on-exec.
PtyOpen open_pty(std::uint16_t rows, std::uint16_t cols);

// Starts a thread; nothing when the system refused one.
using ThreadStarter = std::function<std::optional<std::thread>(std::function<void()>)>;

struct Options {
    Emit emit;
    // A session's output, replay and exit; empty: they go through `emit`.
    EmitStream emit_stream;
    Paths paths = Paths::login();
    // "pty-output" events of one session that the page has not taken yet;
    // at this many the reader stops reading, so a slow page stalls the child
    // instead of growing memory.
    std::size_t max_output_in_flight = 64;
    // Input queued for one session beyond this is dropped.
    std::size_t max_input_queued = 16u << 20;
    // How a session's terminal pair is opened and its threads (the writer,
    // then the reader) are started; tests make them fail. Empty: open_pty
    // and core::try_start_thread.
    std::function<PtyOpen(std::uint16_t rows, std::uint16_t cols)> open_pty;
    ThreadStarter start_thread;
};

inline constexpr std::size_t kReadChunk = 8192;

// The process id handed to children as QUILLVANE_PANEL_OWNER.
std::string panel_owner();

struct Session;
class Flow;
class InputQueue;

class Registry : public std::enable_shared_from_this<Registry> {
public:
    static std::shared_ptr<Registry> create(Options options);
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // Starts a session. A refused command does nothing; any other start that
    // fails (no terminal pair, program not found, no stop descriptor, no
    // writer or reader thread) sends the red "could not launch" line and
    // "pty-exit" 127 and registers nothing.
    void spawn(const SpawnReq& req);
    // Queues `data` for the session's terminal; unknown, exited and killed
    // sessions drop it. Never blocks on the child.
    void write_input(std::string_view id, std::string data);
    void resize(std::string_view id, std::uint16_t cols, std::uint16_t rows);
    // Removes the session; its child gets a hang-up, then is killed if it is
    // still running after about 200 ms, and is reaped, on a thread of its own.
    void kill(std::string_view id);
    // In the order the sessions were created.
    std::vector<SessionInfo> list();
    // Emits "pty-replay-output" with the session's kept output, in step with
    // its "pty-output" events: every byte sent before it is in it, none sent
    // after it, so a page that shows the replay and then the events after it
    // shows each byte once and in order. An unknown id sends nothing.
    void emit_replay(std::string_view id);

    // Runs `fn` on a thread of its own that shutdown() waits for. False when
    // the registry is shutting down or no thread could be started.
    bool start_thread(std::function<void()> fn);

    void emit(std::string_view event, std::string payload);
    void emit_session(std::string_view id, std::string_view event, std::string payload,
                      std::function<void()> taken = nullptr);
    const Options& options() const { return options_; }

    // Ends every session and waits for every thread the registry started.
    // Emits nothing more afterwards. For tests and benchmarks; the program
    // itself never shuts its sessions down.
    void shutdown();
    bool stopping() const;
    // Reader threads still running (tests wait on it).
    std::size_t readers() const { return readers_.load(); }

private:
    explicit Registry(Options options);

    struct Plan {
        process::Launch launch;
        std::optional<std::string> error;
    };
    struct Pipes {
        std::shared_ptr<InputQueue> writer;
        std::shared_ptr<Flow> flow;
    };
    // Frees the id for a new start; false when a running session holds it.
    bool take_id(const std::string& id);
    Plan plan(const SpawnReq& req, bool shell) const;
    std::variant<Pipes, std::string> make_pipes(const std::shared_ptr<core::UniqueFd>& master);
    void insert(const std::string& id, std::unique_ptr<Session> session);
    void start_reader(const std::string& id, const std::string& name, std::uint64_t seq,
                      std::shared_ptr<core::UniqueFd> master, std::shared_ptr<Flow> flow);
    void read_loop(const std::string& id, std::uint64_t seq, int master_fd, const std::shared_ptr<Flow>& flow);
    void end_of_output(const std::string& id, std::uint64_t seq);
    void launch_failed(const std::string& id, std::string_view name, std::string_view reason);
    // Kills and reaps the child of a session that left the registry, then
    // releases it, off the caller's thread.
    void retire(std::unique_ptr<Session> session);

    Options options_;

    std::mutex mu_;
    std::unordered_map<std::string, std::unique_ptr<Session>> sessions_;
    // Held from keeping a chunk for the replay until its event is queued, and
    // from copying a replay until it is queued; taken before mu_.
    std::mutex output_order_mu_;

    mutable std::mutex threads_mu_;
    std::condition_variable threads_cv_;
    std::size_t threads_ = 0;
    bool stopping_ = false;
    std::unordered_set<std::shared_ptr<Flow>> flows_;
    std::atomic<std::size_t> readers_{0};
};

// Starts a session, or does nothing (see Registry::spawn).
inline void spawn(Registry& registry, const SpawnReq& req) { registry.spawn(req); }

}  // namespace qv::pty
