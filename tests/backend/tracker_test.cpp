// The tracker over real log files in a temporary HOME: applying lines,
// replay and tail accounting, ageing and retention on an injected clock,
// compaction under concurrent appends, and the rows reaching the page.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "shared/paths.h"
#include "app/doors.h"
#include "tracker/door.h"
#include "tracker/log_follow.h"
#include "tracker/tracker.h"
#include "test_support.h"
#include "tracking_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using tracker::Task;
using tracker::Tracker;

// The default ts of 100 lies 900 seconds before the fixture's clock of 1000, so a test that calls
// tick with this line must set `now` or pass its own ts. The empty bundle, panelId and owner stand
// for absent values.
json start_line(const std::string& id, const std::string& cmd, double ts = 100) {
    return {{"type", "start"}, {"id", id}, {"cmd", cmd}, {"src", "Terminal"}, {"dir", "proj"},
            {"tty", "/dev/ttys001"}, {"bundle", ""}, {"panelId", ""}, {"owner", ""}, {"ts", ts}};
}
// Keys in `extra` are written last and so override the defaults: {"tty", ""} blanks the terminal
// device and {"ts", 990} moves the line in time. There is no owner key unless a caller adds one.
json state_line(const std::string& id, const std::string& state, json extra = json::object()) {
    json l = {{"type", "state"}, {"id", id}, {"state", state}, {"src", "Terminal"}, {"tty", "/dev/ttys001"}, {"ts", 100}};
    for (auto& [k, v] : extra.items()) l[k] = v;
    return l;
}

// Copies the rows under the mutex, because in the application tests the tracker works on its own
// while the test looks. The copy is a snapshot, so call it again after each apply, tick or ingest.
std::vector<Task> rows(Tracker& t) {
    std::lock_guard lock(t.tasks_mutex);
    return t.tasks;
}

// Time and process liveness are plain members here, so ageing needs neither sleeps nor real
// processes. `living` starts empty: a row that carries a pid counts as dead at the next tick
// unless the test inserts that pid.
struct Clocked : ::testing::Test {
    Tracker t;
    double now = 1000;
    std::set<std::uint32_t> living;
    Clocked() {
        // The lambda reads the member at each call, so assigning `now` moves the tracker's time at
        // once. It captures `this`, so a tracker that borrows this clock must not outlive the
        // fixture.
        t.clock = [this] { return now; };
        t.alive = [this](std::uint32_t pid) { return living.count(pid) > 0; };
    }
};

// --- apply ------------------------------------------------------------------------

TEST_F(Clocked, ShellLabelsAreTrimmedAndCutAtFortyCharacters) {
    // Forty characters fit as they are; from forty-one on, the label is the first 39 plus an
    // ellipsis, forty again. The count is in characters, not bytes: 41 two-byte letters are 82
    // bytes, yet 39 of them are kept. Spaces are trimmed at the ends and left alone inside.
    struct Case {
        std::string cmd, label;
    } cases[] = {
        {"  git   status  ", "git   status"},
        {std::string(40, 'a'), std::string(40, 'a')},
        {std::string(41, 'a'), std::string(39, 'a') + "\xE2\x80\xA6"},
        {[] { std::string s; for (int i = 0; i < 41; ++i) s += "\xC3\xA9"; return s; }(),
         [] { std::string s; for (int i = 0; i < 39; ++i) s += "\xC3\xA9"; return s + "\xE2\x80\xA6"; }()},
    };
    for (const auto& c : cases) {
        // Clearing without the mutex is fine here because this fixture does not start the
        // tracker's polling; the test thread is the one user of the rows.
        t.tasks.clear();
        ASSERT_TRUE(tracker::apply(t, start_line("1.5", c.cmd)));
        EXPECT_EQ(rows(t).at(0).label, c.label);
    }
}

TEST_F(Clocked, StartRowsTakeTheirFieldsAndTheShellPid) {
    ASSERT_TRUE(tracker::apply(t, start_line("4242.1765.5", "make")));
    auto r = rows(t).at(0);
    EXPECT_EQ(r.kind, "shell");
    EXPECT_EQ(r.state, "working");
    EXPECT_EQ(r.source, "proj");
    EXPECT_EQ(r.term, "Terminal");
    EXPECT_EQ(r.tty, "/dev/ttys001");
    EXPECT_FALSE(r.bundle);  // "" is absent
    EXPECT_EQ(r.pid, 4242u);
    EXPECT_EQ(r.updated, 100);
    // The shell's pid is the part of the id before the first dot, or the whole id if there is
    // none. It must be plain digits, above 1 and at most 2147483647, so "+5.1", "0.2", "1.2" and
    // "2147483648.1" give no pid. The row is still added in each case, just without one.
    struct Case {
        const char* id;
        std::optional<std::uint32_t> pid;
    } cases[] = {{"tab-1.17", std::nullopt}, {"1.2", std::nullopt}, {"0.2", std::nullopt},
                 {"2147483648.1", std::nullopt}, {"2147483647.1", 2147483647u}, {"77", 77u}, {"+5.1", std::nullopt}};
    for (const auto& c : cases) {
        t.tasks.clear();
        tracker::apply(t, start_line(c.id, "x"));
        // at() throws if apply added no row, so a refused line fails the test even though the
        // result of apply is not checked.
        EXPECT_EQ(rows(t).at(0).pid, c.pid) << c.id;
    }
    // No dir: the terminal program names the source; no ts: the clock.
    t.tasks.clear();
    tracker::apply(t, json{{"type", "start"}, {"id", "9.1"}, {"src", "iTerm"}});
    EXPECT_EQ(rows(t).at(0).source, "iTerm");
    EXPECT_EQ(rows(t).at(0).updated, 1000);
    EXPECT_EQ(rows(t).at(0).label, "");
}

