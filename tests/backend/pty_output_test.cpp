// The output path: the hand-written byte arrays, the replay ring, and a page
// slower than the child.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <deque>
#include <random>
#include <set>

#include "pty/byte_json.h"
#include "pty/replay_buffer.h"
#include "pty_support.h"

namespace qv::pty {
namespace {

using nlohmann::json;

TEST(ByteArray, EveryByteValueAsJsonWouldWriteIt) {
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    std::string out = "x";
    append_byte_array(out, all);
    EXPECT_EQ(out, "x" + json(all).dump());
    for (const std::vector<std::uint8_t>& bytes : std::vector<std::vector<std::uint8_t>>{{}, {0}, {255}, {9, 10, 100}}) {
        std::string one;
        append_byte_array(one, bytes);
        EXPECT_EQ(one, json(bytes).dump());
    }
}

TEST(ByteArray, PayloadsNameTheSessionSafely) {
    const std::uint8_t esc[] = {27, 91, 48, 109};
    EXPECT_EQ(BytesPayload("panel-1").build(esc), R"({"id":"panel-1","data":[27,91,48,109]})");
    EXPECT_EQ(BytesPayload("a\"b\\c\n").build({}), R"({"id":"a\"b\\c\n","data":[]})");
    // An id that is not valid UTF-8 cannot come from the page's JSON, but
    // the writer never throws on one.
    EXPECT_EQ(BytesPayload("bad\xff").build({}), "{\"id\":\"bad\xEF\xBF\xBD\",\"data\":[]}");
    EXPECT_EQ(exit_payload("panel-2", 0), R"({"id":"panel-2","code":0})");
    EXPECT_EQ(exit_payload("panel-2", 143), R"({"id":"panel-2","code":143})");
    EXPECT_EQ(exit_payload("panel-2", std::nullopt), R"({"id":"panel-2","code":null})");
}

TEST(Replay, KeepsTheLastBytesInOrderWhateverTheChunking) {
    std::mt19937 rng(7);
    for (const std::size_t max_chunk : {1u, 8192u, 100000u, 300000u}) {
        ReplayBuffer ring;
        std::vector<std::uint8_t> all;
        std::size_t total = 0;
        std::size_t appends = 0;
        while (total < 450000) {
            const std::size_t n = 1 + rng() % max_chunk;
            std::vector<std::uint8_t> chunk(n);
            for (auto& b : chunk) b = static_cast<std::uint8_t>(rng());
            ring.append(chunk);
            all.insert(all.end(), chunk.begin(), chunk.end());
            total += n;
            if (max_chunk < 8192 && ++appends % 4099 != 0 && total < 450000) continue;
            const auto copy = ring.copy();
            const std::size_t keep = std::min<std::size_t>(all.size(), ReplayBuffer::kCapacity);
            ASSERT_EQ(copy.size(), keep);
            ASSERT_TRUE(std::equal(copy.begin(), copy.end(), all.end() - static_cast<std::ptrdiff_t>(keep)))
                << "chunks up to " << max_chunk << " after " << total;
        }
    }
}

// A page that takes events only when the test lets it.
struct SlowPage {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> untaken;
    std::size_t most_untaken = 0;
    std::string bytes;
    std::vector<json> exits;
    // "pty-output" and "pty-replay-output" in the order they came, with their bytes.
    std::vector<std::pair<std::string, std::string>> terminal;

    Emit emitter() {
        return [this](std::string_view event, std::string payload, std::function<void()> taken) {
            std::lock_guard lock(mu);
            if (event == "pty-output") bytes += test::data_bytes(payload);
            if (event == "pty-output" || event == "pty-replay-output")
                terminal.push_back({std::string(event), test::data_bytes(payload)});
            if (event == "pty-exit") exits.push_back(json::parse(payload).at("code"));
            if (taken) {
                untaken.push_back(std::move(taken));
                most_untaken = std::max(most_untaken, untaken.size());
            }
            cv.notify_all();
        };
    }
    std::size_t waiting() {
        std::lock_guard lock(mu);
        return untaken.size();
    }
    // Lets the page take one event; false when none waits.
    bool take_one() {
        std::function<void()> next;
        {
            std::lock_guard lock(mu);
            if (untaken.empty()) return false;
            next = std::move(untaken.front());
            untaken.pop_front();
        }
        next();
        return true;
    }
    std::size_t byte_count() {
        std::lock_guard lock(mu);
        return bytes.size();
    }
    bool exited() {
        std::lock_guard lock(mu);
        return !exits.empty();
    }
    // Takes every event as it comes until the session has ended.
    bool catch_up(std::chrono::seconds deadline) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            while (take_one()) {
            }
            std::unique_lock lock(mu);
            if (!exits.empty() && untaken.empty()) return true;
            if (!cv.wait_until(lock, end, [&] { return !untaken.empty() || !exits.empty(); })) return false;
        }
    }
};

