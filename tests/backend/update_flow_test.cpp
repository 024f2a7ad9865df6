// The self-update inside the application: the throttle, the watch, the
// download tasks, staging and announcing, and applying through an installer.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include <nlohmann/json.hpp>

#include "app/placement.h"
#include "updater/update_watch.h"
#include "test_support.h"
#include "update_support.h"
#include "updater/updater.h"
#include "app/doors.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::KeyPair;
using test::LoopbackServer;
using test::TempDir;

// Lines are written by the updater's tasks while the test reads them, so every access inside the
// methods takes the mutex.
struct Log {
    std::mutex mutex;
    std::vector<std::string> lines;
    void add(updater::Level level, const std::string& line) {
        // Indexed by the number of the level, so this order must follow that of the enum.
        static const char* names[] = {"info", "warning", "error"};
        std::lock_guard lock(mutex);
        lines.push_back(std::string(names[static_cast<int>(level)]) + ": " + line);
    }
    // Compares whole lines, level prefix included; count_prefix is for lines whose end varies,
    // such as an error text.
    bool has(const std::string& line) {
        std::lock_guard lock(mutex);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::size_t count_prefix(const std::string& prefix) {
        std::lock_guard lock(mutex);
        return std::count_if(lines.begin(), lines.end(), [&](auto& l) { return l.starts_with(prefix); });
    }
};

// The updater is built on the shell of f and so comes after it and is destroyed first. Checks run
// in background tasks: a test starts one, calls settle, and only then looks at fetches, the log or
// what is staged.
class UpdateFlow : public ::testing::Test {
protected:
    TempDir dir{"qv-update"};
    KeyPair key{dir.path(), "release"};
    LoopbackServer server;
    // Used by the application's tasks: made before it, destroyed after it.
    Log log;
    // Time stands still unless a test moves it, so the throttle can be tested to the millisecond
    // without waiting.
    std::chrono::steady_clock::time_point clock{std::chrono::hours(1000)};
    std::string archive = "bundle 0.3.0";
    test::FakeApp f;
    updater::Updater u{f.shell};

    UpdateFlow() {
        auto& s = u.runtime.settings;
        s.endpoint = server.url("/latest.json");
        s.pubkey = key.pubkey();
        s.allow_http = true;
        s.current_version = "0.2.54";
        s.stall_seconds = 5;
        s.target = "darwin-aarch64";
        s.bundle_type = "app";
        u.runtime.now = [this] { return clock; };
        u.runtime.log = [this](updater::Level l, const std::string& m) { log.add(l, m); };
        // The default answer is "nothing newer". A check then costs one manifest request and
        // stages nothing, which lets fetches() count the checks that reached the server.
        nothing_new();
    }