// An id may be on several rows, because each start line adds a row. An end line searches from the
// newest back and takes the first one still running: "second" finishes first, then the next end
// reaches "first".
TEST_F(Clocked, EndLinesFinishTheNewestRunningRow) {
    tracker::apply(t, start_line("5.1", "first"));
    tracker::apply(t, start_line("5.1", "second"));
    ASSERT_TRUE(tracker::apply(t, json{{"type", "end"}, {"id", "5.1"}, {"exit", 0}, {"dur", 2.5}, {"ts", 103}}));
    auto r = rows(t);
    EXPECT_EQ(r[0].state, "working");
    EXPECT_EQ(r[1].state, "done");
    EXPECT_EQ(r[1].exit, 0);
    EXPECT_EQ(r[1].dur, 2.5);
    EXPECT_EQ(r[1].updated, 103);
    EXPECT_EQ(r[1].label, "second");
    // This end has neither dur nor ts and is still accepted.
    ASSERT_TRUE(tracker::apply(t, json{{"type", "end"}, {"id", "5.1"}, {"exit", 0}}));
    EXPECT_EQ(rows(t)[0].state, "done");
    // Nothing running with that id any more.
    EXPECT_FALSE(tracker::apply(t, json{{"type", "end"}, {"id", "5.1"}, {"exit", 0}}));
    EXPECT_FALSE(tracker::apply(t, json{{"type", "end"}, {"id", "nope"}, {"exit", 0}}));

    // Just the integer 0 means success. A missing, fractional or text exit makes the row "fail"
    // with no code stored, and so does 18446744073709551615, which does not fit a signed 64-bit
    // code. A negative code such as -3 is kept.
    struct Case {
        json exit;
        const char* state;
        std::optional<std::int64_t> code;
    } cases[] = {{1, "fail", 1},          {1.5, "fail", std::nullopt},  {nullptr, "fail", std::nullopt},
                 {"0", "fail", std::nullopt}, {-3, "fail", -3},         {json(18446744073709551615ull), "fail", std::nullopt}};
    for (const auto& c : cases) {
        t.tasks.clear();
        tracker::apply(t, start_line("6.1", "x"));
        // A duration that is not a number is ignored without refusing the line, so the row ends
        // with no dur.
        json end = {{"type", "end"}, {"id", "6.1"}, {"dur", "slow"}};
        // A null case leaves the key out altogether, which tests an end line without an exit
        // rather than one with a JSON null.
        if (!c.exit.is_null()) end["exit"] = c.exit;
        ASSERT_TRUE(tracker::apply(t, end));
        EXPECT_EQ(rows(t)[0].state, c.state) << c.exit;
        EXPECT_EQ(rows(t)[0].exit, c.code) << c.exit;
        EXPECT_FALSE(rows(t)[0].dur);
    }
}

TEST_F(Clocked, StateLinesAreAcceptedOnlyWithATerminalIdentity) {
    struct Case {
        json extra;
        bool accepted;
    } cases[] = {
        {{{"src", "Terminal"}}, true},                                    // known host + tty
        {{{"src", "shell"}}, false},                                      // unknown host, no bundle
        {{{"src", "shell"}, {"bundle", "com.x.y"}}, true},                // bundle + tty
        {{{"src", "shell"}, {"tty", ""}, {"panelId", "tab-1"}}, true},    // a panel session
        {{{"src", "Terminal"}, {"tty", ""}}, false},                      // no tty
        {{{"src", "iTerm.app"}}, true},                                   // alias
    };
    for (const auto& c : cases) {
        // The clear is essential: every case uses the same id, and a known id is accepted whatever
        // its terminal fields say, so one accepted case would let the later ones through.
        t.tasks.clear();
        EXPECT_EQ(tracker::apply(t, state_line("claude-a", "working", c.extra)), c.accepted) << c.extra;
    }
    // Once known, any line of that id is taken.
    t.tasks.clear();
    ASSERT_TRUE(tracker::apply(t, state_line("claude-a", "working")));
    // As the first line of its id this one would be refused, having an unknown host and no tty or
    // bundle. It passes because the row exists.
    EXPECT_TRUE(tracker::apply(t, json{{"type", "state"}, {"id", "claude-a"}, {"state", "idle"}, {"src", "shell"}}));
    EXPECT_EQ(rows(t).at(0).state, "idle");
    EXPECT_EQ(rows(t).at(0).term, "shell");
    EXPECT_EQ(rows(t).at(0).tty, "/dev/ttys001");  // absent values keep the old one
    // The refusals hold even for a known id: a state line without a state, one without an id, an
    // unknown type, and a value that is not an object. apply returns false and does not throw.
    EXPECT_FALSE(tracker::apply(t, json{{"type", "state"}, {"id", "claude-a"}}));
    EXPECT_FALSE(tracker::apply(t, json{{"type", "state"}, {"state", "idle"}}));
    EXPECT_FALSE(tracker::apply(t, json{{"type", "other"}, {"id", "claude-a"}}));
    EXPECT_FALSE(tracker::apply(t, json::array()));
}

// For agents the row's label comes from the id's prefix, "codex-" or "claude-", while the line's
// own label goes into `detail`. A detail that starts with a blocking tool turns "working" into
// "waiting", since the agent is then waiting for the user.
TEST_F(Clocked, AgentRowsFollowTheirHooks) {
    ASSERT_TRUE(tracker::apply(t, state_line("codex-1", "working", {{"label", "Bash: ls"}, {"pid", 4242}})));
    ASSERT_TRUE(tracker::apply(t, state_line("claude-1", "working", {{"label", "AskUserQuestion: which one?"}})));
    auto r = rows(t);
    EXPECT_EQ(r[0].label, "Codex");
    EXPECT_EQ(r[0].kind, "agent");
    EXPECT_EQ(r[0].state, "working");
    EXPECT_EQ(r[0].detail, "Bash: ls");
    EXPECT_EQ(r[0].pid, 4242u);
    EXPECT_EQ(r[1].label, "Claude Code");
    EXPECT_EQ(r[1].state, "waiting");
    // A later line without label clears the detail; the pid stays unless given.
    ASSERT_TRUE(tracker::apply(t, state_line("codex-1", "idle", {{"pid", 1}, {"dir", "repo"}})));
    r = rows(t);
    EXPECT_FALSE(r[0].detail);
    EXPECT_EQ(r[0].pid, 4242u);
    EXPECT_EQ(r[0].source, "repo");
    EXPECT_EQ(r[0].label, "Codex");
    // Each of these is outside the accepted form, an integer from 2 to 2147483647. The line still
    // makes a row, but one without a pid, which is then aged by time alone.
    for (json pid : {json(1), json(-5), json(0), json(2147483648ll), json(2.5), json("77")}) {
        t.tasks.clear();
        tracker::apply(t, state_line("claude-p", "working", {{"pid", pid}}));
        EXPECT_FALSE(rows(t).at(0).pid) << pid;
    }
    // Surrounding spaces are ignored, but the tool must come first: the name as an argument of
    // another tool does not block.
    EXPECT_TRUE(tracker::is_blocking_tool(" ExitPlanMode "));
    EXPECT_TRUE(tracker::is_blocking_tool("AskUserQuestion"));
    EXPECT_FALSE(tracker::is_blocking_tool("Bash: AskUserQuestion"));
}

