// Terminal output throughput, run by hand (not part of the tests).
//
//   pty_output_bench [MiB]   (256 by default)
//
// 1. One child prints MiB as fast as it can. The same child is read twice in
//    the same run: bare (8 KiB reads of the pseudo-terminal, nothing else) and
//    through a session's reader with the "pty-output" encoder, into a sink
//    that only counts. The ratio is the reader's rate over the bare rate.
// 2. The same through a page that takes events slowly: the events held at
//    once stay at the per-session bound while the child is stalled.
// 3. 50 sessions print 10 MiB each at once; every byte must arrive, in order,
//    per session.
//
// The child is this program itself, started under an agent's name: it puts
// its terminal in raw mode (so no byte is rewritten on the way) and writes a
// pattern that depends on its seed.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/process.h"
#include "pty/registry.h"

namespace {

using Clock = std::chrono::steady_clock;

// The multiplier is odd, so the low byte runs through all 256 values before it repeats, and i >> 9
// changes the mix every 512 bytes. Together they repeat only every 128 KiB, so a smaller gap in
// the stream soon shows as a mismatch. For seed 10 the first two bytes are 10 and (1 * 21) ^ 0 ^
// 10 = 31.
std::uint8_t pattern(std::uint64_t seed, std::uint64_t i) {
    return static_cast<std::uint8_t>((i * (2 * seed + 1)) ^ (i >> 9) ^ seed);
}

// The child: `<agent> <bytes> <seed>`.
int generate(std::uint64_t total, std::uint64_t seed) {
    struct termios t {};
    // When descriptor 1 is no terminal this fails and the bytes go out unchanged anyway. On a
    // terminal the raw mode must be in place before the first write, or output processing could
    // turn a 10 into 13, 10 and break both count and pattern.
    if (tcgetattr(1, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(1, TCSANOW, &t);
    }
    std::vector<std::uint8_t> buf(1 << 16);
    std::uint64_t i = 0;
    while (i < total) {
        // The last round may be short; the other rounds fill the whole 64 KiB buffer. 10 MiB takes
        // 160 full rounds.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), total - i));
        // The index is the position in the whole stream, not in the buffer, so the reader can
        // check a byte knowing only how many came before it.
        for (std::size_t k = 0; k < n; ++k) buf[k] = pattern(seed, i + k);
        std::size_t off = 0;
        // A write to a terminal may take only part of the buffer; off keeps the place so that
        // nothing is sent twice or skipped.
        while (off < n) {
            const ssize_t w = ::write(1, buf.data() + off, n - off);
            if (w <= 0) return 1;
            off += static_cast<std::size_t>(w);
        }
        i += n;
    }
    return 0;
}

// Decimal megabytes, while the sizes are given in MiB: 256 MiB in one second prints as 268.4 MB/s.
double mb_per_s(std::uint64_t bytes, Clock::duration d) {
    return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(d).count();
}

// Folder with the agent names pointing at this program.
std::string agent_folder() {
    char self[4096];
    // readlink adds no terminating zero, so one byte of the buffer is held back for it.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) std::exit(2);
    self[n] = 0;
    // The process id keeps two benches running at once out of each other's folder.
    const auto dir = std::filesystem::temp_directory_path() / ("qv-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (const char* name : {"claude", "codex"}) {
        std::error_code ec;
        // create_symlink fails on an existing name, so a link left by an earlier run with the same
        // process id has to go first. A missing one is no error here.
        std::filesystem::remove(dir / name, ec);
        std::filesystem::create_symlink(self, dir / name);
    }
    return dir.string();
}

// Reads one child's whole output from a pseudo-terminal, 8 KiB at a time.
std::pair<std::uint64_t, Clock::duration> bare_read(const std::string& program, std::uint64_t total) {
    // Close-on-exec keeps the master out of the child; a copy held there would outlive the close
    // at the end of this function.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ::grantpt(master);
    ::unlockpt(master);
    char name[128];
    ::ptsname_r(master, name, sizeof name);
    const int sub = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    qv::process::Launch l;
    l.program = program;
    // The first argument is the name main() looks at to become the child; the last is the seed.
    // run_throughput passes the same size and seed, so both readings get the same bytes.
    l.argv = {"claude", std::to_string(total), "1"};
    l.env = qv::process::current_environment();
    l.stdin_fd = l.stdout_fd = l.stderr_fd = l.terminal_fd = sub;
    // Taken before the launch, as in run_throughput, so both rates carry the cost of starting the
    // child.
    const auto start = Clock::now();
    auto started = qv::process::launch(l);
    ::close(sub);
    std::vector<char> buf(qv::pty::kReadChunk);
    std::uint64_t got = 0;
    for (;;) {
        // The parent has closed its own copy of the terminal side by now. Once the child exits, no
        // one holds that side and read fails, which ends the loop; with the copy still open, read
        // would block for good.
        const ssize_t n = ::read(master, buf.data(), buf.size());
        if (n > 0) {
            got += static_cast<std::uint64_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    // Taken before the child is reaped, so the wait is not part of the rate.
    const auto took = Clock::now() - start;
    ::close(master);
    if (started.child) started.child->wait();
    return {got, took};
}

// On Linux ru_maxrss is in KiB and is a high-water mark for the whole process: it never goes down.
long peak_rss_kib() {
    struct rusage u {};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Counts what the page would get; waits for the ends.
struct CountingSink {
    // Guards the counters below, which the emitter changes while run_throughput waits on cv for
    // the exit.
    std::mutex mu;
    std::condition_variable cv;
    std::uint64_t payload = 0;  // JSON text
    std::uint64_t events = 0;
    int exits = 0;

    // The returned function holds a pointer to this sink, so the sink must outlive the registry
    // that calls it. run_throughput declares the sink first for that reason.
    qv::pty::Emit emitter() {
        return [this](std::string_view event, std::string text, std::function<void()> taken) {
            std::lock_guard lock(mu);
            if (event == "pty-output") {
                ++events;
                payload += text.size();
            } else if (event == "pty-exit") {
                ++exits;
                cv.notify_all();
            }
            // Reported as taken at once, so the page's side never holds the reader back and the
            // run measures the reader and encoder alone.
            if (taken) taken();
        };
    }
};

void run_throughput(const std::string& folder, std::uint64_t total) {
    const std::string program = folder + "/claude";
    const auto [bare_bytes, bare_time] = bare_read(program, total);

    CountingSink sink;
    qv::pty::Options options;
    options.emit = sink.emitter();
    // Both lookups answer with the bench folder, which holds nothing but the two links back to
    // this program.
    options.paths.shell = [folder] { return folder; };
    options.paths.launch = [folder](std::string_view) { return folder; };
    auto reg = qv::pty::Registry::create(options);
    qv::pty::SpawnReq req;
    req.id = "panel-1";
    req.cmd = "claude";
    req.args = std::vector<std::string>{std::to_string(total), "1"};
    const auto start = Clock::now();
    reg->spawn(req);
    {
        std::unique_lock lock(sink.mu);
        // Waits for the exit event rather than a byte count, so the time covers the whole output
        // and the end of the child.
        sink.cv.wait(lock, [&] { return sink.exits == 1; });
    }
    const auto took = Clock::now() - start;
    reg->shutdown();

    const double bare = mb_per_s(bare_bytes, bare_time);
    // Uses the size asked for, because the sink counts JSON text and not terminal bytes.
    const double reader = mb_per_s(total, took);
    std::printf("1. one child, %.0f MiB\n", static_cast<double>(total) / (1 << 20));
    std::printf("   bare pseudo-terminal read:     %8.1f MB/s (%llu bytes)\n", bare,
                static_cast<unsigned long long>(bare_bytes));
    // The event count is raised to at least 1 for the average, so a run without events does not
    // divide by zero.
    std::printf("   reader + \"pty-output\" encoder: %8.1f MB/s of terminal bytes, %.1f MB/s of JSON, %llu events "
                "(%.0f bytes each)\n",
                reader, mb_per_s(sink.payload, took), static_cast<unsigned long long>(sink.events),
                static_cast<double>(total) / static_cast<double>(std::max<std::uint64_t>(sink.events, 1)));
    std::printf("   ratio: %.2f of the bare rate (goal >= 0.5)\n", reader / bare);
}

void run_slow_page(const std::string& folder) {
    // The page takes one event every 200 µs (~40 MB/s of terminal bytes at
    // 8 KiB chunks, far less at the child's real chunk sizes).
    std::mutex mu;
    std::condition_variable cv;
    // The callbacks not yet called, oldest first. sizes runs in step with it, entry for entry, so
    // both are pushed and popped under the same lock.
    std::deque<std::function<void()>> untaken;
    std::size_t held_payload = 0, most_events = 0, most_payload = 0;
    std::deque<std::size_t> sizes;
    bool ended = false;
    qv::pty::Options options;
    // With 8 KiB chunks, 64 events hold at most 512 KiB of terminal bytes. As JSON a byte takes up
    // to four characters (three digits and a comma), so the payload held can reach about 2 MiB.
    options.max_output_in_flight = 64;
    options.emit = [&](std::string_view event, std::string text, std::function<void()> taken) {
        std::lock_guard lock(mu);
        if (event == "pty-exit") ended = true;
        // Only events that carry a callback count as held, since only those are handed back later
        // by the page thread.
        if (taken) {
            untaken.push_back(std::move(taken));
            sizes.push_back(text.size());
            held_payload += text.size();
            most_events = std::max(most_events, untaken.size());
            most_payload = std::max(most_payload, held_payload);
        }
        cv.notify_all();
    };
    options.paths.shell = [folder] { return folder; };
    options.paths.launch = [folder](std::string_view) { return folder; };
    auto reg = qv::pty::Registry::create(options);
    std::atomic<bool> stop{false};
    std::thread page([&] {
        while (!stop) {
            std::function<void()> next;
            {
                std::unique_lock lock(mu);
                // Setting stop notifies no one, so the wait ends after 50 ms at the latest and the
                // loop looks at stop again.
                cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return !untaken.empty(); });
                if (untaken.empty()) continue;
                next = std::move(untaken.front());
                untaken.pop_front();
                held_payload -= sizes.front();
                sizes.pop_front();
            }
            // Sleeping and calling back happen with mu released, so the emit function can queue
            // further events meanwhile; otherwise the most held would come out too low.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            next();
            // Wakes the main thread, which waits for the queue to run empty after the exit.
            cv.notify_all();
        }
    });
    const std::uint64_t total = 64u << 20;
    qv::pty::SpawnReq req;
    req.id = "panel-slow";
    req.cmd = "claude";
    req.args = std::vector<std::string>{std::to_string(total), "2"};
    // The first run has already raised the peak, so the figure printed below is only the growth
    // beyond it and may be zero.
    const long rss_before = peak_rss_kib();
    const auto start = Clock::now();
    reg->spawn(req);
    {
        std::unique_lock lock(mu);
        // The exit event may come while output is still queued, so both conditions are needed
        // before the clock stops.
        cv.wait(lock, [&] { return ended && untaken.empty(); });
    }
    const auto took = Clock::now() - start;
    stop = true;
    // The queue can be empty while the last callback is still to be called. The thread checks stop
    // only at the top of its loop, so joining lets that call finish before the shutdown.
    page.join();
    reg->shutdown();
    std::printf("2. a slow page, 64 MiB: %.1f MB/s; at most %zu events (bound %zu) and %.1f MiB of payload held; "
                "peak RSS %+.1f MiB\n",
                mb_per_s(total, took), most_events, options.max_output_in_flight,
                static_cast<double>(most_payload) / (1 << 20),
                static_cast<double>(peak_rss_kib() - rss_before) / 1024);
}

void run_many(const std::string& folder) {
    constexpr int kSessions = 50;
    constexpr std::uint64_t kBytes = 10u << 20;
    struct Stream {
        std::mutex mu;
        std::uint64_t next = 0;
        bool broken = false;
    };
    // Sized once: a Stream holds a mutex and cannot be moved, so the vector could not grow. Each
    // session gets its own lock, so sessions do not wait for one another while their bytes are
    // checked.
    std::vector<Stream> streams(kSessions);
    std::atomic<int> exits{0};
    std::mutex end_mu;
    std::condition_variable end_cv;
    qv::pty::Options options;
    options.emit = [&](std::string_view event, std::string text, std::function<void()> taken) {
        if (event == "pty-output") {
            // {"id":"s-<n>","data":[...]}
            const int n = std::atoi(text.c_str() + 9);
            Stream& s = streams[static_cast<std::size_t>(n)];
            std::lock_guard lock(s.mu);
            // The id holds no bracket, so the first one opens the data array.
            const char* p = std::strchr(text.c_str(), '[') + 1;
            while (*p && *p != ']') {
                char* end = nullptr;
                const long v = std::strtol(p, &end, 10);
                // The seed is the session number plus 10, as passed to the child below. Session 3
                // has seed 13 and must begin with 13, 22.
                if (static_cast<std::uint8_t>(v) != pattern(static_cast<std::uint64_t>(n) + 10, s.next)) s.broken = true;
                // Counts on after a mismatch too, so the total still tells whether bytes are
                // missing.
                ++s.next;
                // Steps over a comma; at the closing bracket it stays put and the loop ends.
                p = *end == ',' ? end + 1 : end;
            }
        } else if (event == "pty-exit") {
            ++exits;
            end_cv.notify_all();
        }
        if (taken) taken();
    };
    options.paths.shell = [folder] { return folder; };
    options.paths.launch = [folder](std::string_view) { return folder; };
    auto reg = qv::pty::Registry::create(options);
    const auto start = Clock::now();
    for (int n = 0; n < kSessions; ++n) {
        qv::pty::SpawnReq req;
        req.id = "s-" + std::to_string(n);
        req.cmd = n % 2 ? "codex" : "claude";
        req.args = std::vector<std::string>{std::to_string(kBytes), std::to_string(n + 10)};
        reg->spawn(req);
    }
    {
        std::unique_lock lock(end_mu);
        end_cv.wait(lock, [&] { return exits == kSessions; });
    }
    const auto took = Clock::now() - start;
    reg->shutdown();
    // A stream needs both tests: broken catches a wrong or misplaced byte, the count catches a
    // tail that never came, which no comparison would notice.
    int complete = 0;
    for (auto& s : streams)
        if (!s.broken && s.next == kBytes) ++complete;
    std::printf("3. %d sessions x 10 MiB at once: %.1f MB/s in all; %d of %d streams complete and in order%s\n",
                kSessions, mb_per_s(kBytes * kSessions, took), complete, kSessions,
                complete == kSessions ? "" : "  <-- BYTES LOST OR OUT OF ORDER");
}

}  // namespace

// One program plays both parts. The name it was started under decides: through a link named after
// an agent it only prints the pattern, under another name it runs the three measurements.
int main(int argc, char** argv) {
    const std::string self = std::filesystem::path(argv[0]).filename().string();
    if (self == "claude" || self == "codex") {
        if (argc < 3) return 2;
        return generate(std::strtoull(argv[1], nullptr, 10), std::strtoull(argv[2], nullptr, 10));
    }
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    const std::string folder = agent_folder();
    run_throughput(folder, mib << 20);
    run_slow_page(folder);
    run_many(folder);
    // Removing the folder takes away the links, not the program they point at. A failure is
    // ignored, as the results are already printed.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