    void nothing_new() { server.route("/latest.json", {.status = 204, .reason = "No Content"}); }
    // Signs the archive as it is at this moment. A test that changes archive must call offer
    // again, or the old signature no longer fits. Notes and pub_date are left out, and the release
    // is still accepted.
    void offer(const std::string& version) {
        server.route("/latest.json",
                     {.body = nlohmann::json{{"version", version},
                                             {"platforms",
                                              {{"darwin-aarch64",
                                                {{"url", server.url("/a.tar.gz")}, {"signature", key.sign(archive)}}}}}}
                                  .dump()});
        server.route("/a.tar.gz", {.body = archive});
    }
    std::size_t fetches() { return server.hits("/latest.json"); }
    std::size_t named(const char* event) { return f.shell.emitted_named(event).size(); }
    void settle() { u.runtime.wait_idle(); }
    // Puts an update in place without any network. The url and signature are dummies, since the
    // tests do not download or verify it again; the bytes contain the version so that the
    // installer's input can be recognised.
    void stage(const std::string& version) {
        u.pending.put({{"0.2.54", version, "darwin-aarch64", "u", "s"}, test::bytes_of("staged " + version)});
    }
};

TEST_F(UpdateFlow, TheThrottleLetsOneCheckThroughPerMinute) {
    struct Step {
        std::chrono::milliseconds at;  // since the first show
        bool passes;
    };
    // The minute counts from the last check that passed, and 60 s exactly is enough. Attempts that
    // are held back do not restart it: if the one at 30 s did, the one at 60 s would fail. The one
    // at 119 s is 59 s after the last pass and is held, 120 s passes, and a second call at the
    // same instant is held again.
    const Step steps[] = {{0ms, true}, {30s, false}, {59999ms, false}, {60s, true}, {119s, false}, {120s, true}, {120s, false}};
    const auto start = clock;
    std::size_t expected = 0;
    for (const auto& s : steps) {
        clock = start + s.at;
        updater::maybe_check(u);
        settle();
        // Adds 1 for a step that passes and 0 otherwise, so each round checks the running totals.
        expected += s.passes;
        EXPECT_EQ(named("popover-shown"), expected) << s.at.count() << " ms";
        EXPECT_EQ(fetches(), expected) << s.at.count() << " ms";
    }
    EXPECT_EQ(f.shell.emitted_named("popover-shown").at(0).payload, "null");
}

TEST_F(UpdateFlow, WithAnUpdateStagedTheThrottleAnnouncesButFetchesNothing) {
    stage("0.3.0");
    // The event is emitted and the time recorded, but the staged update spares the fetch. The next
    // call, 30 s later, is held back; the one at 60 s announces again.
    updater::maybe_check(u);
    settle();
    EXPECT_EQ(named("popover-shown"), 1u);
    EXPECT_EQ(fetches(), 0u);
    // The time was recorded all the same.
    clock += 30s;
    updater::maybe_check(u);
    EXPECT_EQ(named("popover-shown"), 1u);
    clock += 30s;
    updater::maybe_check(u);
    settle();
    EXPECT_EQ(named("popover-shown"), 2u);
    EXPECT_EQ(fetches(), 0u);
}

TEST_F(UpdateFlow, LaunchAndTrayChecksIgnoreTheThrottleAndTheStagedUpdate) {
    updater::maybe_check(u);
    settle();
    stage("0.3.0");
    // The first check has set this time. The launch and tray checks must leave it as it is, so
    // they neither use up nor delay the next throttled check. One throttled, one launch and one
    // tray check make the three fetches below.
    const auto recorded = u.last_check;
    updater::spawn_check_on_launch(u);
    settle();
    updater::check_now(u);
    settle();
    EXPECT_EQ(fetches(), 3u);
    EXPECT_EQ(named("popover-shown"), 1u);
    EXPECT_EQ(u.last_check, recorded);
}

TEST_F(UpdateFlow, ASignedNewerReleaseIsStagedAnnouncedAndOpensThePanel) {
    // What start-up wires for the update (without the hover watch, whose
    // thread would outlive this test's application).
    f.shell.monitors = {test::monitor(0, 0, 1920, 1080, 1)};
    f.add_main_window();
    f.shell.listen("update-ready", [this](const std::string&) { app::on_update_ready(f.app); });
    // Returning false ends the watch at its first sleep, so it adds no check of its own and the
    // fetch counts below stay exact. It has to be set before the watch starts.
    u.runtime.sleep = [](std::chrono::seconds) { return false; };
    updater::start_update_watch(u);
    app::connect_updater(f.app, u);
    offer("0.3.0");
    updater::spawn_check_on_launch(u);
    settle();
    // Stops the test if nothing is staged, because the next lines dereference it.
    ASSERT_TRUE(u.pending.has_update());
    EXPECT_EQ(u.pending.staged->record.version, "0.3.0");
    EXPECT_EQ(u.pending.staged->bytes, test::bytes_of(archive));
    auto ready = f.shell.emitted_named("update-ready");
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].payload, R"({"version":"0.3.0"})");
    EXPECT_TRUE(log.has("info: downloading quillvane update 0.2.54 -> 0.3.0"));
    EXPECT_TRUE(log.has("info: quillvane 0.3.0 downloaded; awaiting user restart"));

    // The back end hears its own "update-ready": the panel opens without focus.
    const int focus_before = f.shell.window("main")->focus_requests;
    // The listener's work waits in the posted queue until this call, which stands in for the main
    // thread's loop.
    f.shell.run_posted();
    EXPECT_EQ(named("qv-expand"), 1u);
    EXPECT_EQ(f.shell.window("main")->focus_requests, focus_before);
    // Showing it went through the throttle, which fetched nothing more.
    settle();
    EXPECT_EQ(named("popover-shown"), 1u);
    EXPECT_EQ(fetches(), 1u);

    // The tray's check fetches again and replaces the staged update.
    archive = "bundle 0.3.1";
    offer("0.3.1");
    updater::check_now(u);
    settle();
    EXPECT_EQ(fetches(), 2u);
    EXPECT_EQ(u.pending.staged->record.version, "0.3.1");
    EXPECT_EQ(named("update-ready"), 2u);
}