// Thirty is the cap and the oldest row makes way: after c0 to c30 have been applied, c0 is gone
// and c1 is at the front.
TEST_F(Clocked, ThirtyOneRowsKeepTheNewestThirty) {
    for (int i = 0; i < 31; ++i) tracker::apply(t, start_line("1." + std::to_string(i), "c" + std::to_string(i)));
    auto r = rows(t);
    ASSERT_EQ(r.size(), 30u);
    EXPECT_EQ(r.front().label, "c1");
    EXPECT_EQ(r.back().label, "c30");
}

// The payload is compared as text, so key order and number form are part of the contract. Absent
// values are written as null rather than left out, exit stays an integer, and dur and updated are
// doubles, so 2 comes out as 2.0.
TEST_F(Clocked, TasksPayloadHasTheDeclaredKeyOrder) {
    tracker::apply(t, start_line("7.1", "ls", 12));
    tracker::apply(t, json{{"type", "end"}, {"id", "7.1"}, {"exit", 0}, {"dur", 2}, {"ts", 14}});
    EXPECT_EQ(tracker::tasks_json(t),
              R"([{"id":"7.1","kind":"shell","state":"done","label":"ls","detail":null,"source":"proj","term":"Terminal",)"
              R"("tty":"/dev/ttys001","bundle":null,"panelId":null,"owner":null,"exit":0,"dur":2.0,"updated":14.0}])");
    // Without rows the page gets an empty array, not null.
    EXPECT_EQ(tracker::tasks_json(*std::make_unique<Tracker>()), "[]");
}

// --- tick ---------------------------------------------------------------------------

TEST_F(Clocked, AgeingAndRetention) {
    // Ages count from the line's ts of 100. A "working" agent with no detail turns idle after
    // about 90 seconds, but a running tool keeps it working. A dead pid removes a row that is
    // still working at once. Without a pid, a waiting, compacting or running row lasts about 1200
    // seconds and an idle one under 6. A live pid keeps an idle row however old, but not a "done"
    // one, which leaves after about 6 seconds in either case.
    struct Case {
        json line;
        double age;
        bool alive;
        bool kept;
        const char* state_after;
    } cases[] = {
        {state_line("claude-w", "working", {{"pid", 4242}}), 91, true, true, "idle"},
        {state_line("claude-w", "working"), 89, false, true, "working"},
        {state_line("claude-w", "working", {{"label", "Bash: make"}}), 91, false, true, "working"},
        {state_line("claude-w", "working", {{"pid", 4242}, {"label", "Bash: make"}}), 5000, true, true, "working"},
        {state_line("claude-w", "working", {{"pid", 4242}}), 1, false, false, nullptr},
        {state_line("claude-w", "waiting"), 1199, false, true, "waiting"},
        {state_line("claude-w", "compacting"), 1201, false, false, nullptr},
        {state_line("claude-w", "idle"), 5.9, false, true, "idle"},
        {state_line("claude-w", "idle"), 6, false, false, nullptr},
        {state_line("claude-w", "idle", {{"pid", 4242}}), 99999, true, true, "idle"},
        {state_line("claude-w", "done", {{"pid", 4242}}), 6.5, true, false, nullptr},
        {state_line("claude-w", "done"), 5, false, true, "done"},
        {start_line("4242.1", "sleep 600"), 600, true, true, "working"},
        {start_line("4242.1", "sleep 600"), 1, false, false, nullptr},
        {start_line("tab-1.1", "sleep 600"), 1199, false, true, "working"},
    };
    for (const auto& c : cases) {
        t.tasks.clear();
        living.clear();
        // 4242 is the pid in the agent lines and also the number before the dot in "4242.1", so
        // one entry serves both kinds of row.
        if (c.alive) living.insert(4242);
        ASSERT_TRUE(tracker::apply(t, c.line));
        now = 100 + c.age;
        tracker::tick(t);
        auto r = rows(t);
        ASSERT_EQ(r.size(), c.kept ? 1u : 0u) << c.line << " age " << c.age;
        if (c.kept) {
            EXPECT_EQ(r[0].state, c.state_after) << c.line;
            // Ageing to idle leaves `updated` at the time of the last line. Retention is measured
            // from that time, so the change of state gives the row no extra life.
            EXPECT_EQ(r[0].updated, 100);
        }
    }
}

TEST_F(Clocked, AnIdledRowLeavesSixSecondsAfterItsLastLine) {
    tracker::apply(t, state_line("claude-w", "working"));
    now = 100 + 91;
    // tick returns whether the rows changed, which is why the second call, with nothing left to
    // age or remove, is false.
    EXPECT_TRUE(tracker::tick(t));
    // It aged to idle but its line is 91 s old: the same tick keeps nothing.
    EXPECT_TRUE(rows(t).empty());
    EXPECT_FALSE(tracker::tick(t));
}

