// The event log's watch over real files: it wakes on appends, and keeps
// waking for the file that holds the log's name after a rename over it or a
// removal, which is how the log is replaced.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "test_support.h"
#include "tracker/log_watch.h"
#include "tracking_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Wakes {
    std::mutex mu;
    std::condition_variable cv;
    int count = 0;

    void bump() {
        std::lock_guard lock(mu);
        ++count;
        cv.notify_all();
    }
    // Until the wakes of what was done before have all come (none for
    // 100 ms, less than the tracker's fallback poll); returns the count.
    int settle() {
        std::unique_lock lock(mu);
        for (int seen = count;; seen = count)
            if (!cv.wait_for(lock, 100ms, [&] { return count != seen; })) return count;
    }
    bool woken_since(int before) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, 10s, [&] { return count > before; });
    }
};

void append(const fs::path& log, const std::string& text) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

TEST(LogWatch, WakesOnAppendsToWhicheverFileHoldsTheLogsName) {
    test::TempHome home;
    const fs::path dir = home.path() / ".quillvane";
    const fs::path log = dir / "events.jsonl";
    test::write_text(log, "");
    test::write_text(dir / "other.txt", "");
    Wakes wakes;
    auto watch = tracker::LogWatch::start(log, [&] { wakes.bump(); });
    ASSERT_TRUE(watch);

    struct Step {
        const char* what;
        std::function<void()> act;
    } steps[] = {
        {"an append", [&] { append(log, "{\"a\":1}\n"); }},
        {"a log replaced by rename",
         [&] {
             test::write_text(dir / "events.jsonl.tmp", "{\"b\":1}\n");
             fs::rename(dir / "events.jsonl.tmp", log);
         }},
        {"an append to the replacing log", [&] { append(log, "{\"c\":1}\n"); }},
        {"a log removed", [&] { fs::remove(log); }},
        {"a log made again by the first append", [&] { append(log, "{\"d\":1}\n"); }},
        {"a second append to it", [&] { append(log, "{\"e\":1}\n"); }},
    };
    for (const auto& step : steps) {
        const int before = wakes.settle();
        step.act();
        EXPECT_TRUE(wakes.woken_since(before)) << step.what;
    }

    // Other files in the folder do not wake it.
    const int before = wakes.settle();
    append(dir / "other.txt", "x");
    test::write_text(dir / "events.jsonl.lock", "");
    EXPECT_EQ(wakes.settle(), before);
}

TEST(LogWatch, NothingToWatchWithoutAFolder) {
    test::TempHome home;
    EXPECT_FALSE(tracker::LogWatch::start(home.path() / "missing" / "events.jsonl", [] {}));
}

}  // namespace
}  // namespace qv