TEST_F(UpdateFlow, AFailedCheckStagesNothingAndTheNextOneTriesAgain) {
    offer("0.3.0");
    // The manifest keeps the signature of the real archive, so these bytes download completely and
    // fail only at verification.
    server.route("/a.tar.gz", {.body = "tampered"});
    updater::check_now(u);
    settle();
    EXPECT_FALSE(u.pending.has_update());
    EXPECT_EQ(named("update-ready"), 0u);
    EXPECT_EQ(log.count_prefix("warning: update check failed: "), 1u);

    // Only the archive is put right. The clock need not move, because the tray's check is not
    // throttled.
    server.route("/a.tar.gz", {.body = archive});
    updater::check_now(u);
    settle();
    EXPECT_TRUE(u.pending.has_update());
    EXPECT_EQ(named("update-ready"), 1u);
}

TEST_F(UpdateFlow, UpToDateIsOnlyANote) {
    updater::check_now(u);
    settle();
    EXPECT_TRUE(log.has("info: quillvane is up to date"));
    EXPECT_TRUE(f.shell.emitted().empty());
}

TEST_F(UpdateFlow, StalledChecksDoNotPileUp) {
    u.runtime.settings.stall_seconds = 0;  // only the runtime's end stops them
    server.route("/latest.json", {.silent = true});
    // The first calls fill the slots up to max_tasks, and each further one is dropped with a
    // warning instead of being queued. There is no settle here, since it would wait for checks
    // that the silent server is holding.
    for (int i = 0; i < 10; ++i) updater::check_now(u);
    EXPECT_EQ(u.runtime.running(), u.runtime.max_tasks);
    EXPECT_EQ(log.count_prefix("warning: update check skipped"), 10 - u.runtime.max_tasks);
    // Destroying the application cancels them (the fixture's end).
}

// Checks held by dripping servers once filled every slot for minutes, so the
// later checks of the run were skipped; at their deadline they fail and free
// the slots.
TEST_F(UpdateFlow, DeadlinesFreeTheSlotsOfDrippingChecks) {
    auto& s = u.runtime.settings;
    s.manifest_deadline = 100ms;
    s.archive_deadline = 100ms;
    server.route("/latest.json", {.body = std::string(4000, ' '), .drip = true});
    // Just as many checks as there are slots, so none is skipped and each has to fail at its own
    // deadline.
    for (std::size_t i = 0; i < u.runtime.max_tasks; ++i) updater::check_now(u);
    settle();
    EXPECT_EQ(log.count_prefix("warning: update check failed: "), u.runtime.max_tasks);

    offer("0.3.0");
    // Now the manifest arrives and the archive drips, which puts the second deadline to the test.
    // The log is cumulative, so one more failure is expected on top of the earlier ones.
    server.route("/a.tar.gz", {.body = archive, .drip = true});
    updater::check_now(u);
    settle();
    EXPECT_EQ(log.count_prefix("warning: update check failed: "), u.runtime.max_tasks + 1);

    server.route("/a.tar.gz", {.body = archive});
    updater::check_now(u);
    settle();
    EXPECT_EQ(log.count_prefix("warning: update check skipped"), 0u);
    EXPECT_TRUE(u.pending.has_update());
    EXPECT_EQ(named("update-ready"), 1u);
}

struct InstallerCalls {
    int calls = 0;
    updater::UpdateRecord record;
    std::vector<std::uint8_t> bytes;
};

TEST_F(UpdateFlow, ApplyingInstallsTheStagedUpdateOnceAndRestarts) {
    updater::register_apply_update(f.app.registrar, u);
    InstallerCalls seen;
    // Stands in for the real installer and copies what it is given, so the test can compare it
    // after the staged update is gone.
    u.runtime.installer = [&](const updater::UpdateRecord& r, const std::vector<std::uint8_t>& b) {
        ++seen.calls;
        seen.record = r;
        seen.bytes = b;
        return updater::InstallResult{true, ""};
    };
    stage("0.3.0");
    // The page's payload is not read, whatever it is.
    ASSERT_TRUE(f.shell.fire_page_event(test::main_caller(), "apply-update", "not json"));
    EXPECT_EQ(seen.calls, 0);  // posted to the main thread
    EXPECT_EQ(f.shell.run_posted(), 1u);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.record.version, "0.3.0");
    EXPECT_EQ(seen.bytes, test::bytes_of("staged 0.3.0"));
    EXPECT_EQ(f.shell.restarts, 1);
    EXPECT_FALSE(u.pending.has_update());

    // A second click finds nothing: a warning, no install, no restart.
    f.shell.fire_page_event(test::main_caller(), "apply-update", "{}");
    f.shell.run_posted();
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(f.shell.restarts, 1);
    EXPECT_TRUE(log.has("warning: apply-update received with no staged update"));
    EXPECT_TRUE(f.shell.emitted().empty());  // the page gets no answer
}