// A panel shell runs `exit 3`: the hook reports the command's start and the
// shell is gone before any end. The session's exit closes the rows it left
// running, of this program's session only.
TEST_F(Clocked, RowsOfAnExitedPanelSessionEndWithIt) {
    // The owner field holds the pid of the program whose panel ran the shell. Panel ids such as
    // "panel-1" can repeat between programs, so the owner is what tells two sessions of that name
    // apart.
    const std::string self = std::to_string(::getpid());
    auto panel_start = [&](const std::string& id, const std::string& panel, const std::string& owner) {
        json l = start_line(id, "exit 3", 990);
        l["panelId"] = panel;
        l["owner"] = owner;
        return l;
    };
    // These ids begin with "panel-", not digits, so the rows have no pid and their fate here
    // depends on the session's exit and on age.
    ASSERT_TRUE(tracker::apply(t, panel_start("panel-1.1", "panel-1", self)));
    ASSERT_TRUE(tracker::apply(t, panel_start("panel-1.2", "panel-1", "1")));  // another program's panel-1
    ASSERT_TRUE(tracker::apply(t, panel_start("panel-2.1", "panel-2", self)));
    // This row names the panel but has no owner. It is closed with the session all the same, and
    // "waiting" counts as still running.
    ASSERT_TRUE(tracker::apply(t, state_line("claude-a", "waiting", {{"panelId", "panel-1"}, {"ts", 990}})));
    ASSERT_TRUE(tracker::apply(t, panel_start("panel-1.0", "panel-1", self)));
    ASSERT_TRUE(tracker::apply(t, json{{"type", "end"}, {"id", "panel-1.0"}, {"exit", 0}, {"dur", 1.5}, {"ts", 991}}));
    EXPECT_FALSE(tracker::close_ended(t));  // nothing ended yet

    // Ending a session takes two steps: this call hands over the exit, and close_ended applies it
    // to the rows and reports whether any changed.
    tracker::end_panel_session(t, "panel-1", 3);
    EXPECT_TRUE(tracker::close_ended(t));
    // Closed rows take the exit code and the clock's 1000 as `updated`. The row that had already
    // ended keeps its own exit 0 and 991, so a session's exit does not overwrite a command's real
    // result.
    struct Want {
        std::string id, state;
        std::optional<std::int64_t> exit;
        double updated;
    } want[] = {
        {"panel-1.1", "fail", 3, 1000},
        {"panel-1.2", "working", std::nullopt, 990},
        {"panel-2.1", "working", std::nullopt, 990},
        {"claude-a", "fail", 3, 1000},
        {"panel-1.0", "done", 0, 991},
    };
    const auto r = rows(t);
    ASSERT_EQ(r.size(), std::size(want));
    for (std::size_t i = 0; i < r.size(); ++i) {
        SCOPED_TRACE(want[i].id);
        EXPECT_EQ(r[i].id, want[i].id);
        EXPECT_EQ(r[i].state, want[i].state);
        EXPECT_EQ(r[i].exit, want[i].exit);
        EXPECT_EQ(r[i].updated, want[i].updated);
    }
    // Ended rows leave as finished rows do.
    now += tracker::kKeepFinished + 1;
    EXPECT_TRUE(tracker::tick(t));
    EXPECT_EQ(rows(t).size(), 2u);

    // An exit without a code (a signal) is a plain end; once taken, an exit
    // is not applied again.
    tracker::end_panel_session(t, "panel-2", std::nullopt);
    EXPECT_TRUE(tracker::close_ended(t));
    // back() is panel-2.1, the later of the two rows left.
    EXPECT_EQ(rows(t).back().state, "done");
    EXPECT_FALSE(tracker::close_ended(t));
}

// The shell of a panel session dies a moment before its exit reaches the
// tracker through the bridge: a tick in between keeps this program's running
// row (for a short while) so the exit can still close it with its code; a
// row of another program's session, or of no session, leaves at once.
TEST_F(Clocked, APanelRowWhoseShellDiedWaitsForTheSessionsExit) {
    const std::string self = std::to_string(::getpid());
    auto with = [&](const std::string& id, const std::string& panel, const std::string& owner) {
        json l = start_line(id, "exit 3", 999);
        l["panelId"] = panel;
        l["owner"] = owner;
        return l;
    };
    // The three rows share the dead shell 4242 and differ in panel and owner alone, so the tick
    // below separates them by those fields.
    ASSERT_TRUE(tracker::apply(t, with("4242.1", "panel-1", self)));
    ASSERT_TRUE(tracker::apply(t, with("4242.2", "panel-1", "1")));
    ASSERT_TRUE(tracker::apply(t, with("4242.3", "", "")));
    ASSERT_EQ(rows(t).size(), 3u);
    ASSERT_TRUE(rows(t)[0].pid.has_value());

    EXPECT_TRUE(tracker::tick(t));  // the shell, 4242, is not alive
    ASSERT_EQ(rows(t).size(), 1u);
    EXPECT_EQ(rows(t)[0].id, "4242.1");

    // One second is still within the wait for the exit, and the closed row gets code 3 just as if
    // the exit had come before the tick.
    now += 1;
    tracker::end_panel_session(t, "panel-1", 3);
    EXPECT_TRUE(tracker::close_ended(t));
    EXPECT_EQ(rows(t)[0].state, "fail");
    EXPECT_EQ(rows(t)[0].exit, 3);

    // Without an exit the row goes once the wait is over.
    ASSERT_TRUE(tracker::apply(t, with("4242.4", "panel-2", self)));
    // False means nothing changed: the new row's shell is dead as well, but it belongs to this
    // program's panel and its wait has not run out.
    EXPECT_FALSE(tracker::tick(t));
    now += tracker::kAwaitSessionExit + 1;
    EXPECT_TRUE(tracker::tick(t));
    for (const auto& r : rows(t)) EXPECT_NE(r.id, "4242.4");
}

