// The tray menu and what each of its items does, through the fake shell.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "app/icon.h"
#include "app/doors.h"
#include "app/hover.h"
#include "app/placement.h"
#include "app/tray.h"
#include "updater/updater.h"
#include "test_support.h"
#include "update_support.h"

namespace qv {
namespace {

class Tray : public ::testing::Test {
protected:
    test::TempHome home;
    test::LoopbackServer server;
    test::FakeApp f;
    // Built from the fake app's shell and links, so it must be declared after f and is destroyed
    // before it.
    updater::Updater updater{f.shell, app::updater_links(f.app)};
    int throttled = 0;

    // The window, the icon and the update settings all have to be in place before app::build,
    // which fails without an icon. The server answers 204, meaning no update, unless a test
    // changes the route.
    Tray() {
        updater::connect_panel(updater);
        f.shell.monitors = {test::monitor(0, 0, 1920, 1080, 1)};
        f.add_main_window();
        f.shell.set_default_window_icon(app::default_window_icon());
        auto& s = updater.runtime.settings;
        s.endpoint = server.url("/latest.json");
        s.pubkey = test::KeyPair(home.path(), "k").pubkey();
        s.allow_http = true;
        server.route("/latest.json", {.status = 204, .reason = "No Content"});
        // The real throttle is replaced by a counter, so tests can see that it was asked without
        // any request being sent.
        f.app.update_throttle = [this](app::App&) { ++throttled; };
        std::string error;
        EXPECT_TRUE(app::build(f.app, &error)) << error;
    }
    // Checks the handler first, because calling an empty std::function throws, then waits for the
    // updater to finish so that requests and events can be counted straight away.
    void choose(const std::string& id) {
        ASSERT_TRUE(f.shell.tray_handler);
        f.shell.tray_handler(id);
        updater.runtime.wait_idle();
    }
    // Joins each event's name and payload, as in "qv-expand null", so one comparison covers kind,
    // contents and order.
    std::vector<std::string> events() {
        std::vector<std::string> out;
        for (auto& e : f.shell.emitted()) out.push_back(e.event + " " + e.payload);
        return out;
    }
};

TEST_F(Tray, FourItemsInOrderWithTheDefaultWindowIcon) {
    std::vector<std::pair<std::string, std::string>> items;
    for (auto& i : f.shell.tray_items) items.emplace_back(i.id, i.text);
    EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{{"open", "Open quillvane"},
                                                                       {"enable", "Enable status tracking"},
                                                                       {"update", "Check for Updates\xE2\x80\xA6"},
                                                                       {"quit", "Quit quillvane"}}));
}

TEST_F(Tray, OpenExpandsWithFocusAndRunsTheThrottle) {
    choose("open");
    EXPECT_EQ(events(), std::vector<std::string>{"qv-expand null"});
    EXPECT_EQ(f.shell.window("main")->focus_requests, 1);
    EXPECT_EQ(throttled, 1);
    EXPECT_EQ(server.requests().size(), 0u);
}

// The pointer is on the tray, away from the panel, when "Open quillvane" is
// chosen: the panel stays open until the pointer has been inside it and
// left, or until it loses the keyboard.
TEST_F(Tray, OpenKeepsThePanelOpenUntilThePointerHasBeenInside) {
    app::attach_focus_loss(f.app);
    // The same cells serve both rounds, so the second also shows that choosing the item again
    // resets what the first one left behind.
    app::HoverCells cells;
    auto& w = *f.shell.window("main");
    // Earlier events are dropped first, so the count covers only these ticks. After a focus loss
    // the collapse must therefore come from the next tick.
    auto collapses = [&](int ticks) {
        f.shell.take_emitted();
        for (int i = 0; i < ticks; ++i) app::hover_tick(f.app, cells);
        return f.shell.emitted_named("qv-collapse").size();
    };
    for (const bool leave_by_focus : {false, true}) {
        choose("open");
        // The page has opened the panel; the pointer is on the tray.
        w.size = {618, 560};
        // Placed at the right edge, the panel covers x from 1302 to 1920 and y from 64 to 624. The
        // pointer at (1900, 5) is above it, and (1500, 300) is inside.
        w.position = {1920 - 618, 64};
        f.shell.cursor = platform::PointF{1900, 5};
        EXPECT_EQ(collapses(6), 0u);
        if (leave_by_focus) {
            f.shell.fire_focus("main", false);
        } else {
            f.shell.cursor = platform::PointF{1500, 300};  // inside
            EXPECT_EQ(collapses(2), 0u);
            f.shell.cursor = platform::PointF{200, 300};  // out again
        }
        EXPECT_EQ(collapses(1), 1u) << (leave_by_focus ? "after focus loss" : "after the pointer left");
        // Shrinks the window again, as the page would after a collapse, so the next round starts
        // from a closed panel.
        w.size = {34, 92};
    }
}