TEST_F(UpdateFlow, AFailedInstallationKeepsRunningWithNothingStaged) {
    int calls = 0;
    u.runtime.installer = [&](const updater::UpdateRecord&, const std::vector<std::uint8_t>&) {
        ++calls;
        return updater::InstallResult{false, "disk full"};
    };
    stage("0.3.0");
    // Calls the apply step directly, without the page event and the posted task. The update is
    // taken out before the outcome is known, so a failure leaves nothing staged to retry and it
    // must be downloaded again.
    updater::apply(u);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(f.shell.restarts, 0);
    EXPECT_FALSE(u.pending.has_update());
    EXPECT_TRUE(log.has("error: update install failed: disk full"));
    // The page hears why.
    auto answers = f.shell.emitted_named("apply-update-result");
    ASSERT_EQ(answers.size(), 1u);
    // Compared as text: nlohmann::json writes object members in alphabetical order, so "error"
    // stands before "ok".
    EXPECT_EQ(answers[0].payload, R"({"error":"disk full","ok":false})");
    // The next check lets the update come again.
    offer("0.3.0");
    // A throttled check fetches only when its minute is over and nothing is staged. The failed
    // installation has met the second condition, and this step makes sure of the first.
    clock += 61s;
    updater::maybe_check(u);
    settle();
    EXPECT_TRUE(u.pending.has_update());
}

TEST_F(UpdateFlow, ARestartThatFailsIsReported) {
    u.runtime.installer = [](const updater::UpdateRecord&, const std::vector<std::uint8_t>&) {
        return updater::InstallResult{true, ""};
    };
    f.shell.fail_restart = true;
    stage("0.3.0");
    updater::apply(u);
    EXPECT_EQ(log.count_prefix("error: restart after the update failed"), 1u);
}

// A build that names no update manifest fetches nothing, from no road, and
// says so: once at start and at each of the tray's checks.
TEST_F(UpdateFlow, WithoutAnUpdateHostChecksAreOffAndSaySo) {
    u.runtime.settings.endpoint = "";
    updater::spawn_check_on_launch(u);
    updater::check_on_open(u);
    clock += 61s;
    updater::maybe_check(u);
    settle();
    EXPECT_EQ(fetches(), 0u);
    // The launch, open and throttled checks stay quiet; each of the two tray checks below writes
    // its own line.
    EXPECT_EQ(log.count_prefix("info: update checks are off"), 0u);
    updater::check_now(u);
    updater::check_now(u);
    settle();
    EXPECT_EQ(fetches(), 0u);
    EXPECT_EQ(log.count_prefix("info: update checks are off: this build names no update host"), 2u);
}

TEST_F(UpdateFlow, TheWatchWaitsFiveMinutesBeforeEachThrottledCheck) {
    std::mutex m;
    std::vector<std::string> trace;
    std::promise<void> done;
    // Runs on the watch's thread and returns at once, so the five minutes are only recorded. True
    // lets the watch go on to a check, and false at the third call ends it. Each entry notes how
    // many checks had passed when the sleep began: 0 before the first, then 1 twice, because the
    // clock stands still.
    u.runtime.sleep = [&](std::chrono::seconds period) {
        std::lock_guard lock(m);
        trace.push_back("sleep " + std::to_string(period.count()) + " after " +
                        std::to_string(f.shell.emitted_named("popover-shown").size()) + " checks");
        if (trace.size() < 3) return true;
        done.set_value();
        return false;
    };
    updater::start_update_watch(u);
    app::connect_updater(f.app, u);
    done.get_future().wait();
    // The promise is fulfilled while the lambda still holds the mutex, so taking it here also
    // waits until the lambda has finished with trace.
    std::lock_guard lock(m);
    // The second tick came within the same minute: the throttle held it back.
    EXPECT_EQ(trace, (std::vector<std::string>{"sleep 300 after 0 checks", "sleep 300 after 1 checks",
                                               "sleep 300 after 1 checks"}));
    ASSERT_TRUE(f.app.update_throttle);
}

TEST_F(UpdateFlow, ShowingThePanelRunsTheInstalledThrottle) {
    // The watch ends at its first sleep, so the one event and the one fetch below can only come
    // from the throttle called by hand.
    u.runtime.sleep = [](std::chrono::seconds) { return false; };
    updater::start_update_watch(u);
    app::connect_updater(f.app, u);
    f.add_main_window();
    f.app.update_throttle(f.app);
    settle();
    EXPECT_EQ(named("popover-shown"), 1u);
    EXPECT_EQ(fetches(), 1u);
}

}  // namespace
}  // namespace qv