// Uses the tracker's built-in liveness check and clock against a real child process, where the
// other tick tests use the fixture's fakes.
TEST(TrackerLiveness, ARowLeavesWithinOneTickOfItsProcessEnding) {
    Tracker t;
    pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    // A failed fork gives -1, and kill with -1 would signal every process the user may signal, so
    // the test must stop here. A pid of 1 would not be stored on the row either.
    ASSERT_GT(child, 1);
    // The ts of 100 is decades old by a real clock. The idle row survives the next tick because
    // its process is alive, which makes the child's end the one thing that can remove it.
    tracker::apply(t, state_line("claude-live", "idle", {{"pid", child}}));
    EXPECT_FALSE(tracker::tick(t));
    EXPECT_EQ(rows(t).size(), 1u);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The child has to be collected with waitpid before this tick: a killed child that nobody has
    // waited for remains in the process table and can still be found by its pid.
    EXPECT_TRUE(tracker::tick(t));
    EXPECT_TRUE(rows(t).empty());
}

// --- Files: replay, ingest, compaction ---------------------------------------------

std::string line_text(const json& j) { return j.dump() + "\n"; }

// Member order matters: `home` must come before `log`, because events_path() is evaluated while
// the members are initialised and has to see the temporary HOME. The tracker belongs to the base
// class and is built before either, so the constructor gives it the path.
struct LogFile : Clocked {
    test::TempHome home;
    fs::path log = shared::events_path();
    LogFile() {
        fs::create_directories(log.parent_path());
        t.log = log;
    }
    // Opens the log by path each time, so after a rename the bytes go into the new file. O_APPEND
    // puts them at the current end even if the file was truncated. The bytes go in as given, so a
    // caller can write half a line.
    void append(const std::string& bytes) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
    std::vector<std::string> labels() {
        std::vector<std::string> out;
        for (auto& r : rows(t)) out.push_back(r.label);
        return out;
    }
};

// Filler that is not JSON: skipped line by line.
std::string filler(std::size_t bytes) {
    // The result is exactly `bytes` long: lines of 100 bytes, then a shorter one if needed.
    // filler(250) gives two full lines and one of 49 letters plus its newline. Callers subtract
    // sizes to get the argument, and it is unsigned, so the difference must not go below zero.
    std::string s;
    while (s.size() + 100 <= bytes) s += std::string(99, 'f') + "\n";
    if (s.size() < bytes) s += std::string(bytes - s.size() - 1, 'f') + "\n";
    return s;
}

