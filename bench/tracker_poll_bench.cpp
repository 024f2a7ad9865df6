// The tracker's poll over a 4 MiB event log: reading and applying 4 MiB of
// freshly appended hook lines, and a poll that finds nothing new.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "tracker/log_follow.h"
#include "tracker/tracker.h"

namespace {

namespace fs = std::filesystem;

// Just under 4 MiB (the size at which the log is cut) of realistic lines:
// mostly agent state lines, some shell commands.
std::string four_mebibytes() {
    std::string out;
    // Stops within 512 bytes of the limit, at 4,193,792 bytes or more.
    for (int i = 0; out.size() < (4u << 20) - 512; ++i) {
        nlohmann::json l;
        // One line in four is a shell command with an id of its own; the rest are states spread
        // over seven agent ids, so the same agents are updated again and again.
        if (i % 4 == 0) {
            l = {{"type", "start"}, {"id", "4242." + std::to_string(i)}, {"cmd", "git status --short"}, {"src", "Terminal"},
                 {"dir", "repo"}, {"tty", "/dev/ttys003"}, {"bundle", ""}, {"panelId", ""}, {"owner", ""},
                 {"ts", 1765000000.5 + i}};
        } else {
            l = {{"type", "state"}, {"id", "claude-" + std::to_string(i % 7)}, {"state", "working"},
                 {"label", "Bash: cargo test --workspace"}, {"src", "Panel"}, {"dir", "repo"}, {"tty", "/dev/pts/4"},
                 {"bundle", ""}, {"panelId", "tab-3"}, {"owner", "4242"}, {"pid", 4242}, {"ts", 1765000000 + i}};
        }
        const std::string line = l.dump() + "\n";
        // A line that would pass 4 MiB is left out whole, so the log never ends in half a line.
        if (out.size() + line.size() > (4u << 20)) break;
        out += line;
    }
    return out;
}

// Each call makes a new folder, and the caller removes it through the log's parent path. The log
// itself does not exist yet.
fs::path temp_log() {
    std::string dir = (fs::temp_directory_path() / "qv-bench-XXXXXX").string();
    if (!::mkdtemp(dir.data())) std::abort();
    return fs::path(dir) / "events.jsonl";
}

void BM_IngestFourMebibytes(benchmark::State& state) {
    const std::string bytes = four_mebibytes();
    const fs::path log = temp_log();
    for (auto _ : state) {
        // Writing the log and setting up the tracker stay out of the time. The tracker is new in
        // each round, so it has read nothing and the whole log counts as fresh.
        state.PauseTiming();
        { std::ofstream(log, std::ios::trunc | std::ios::binary) << bytes; }
        qv::tracker::Tracker t;
        t.log = log;
        // The process ids in the lines are made up, so a real check would make the result depend
        // on what runs on the machine.
        t.alive = [](std::uint32_t) { return true; };
        state.ResumeTiming();
        benchmark::DoNotOptimize(qv::tracker::ingest(t));
        benchmark::DoNotOptimize(qv::tracker::tick(t));
    }
    // Bytes per round times rounds, from which the library prints a rate.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
    fs::remove_all(log.parent_path());
}
BENCHMARK(BM_IngestFourMebibytes)->Unit(benchmark::kMillisecond);

void BM_IdlePollOverFourMebibytes(benchmark::State& state) {
    const fs::path log = temp_log();
    { std::ofstream(log, std::ios::binary) << four_mebibytes(); }
    qv::tracker::Tracker t;
    t.log = log;
    t.alive = [](std::uint32_t) { return true; };
    // Replay and one ingest before the loop take in what the log holds. Nothing is appended later,
    // so the timed polls find no new lines.
    qv::tracker::replay(t);
    qv::tracker::ingest(t);
    for (auto _ : state) {
        benchmark::DoNotOptimize(qv::tracker::ingest(t));
        benchmark::DoNotOptimize(qv::tracker::tick(t));
        // Timed with the poll, as the third step of each round after ingest and tick.
        qv::tracker::compact(t);
    }
    fs::remove_all(log.parent_path());
}
BENCHMARK(BM_IdlePollOverFourMebibytes)->Unit(benchmark::kMicrosecond);

void BM_ReplayQuarterMebibyteTail(benchmark::State& state) {
    const fs::path log = temp_log();
    { std::ofstream(log, std::ios::binary) << four_mebibytes(); }
    for (auto _ : state) {
        // A new tracker in each round, so every replay starts from an empty state over the same
        // unchanged log.
        qv::tracker::Tracker t;
        t.log = log;
        benchmark::DoNotOptimize(qv::tracker::replay(t));
    }
    fs::remove_all(log.parent_path());
}
BENCHMARK(BM_ReplayQuarterMebibyteTail)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