TEST(Backpressure, ASlowPageStallsTheReaderNotMemory) {
    SlowPage page;
    Options options;
    options.emit = page.emitter();
    options.max_output_in_flight = 4;
    test::Sessions s(std::move(options));
    std::string data(1u << 20, ' ');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('A' + (i * 31 + i / 977) % 26);
    test::write_file(s.home.path() / "data", data);
    s.agent("claude", "exec /bin/cat \"$1\"");
    s.spawn("panel-1", "claude", {(s.home.path() / "data").string()});

    // Nothing is taken: the reader stops at four events. The child cannot
    // have written its 1 MiB through a stalled terminal.
    ASSERT_TRUE(test::wait_until([&] { return page.waiting() == 4; }));
    EXPECT_FALSE(page.exited());
    EXPECT_LT(page.byte_count(), data.size());

    // Then the page catches up, one event at a time.
    ASSERT_TRUE(page.catch_up(std::chrono::seconds(60)));
    EXPECT_EQ(page.most_untaken, 4u);
    EXPECT_EQ(page.bytes, data);
    EXPECT_EQ(page.exits, std::vector<json>{0});
}

// A page that reloads while a session prints shows the replay and then the
// output events after it. The reader here has taken "second" from the
// terminal while the page still holds "first", so it waits to send it; the
// replay asked for meanwhile must not hold "second" already, or the page
// would show it twice.
TEST(Backpressure, AReplayHoldsExactlyTheOutputSentBeforeIt) {
    SlowPage page;
    Options options;
    options.emit = page.emitter();
    options.max_output_in_flight = 1;
    std::shared_ptr<core::UniqueFd> master;
    options.open_pty = [&master](std::uint16_t rows, std::uint16_t cols) {
        PtyOpen opened = open_pty(rows, cols);
        if (opened.pair) master = opened.pair->master;
        return opened;
    };
    test::Sessions s(std::move(options));
    const auto mark = s.home.path() / "second-written";
    s.agent("claude", "stty -echo; printf first; read line; printf second; : > \"$1\"; read line");
    s.spawn("panel-1", "claude", {mark.string()});
    ASSERT_TRUE(test::wait_until([&] { return page.waiting() == 1; }));
    ASSERT_TRUE(master);

    s.fire_json("pty-input", {{"id", "panel-1"}, {"data", "\n"}});
    auto unread = [&] {
        int n = -1;
        return ::ioctl(master->get(), FIONREAD, &n) == 0 ? n : -1;
    };
    ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(mark) && unread() == 0; }));
    s.fire_json("pty-replay", {{"id", "panel-1"}});
    while (page.take_one()) {
    }
    ASSERT_TRUE(test::wait_until([&] {
        std::lock_guard lock(page.mu);
        return page.bytes == "firstsecond";
    }));

    std::string before, replay, after;
    bool replayed = false;
    {
        std::lock_guard lock(page.mu);
        for (const auto& [event, bytes] : page.terminal) {
            if (event == "pty-replay-output") {
                EXPECT_FALSE(replayed) << "a second replay";
                replayed = true;
                replay = bytes;
            } else {
                (replayed ? after : before) += bytes;
            }
        }
    }
    ASSERT_TRUE(replayed);
    EXPECT_EQ(replay, before);
    EXPECT_EQ(replay + after, "firstsecond");
}

// The window shell splices these payloads into the page's script without
// parsing them again, so every one must come from the registry's writers by
// that road and be exactly one JSON value, whatever bytes the child printed.
TEST(OutputPath, EverySessionEventTakesTheBuiltRoadAsValidJson) {
    test::Sessions s;
    // Bytes that are not UTF-8, quotes, a backslash, NUL and escapes.
    s.agent("claude", "printf 'a\\377\\000\\033[1m\\042\\134\\342\\202'; exit 3");
    s.spawn("panel-\"1\"", "claude");
    s.spawn("panel-2", "codex");  // not installed: a "could not launch" line
    ASSERT_TRUE(test::wait_until([&] { return s.f.shell.emitted_named("pty-exit").size() == 2; }));
    s.fire("pty-list", "{}");
    s.fire("pty-replay", R"({"id":"panel-\"1\""})");

    std::set<std::string> seen;
    for (const auto& e : s.f.shell.emitted()) {
        if (e.event.rfind("pty-", 0) != 0) continue;
        seen.insert(e.event);
        EXPECT_TRUE(e.built) << e.event;
        EXPECT_TRUE(json::accept(e.payload)) << e.event << ": " << e.payload;
    }
    EXPECT_EQ(seen, (std::set<std::string>{"pty-output", "pty-exit", "pty-list-result", "pty-replay-output"}));
    std::string bytes;
    for (const auto& e : s.f.shell.emitted_named("pty-replay-output")) bytes = test::data_bytes(e.payload);
    EXPECT_EQ(bytes, std::string("a\377\000\033[1m\042\134\342\202", 11));
}

}  // namespace
}  // namespace qv::pty