TEST_F(Tray, EnableInstallsThenReportsThenOpens) {
    // Focus requests and throttle calls add up over the rounds, so each equals the round number.
    for (int round = 1; round <= 2; ++round) {  // already installed: runs again
        f.shell.take_emitted();
        choose("enable");
        const auto e = events();
        ASSERT_EQ(e.size(), 2u);
        EXPECT_TRUE(e[0].starts_with("hooks {\"shell\":")) << e[0];
        EXPECT_NE(e[0].find("\"claude\":"), std::string::npos);
        EXPECT_NE(e[0].find("\"codex\":"), std::string::npos);
        EXPECT_EQ(e[1], "qv-expand null");
        EXPECT_EQ(f.shell.window("main")->focus_requests, round);
        EXPECT_EQ(throttled, round);
    }
}

TEST_F(Tray, EnableTellsWhyAHookWasLeftOutAndSaysNothingOtherwise) {
    choose("enable");
    EXPECT_EQ(f.shell.dialog_count(), 0u);

    // A settings file the installer must not rewrite (a pipe in its place).
    const auto settings = home.path() / ".claude" / "settings.json";
    // The first installation left a regular file here, and mkfifo fails if the name is already
    // taken.
    std::filesystem::remove(settings);
    ASSERT_EQ(::mkfifo(settings.c_str(), 0644), 0);
    choose("enable");
    ASSERT_EQ(f.shell.dialog_count(), 1u);
    const auto& shown = f.shell.dialogs[0].dialog;
    EXPECT_EQ(shown.parent, "main");
    EXPECT_EQ(shown.buttons, std::vector<std::string>{"OK"});
    EXPECT_NE(shown.detail.find("Claude Code: ~/.claude/settings.json is not a regular file"), std::string::npos)
        << shown.detail;
}

TEST_F(Tray, CheckForUpdatesChecksAtOnceWithoutOpeningThePanel) {
    // An update is already pending, yet each choice must still ask the server, giving two hits.
    updater.pending.put({{"0.2.54", "0.3.0", "darwin-aarch64", "u", "s"}, {1, 2, 3}});
    choose("update");
    choose("update");
    EXPECT_EQ(server.hits("/latest.json"), 2u);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(throttled, 0);
    EXPECT_EQ(f.shell.window("main")->focus_requests, 0);
}

TEST_F(Tray, UnknownItemsDoNothing) {
    // Ids are matched exactly: a label, another case or a trailing space selects nothing.
    for (const char* id : {"", "Open quillvane", "OPEN", "quit ", "exit"}) choose(id);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(throttled, 0);
    EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(Tray, QuitEndsTheProcessWithStatusZeroWhileADownloadHangs) {
    // The updater and the server use threads, which a plain fork does not copy. This style starts
    // the test program afresh, so the child builds its own fixture.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    updater.runtime.settings.stall_seconds = 0;
    server.route("/latest.json", {.silent = true});
    // The block waits until the request has reached the silent server, so quit is chosen while the
    // updater is still expecting an answer.
    EXPECT_EXIT(
        {
            f.shell.tray_handler("update");
            while (server.hits("/latest.json") == 0) std::this_thread::yield();
            f.shell.tray_handler("quit");
        },
        testing::ExitedWithCode(0), "");
}

TEST(TrayBuild, FailsWithoutAnIconOrWhenTheShellCannotMakeIt) {
    test::FakeApp f;
    std::string error;
    EXPECT_FALSE(app::build(f.app, &error));
    EXPECT_NE(error.find("icon"), std::string::npos);

    f.shell.set_default_window_icon(app::default_window_icon());
    f.shell.fail_create_tray = true;
    EXPECT_FALSE(app::build(f.app, &error));
    // In start-up the failure ends the set-up step with the shell's error.
    EXPECT_THROW(app::build_or_throw(f.app), std::runtime_error);
    f.shell.fail_create_tray = false;
    EXPECT_NO_THROW(app::build_or_throw(f.app));
    // Three failed attempts came before, and the tray still ends up with one set of four items.
    EXPECT_EQ(f.shell.tray_items.size(), 4u);
}

}  // namespace
}  // namespace qv