TEST_F(LogFile, StartCreatesAMissingLogPrivately) {
    // The fixture has already made the directory, so it is removed to have replay create both the
    // directory (0700) and the log (0600).
    fs::remove_all(log.parent_path());
    EXPECT_TRUE(tracker::replay(t));
    EXPECT_TRUE(fs::exists(log));
    EXPECT_EQ(fs::status(log).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(log.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(LogFile, ReplayReadsTheLastQuarterMebibyteFromALineBoundary) {
    // 300,000 bytes: the replay reads from byte 37,856; the line that spans
    // that byte is dropped, the next one is the first applied.
    const std::string spanning = line_text(start_line("1.1", "spanning"));
    const std::string first = line_text(start_line("1.2", "first"));
    const std::string before = line_text(start_line("1.0", "before"));
    // This filler ends at byte 37,846, so the spanning line begins ten bytes before the point
    // where reading starts and ends after it. The "before" row lies wholly in the part that is not
    // read.
    std::string head = before + filler(37856 - 10 - before.size());
    std::string body = head + spanning + first;
    std::string rest = line_text(start_line("1.3", "last"));
    // Pads the body so that the last line ends at byte 300,000 exactly; 300,000 minus 262,144 is
    // the 37,856 used above.
    body += filler(300000 - body.size() - rest.size()) + rest;
    ASSERT_EQ(body.size(), 300000u);
    append(body);
    ASSERT_TRUE(tracker::replay(t));
    EXPECT_EQ(labels(), (std::vector<std::string>{"first", "last"}));
    // The offset is a position in the file, not a count of bytes read, so it is the full size
    // although the first 37,856 bytes were skipped.
    EXPECT_EQ(t.read_offset, 300000u);

    // Exactly 262,144 bytes: replayed whole, first line included.
    Tracker whole;
    whole.log = home.path() / "whole.jsonl";
    std::string all = line_text(start_line("2.1", "one"));
    std::string tail = line_text(start_line("2.2", "two"));
    // At this size reading starts at byte 0, where there is no cut line to drop. A reader that
    // dropped the first line regardless would lose "one".
    all += filler(262144 - all.size() - tail.size()) + tail;
    test::write_text(whole.log, all);
    ASSERT_TRUE(tracker::replay(whole));
    EXPECT_EQ(rows(whole).size(), 2u);
}

// A line with one byte that is not UTF-8 (a command typed in Latin-1) is
// shown with that byte replaced, not dropped whole.
TEST_F(LogFile, ReplaySkipsBadLinesOneByOneAndKeepsAPartialLine) {
    const std::string partial = line_text(start_line("3.3", "partial"));
    // The bad line is written by hand because json's dump() throws on bytes that are not UTF-8.
    // The last 20 bytes are the start of a line without its newline, which replay has to hold
    // back.
    append(line_text(start_line("3.1", "good")) + "{\"type\":\"start\",\"id\":\"3.9\",\"cmd\":\"bad \xFF byte\"}\n" +
           "not json\n\n" + line_text(start_line("3.2", "also good")) + partial.substr(0, 20));
    ASSERT_TRUE(tracker::replay(t));
    EXPECT_EQ(labels(), (std::vector<std::string>{"good", "bad \xEF\xBF\xBD byte", "also good"}));
    // The first bytes complete the held line, which becomes one row after those already shown. The
    // second line ends in a stray Latin-1 byte, so ingest is checked for the same replacement as
    // replay.
    append(partial.substr(20) + "{\"type\":\"start\",\"id\":\"3.8\",\"cmd\":\"caf\xE9\"}\n");
    EXPECT_TRUE(tracker::ingest(t));
    EXPECT_EQ(labels(), (std::vector<std::string>{"good", "bad \xEF\xBF\xBD byte", "also good", "partial",
                                                  "caf\xEF\xBF\xBD"}));
    EXPECT_FALSE(tracker::ingest(t));
    EXPECT_EQ(labels().size(), 5u);
}

TEST_F(LogFile, LinesSplitAcrossPollsApplyOnce) {
    ASSERT_TRUE(tracker::replay(t));
    const std::string line = line_text(start_line("4.1", "split"));
    // Feeds the line in pieces of seven bytes and stops one short of its end, so the JSON is
    // complete before the newline arrives. ingest still returns false: the newline, not valid
    // JSON, ends a line.
    for (std::size_t i = 0; i + 1 < line.size(); i += 7) {
        append(line.substr(i, std::min<std::size_t>(7, line.size() - 1 - i)));
        EXPECT_FALSE(tracker::ingest(t));
    }
    append("\n");
    EXPECT_TRUE(tracker::ingest(t));
    EXPECT_EQ(labels(), std::vector<std::string>{"split"});
    // Nothing may be left over once the newline has come; bytes remaining in `carry` would be put
    // in front of the next line.
    EXPECT_TRUE(t.carry.empty());
    EXPECT_EQ(t.read_offset, fs::file_size(log));
}

TEST_F(LogFile, TruncatedOrReplacedLogsAreReadFromTheirStart) {
    // Ends in an unfinished line, so the tracker holds `{"partial` when the file is truncated.
    // Those bytes must go with the old content; joined to the next line they would spoil "after
    // truncation".
    append(line_text(start_line("5.1", "one")) + "{\"partial");
    ASSERT_TRUE(tracker::replay(t));
    fs::resize_file(log, 0);
    // Noticing the truncation resets the offset to 0 but changes no row, so the result is false
    // and the rows already shown stay.
    EXPECT_FALSE(tracker::ingest(t));
    EXPECT_EQ(t.read_offset, 0u);
    append(line_text(start_line("5.2", "after truncation")));
    EXPECT_TRUE(tracker::ingest(t));
    EXPECT_EQ(labels().back(), "after truncation");

    // Another file renamed over the log, longer than what was read.
    const fs::path other = home.path() / "other.jsonl";
    // The filler makes the new file longer than the old read position, so its size does not give
    // the replacement away. Reading on from the old offset would miss "replaced one".
    test::write_text(other, line_text(start_line("5.3", "replaced one")) + filler(4000) +
                                line_text(start_line("5.4", "replaced two")));
    fs::rename(other, log);
    EXPECT_TRUE(tracker::ingest(t));
    EXPECT_EQ(labels(), (std::vector<std::string>{"one", "after truncation", "replaced one", "replaced two"}));
}

// A log replaced by another file that holds what was read already (another
// program's compaction, an editor's or `sed -i`'s copy) is followed from the
// last line applied: nothing twice, nothing appended meanwhile lost.
TEST_F(LogFile, AReplacedLogNeverAppliesALineTwice) {
    const std::string read = line_text(start_line("7.1", "cmd1")) + line_text(start_line("7.2", "cmd2")) +
                             line_text(start_line("7.3", "cmd3"));
    const std::string partial = line_text(start_line("7.4", "cmd4"));
    // Leaves 25 bytes of cmd4 unapplied, so the replacements below are met with both applied lines
    // and a held fragment in play.
    append(read + partial.substr(0, 25));
    ASSERT_TRUE(tracker::replay(t));
    ASSERT_EQ(labels(), (std::vector<std::string>{"cmd1", "cmd2", "cmd3"}));

    // A copy of itself: nothing new.
    const fs::path copy = home.path() / "copy.jsonl";
    test::write_text(copy, test::read_file(log));
    fs::rename(copy, log);
    EXPECT_FALSE(tracker::ingest(t));
    EXPECT_EQ(labels(), (std::vector<std::string>{"cmd1", "cmd2", "cmd3"}));

    // A copy of its tail that the partial line and a new line were added to.
    test::write_text(copy, read.substr(read.find("\n") + 1) + partial + line_text(start_line("7.5", "cmd5")));
    fs::rename(copy, log);
    EXPECT_TRUE(tracker::ingest(t));
    EXPECT_EQ(labels(), (std::vector<std::string>{"cmd1", "cmd2", "cmd3", "cmd4", "cmd5"}));
    EXPECT_EQ(t.read_offset, fs::file_size(log));
}

TEST_F(LogFile, AnotherProgramsCompactionIsFollowedWithoutDoubles) {
    // The filler takes the log over 4 MiB (4,194,304 bytes), without which compact would leave it
    // alone.
    append(filler(4300000) + line_text(start_line("8.1", "cmd1")) + line_text(start_line("8.2", "cmd2")) +
           line_text(start_line("8.3", "cmd3")));
    ASSERT_TRUE(tracker::replay(t));
    Tracker other;  // the second program on the same HOME
    other.log = log;
    ASSERT_TRUE(tracker::replay(other));
    // cmd4 is in the log before the other tracker compacts and cmd5 comes after. `t` has read
    // neither, so it must pick up one line carried over by the cut and one appended to the new
    // file.
    append(line_text(start_line("8.4", "cmd4")));
    tracker::compact(other);
    ASSERT_LT(fs::file_size(log), tracker::kCompactAbove);
    append(line_text(start_line("8.5", "cmd5")));
    EXPECT_TRUE(tracker::ingest(t));
    EXPECT_EQ(labels(), (std::vector<std::string>{"cmd1", "cmd2", "cmd3", "cmd4", "cmd5"}));
    EXPECT_FALSE(tracker::ingest(t));
}

// Truncated, then written past the old read position before the next poll:
// the size alone does not tell, the bytes before the position do.
TEST_F(LogFile, ALogRewrittenPastTheOldPositionIsReadFromItsStart) {
    // Old and new lines are equally long ("old0" and "new0", ids "1.0" and "2.0"), so the old
    // position falls exactly on a line boundary of the new content. Reading on from there would
    // look normal and silently skip the first 1, 2 or 5 new lines.
    for (int before : {1, 2, 5}) {
        Tracker fresh;
        fresh.clock = t.clock;
        fresh.log = log;
        test::write_text(log, "");
        for (int i = 0; i < before; ++i) append(line_text(start_line("1." + std::to_string(i), "old" + std::to_string(i))));
        ASSERT_TRUE(tracker::replay(fresh));
        fs::resize_file(log, 0);
        std::vector<std::string> expected;
        for (int i = 0; i < before; ++i) expected.push_back("old" + std::to_string(i));
        // With five old rows these 25 make thirty, the most the tracker keeps, so the expected
        // list can name every row.
        for (int i = 0; i < 25; ++i) {
            append(line_text(start_line("2." + std::to_string(i), "new" + std::to_string(i))));
            expected.push_back("new" + std::to_string(i));
        }
        ASSERT_GT(fs::file_size(log), fresh.read_offset);
        EXPECT_TRUE(tracker::ingest(fresh));
        std::vector<std::string> got;
        for (auto& r : rows(fresh)) got.push_back(r.label);
        EXPECT_EQ(got, expected) << before;
    }
}

TEST_F(LogFile, ALogOverFourMebibytesIsCutAtALineBoundary) {
    // 4,000,000 bytes of filler, one line and 999,800 more bytes exceed the 4 MiB limit. Both
    // fillers are whole lines of 100 bytes, which the check of the first line below relies on.
    append(filler(4000000) + line_text(start_line("6.0", "kept")) + filler(1000000 - 200));
    ASSERT_TRUE(tracker::replay(t));
    const auto before = fs::file_size(log);
    ASSERT_GT(before, tracker::kCompactAbove);
    tracker::compact(t);
    const std::string text = test::read_file(log);
    EXPECT_LE(text.size(), tracker::kCompactKeep);
    EXPECT_EQ(text.front(), 'f');
    // The 'f' alone would also match a cut in the middle of a filler line. A full 99 letters
    // before the first newline show that the kept part starts at the beginning of a line.
    EXPECT_EQ(text.substr(0, 100), std::string(99, 'f') + "\n");
    // The compacting tracker moves its own position to the end of the shorter file; with the old
    // offset it would take the next append for a truncated or replaced log.
    EXPECT_EQ(t.read_offset, text.size());
    EXPECT_EQ(fs::status(log).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::exists(log.parent_path() / "events.jsonl.tmp"));
    append(line_text(start_line("6.1", "after the cut")));
    EXPECT_TRUE(tracker::ingest(t));
    EXPECT_EQ(labels().back(), "after the cut");
}

TEST_F(LogFile, CompactionLosesNoLineAppendedMeanwhileAndAppliesEachOnce) {
    append(filler(4400000));
    ASSERT_TRUE(tracker::replay(t));
    constexpr int kLines = 3000;
    std::atomic<bool> go{false};
    std::thread writer([&] {
        while (!go) std::this_thread::yield();
        // The log is opened anew for every line, as separate hook processes would do. A writer may
        // thus open the old file just before the cut replaces it and write its line there
        // afterwards, which is the case compaction has to recover.
        for (int i = 0; i < kLines; ++i) {
            const std::string l = line_text(start_line("9." + std::to_string(i), "w" + std::to_string(i)));
            const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND);
            if (fd >= 0) {
                [[maybe_unused]] auto n = ::write(fd, l.data(), l.size());
                ::close(fd);
            }
        }
    });
    go = true;
    bool compacted = false;
    // Repeats until the log is smaller than before the call. The writer can make the file grow but
    // not shrink, so a smaller size means that the cut was made.
    while (!compacted) {
        tracker::ingest(t);
        const auto size = fs::file_size(log);
        tracker::compact(t);
        compacted = fs::file_size(log) < size;
    }
    writer.join();
    // Late writers into the replaced file are moved over, then everything read.
    tracker::compact(t);
    tracker::ingest(t);

    std::map<std::string, int> seen;
    for (auto& l : test::read_lines(log))
        if (l.starts_with("{")) ++seen[json::parse(l)["cmd"].get<std::string>()];
    // Every line written after the cut began is in the new log exactly once
    // (lines written before it may have been cut with the old part).
    int first = kLines;
    // Finds the lowest numbered line that survived. From there on the numbers must have no gap: a
    // missing one would be a line lost during the cut, not one removed with the old part.
    for (int i = 0; i < kLines; ++i)
        if (seen.count("w" + std::to_string(i))) first = std::min(first, i);
    for (int i = first; i < kLines; ++i) EXPECT_EQ(seen["w" + std::to_string(i)], 1) << i;
    for (auto& [cmd, n] : seen) EXPECT_EQ(n, 1) << cmd;
    // Each applied once, in file order (lines a late writer put into the
    // replaced file come after the others): the rows are the last thirty.
    std::vector<std::string> last30;
    for (auto& line : test::read_lines(log))
        if (line.starts_with("{")) last30.push_back(json::parse(line)["cmd"]);
    last30.erase(last30.begin(), last30.end() - 30);
    // Names like "w2999" are short enough to be labels uncut, so rows and log can be compared
    // directly.
    EXPECT_EQ(labels(), last30);
    EXPECT_EQ(t.read_offset, fs::file_size(log));
    EXPECT_TRUE(t.carry.empty());
}

TEST_F(LogFile, AnotherProgramCompactingMeansWeDoNot) {
    append(filler(4300000));
    ASSERT_TRUE(tracker::replay(t));
    const int fd = ::open((log.string() + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
    // flock belongs to the open file, not to the process, so this lock also shuts out compact in
    // the same process, as another program's would. compact must give up rather than wait; waiting
    // would hang here, since the lock is released by the close after the check.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    tracker::compact(t);
    EXPECT_EQ(fs::file_size(log), 4300000u);
    ::close(fd);
    tracker::compact(t);
    EXPECT_LT(fs::file_size(log), 4300000u);
}

// --- On the application ---------------------------------------------------------------

TEST(TrackerApp, StartReplaysSendsTheRowsAndFollowsTheLog) {
    test::TempHome home;
    test::FakeApp f;
    fs::create_directories(shared::data_dir());
    test::write_text(shared::events_path(), line_text(state_line("claude-old", "idle", {{"panelId", "tab-1"}})));
    // Declared after the home and the fake application, so it is destroyed before the shell it was
    // given.
    tracker::Tracking tracking{f.shell, app::tracker_links(f.app)};
    tracker::start(f.app.registrar, tracking);
    auto tasks = f.shell.emitted_named("tasks");
    // The rows are sent before start returns, so no waiting is needed. The idle row is very old by
    // a real clock and is still in this first payload.
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_NE(tasks[0].payload.find("claude-old"), std::string::npos);

    // A reloaded page gets the rows again.
    f.shell.fire_page_event(test::main_caller(), "ui-ready", "null");
    EXPECT_EQ(f.shell.emitted_named("tasks").size(), 2u);

    const int fd = ::open(shared::events_path().c_str(), O_WRONLY | O_APPEND);
    // A ts of 1e10 is far in the future as Unix time, so the row does not age out while the test
    // waits for it.
    const std::string l = line_text(state_line("claude-new", "working", {{"panelId", "tab-2"}, {"ts", 1e10}}));
    ASSERT_EQ(::write(fd, l.data(), l.size()), static_cast<ssize_t>(l.size()));
    ::close(fd);
    // The append is read by the tracker's own polling rather than by this thread, so the payload
    // can arrive at any later moment.
    ASSERT_TRUE(test::wait_until([&] {
        for (auto& e : f.shell.emitted_named("tasks"))
            if (e.payload.find("claude-new") != std::string::npos) return true;
        return false;
    }));
    // focus_target gives the terminal to bring forward for a row and is empty for an unknown id.
    EXPECT_EQ(tracking.tracker.focus_target("claude-new")->tty, "/dev/ttys001");
    EXPECT_FALSE(tracking.tracker.focus_target("claude-none"));
}

// The terminal sessions' "pty-exit" reaches the tracker: the row of the
// command the shell ran as it exited is closed and the rows go to the page,
// with the fallback poll an hour away.
TEST(TrackerApp, APanelSessionsExitClosesItsRowsAndSendsThem) {
    test::TempHome home;
    test::FakeApp f;
    fs::create_directories(shared::data_dir());
    json l = start_line("panel-1.5", "exit 3", 1e10);
    l["panelId"] = "panel-1";
    l["owner"] = std::to_string(::getpid());
    test::write_text(shared::events_path(), line_text(l));
    auto& tracking = tracker::attach(f.app.registrar, app::tracker_links(f.app));
    tracking.tracker.poll_with_rows = tracking.tracker.poll_without_rows = std::chrono::hours(1);
    // attach has already replayed the log when it returns, so the row is there without waiting.
    ASSERT_EQ(rows(tracking.tracker).at(0).state, "working");

    // None of these may end the session: null, no id, an empty id, a code given as text, and
    // broken JSON. If the text code were taken as an exit without a code, the row would finish as
    // "done" and the "fail" awaited below would not come.
    for (const char* bad : {"null", R"({"code":3})", R"({"id":"","code":3})", R"({"id":"panel-1","code":"3"})", "{"})
        f.shell.fire_page_event(test::main_caller(), "pty-exit", bad);
    f.shell.fire_page_event(test::main_caller(), "pty-exit", R"({"id":"panel-1","code":3})");
    EXPECT_TRUE(test::wait_until([&] {
        const auto tasks = f.shell.emitted_named("tasks");
        return !tasks.empty() && tasks.back().payload.find(R"("state":"fail")") != std::string::npos;
    }));
    const auto r = rows(tracking.tracker);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].exit, 3);
    tracker::stop(tracking.tracker);
}

// A hook's line wakes the tracker at once: with the fallback poll an hour
// away, the rows still follow an append and a log replaced by rename (as a
// compaction by another running program replaces it).
TEST(TrackerApp, TheLogsWatchWakesThePollOnAppendsAndOnAReplacedLog) {
    test::TempHome home;
    test::FakeApp f;
    fs::create_directories(shared::data_dir());
    test::write_text(shared::events_path(), "");
    tracker::Tracking tracking{f.shell, app::tracker_links(f.app)};
    // Set before start so that the first wait already uses the hour; what wakes the tracker during
    // the test is then the watch on the log.
    tracking.tracker.poll_with_rows = tracking.tracker.poll_without_rows = std::chrono::hours(1);
    tracker::start(f.app.registrar, tracking);
    const auto shown = [&](const std::string& id) {
        // Looks at the latest payload alone, since that is what the page would be showing, and
        // retries because the tracker sends at its own pace.
        return test::wait_until([&] {
            const auto tasks = f.shell.emitted_named("tasks");
            return !tasks.empty() && tasks.back().payload.find(id) != std::string::npos;
        });
    };

    const int fd = ::open(shared::events_path().c_str(), O_WRONLY | O_APPEND);
    const std::string l = line_text(state_line("claude-appended", "working", {{"panelId", "tab-1"}, {"ts", 1e10}}));
    ASSERT_EQ(::write(fd, l.data(), l.size()), static_cast<ssize_t>(l.size()));
    ::close(fd);
    EXPECT_TRUE(shown("claude-appended"));

    // The temporary file is in the log's own directory, so the rename stays on one file system and
    // replaces the log in a single step.
    const fs::path tmp = shared::events_path().string() + ".tmp";
    test::write_text(tmp, line_text(state_line("claude-replaced", "waiting", {{"panelId", "tab-2"}, {"ts", 1e10}})));
    fs::rename(tmp, shared::events_path());
    EXPECT_TRUE(shown("claude-replaced"));

    // And the replacing file is followed too.
    const int fd2 = ::open(shared::events_path().c_str(), O_WRONLY | O_APPEND);
    // This append goes to the file that was renamed into place. A watch still tied to the old file
    // would not notice it, so after a replacement the watch has to be set on the new one.
    const std::string l2 = line_text(state_line("claude-after", "working", {{"panelId", "tab-3"}, {"ts", 1e10}}));
    ASSERT_EQ(::write(fd2, l2.data(), l2.size()), static_cast<ssize_t>(l2.size()));
    ::close(fd2);
    EXPECT_TRUE(shown("claude-after"));
    tracker::stop(tracking.tracker);
}

}  // namespace
}  // namespace qv
