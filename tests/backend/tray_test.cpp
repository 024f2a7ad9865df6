// The tray menu and what each of its items does, through the fake shell.
#include <gtest/gtest.h>

#include "app/icon.h"
#include "app/doors.h"
#include "app/tray.h"
#include "test_support.h"
#include "update_support.h"

namespace qv {
namespace {

class Tray : public ::testing::Test {
protected:
    test::TempHome home;
    test::LoopbackServer server;
    test::FakeApp f;
    updater::Updater updater{f.shell};
    int throttled = 0;

    Tray() {
        app::connect_updater(f.app, updater);
        f.shell.monitors = {test::monitor(0, 0, 1920, 1080, 1)};
        f.add_main_window();
        f.shell.set_default_window_icon(default_window_icon());
        auto& s = updater.runtime.settings;
        s.endpoint = server.url("/latest.json");
        s.pubkey = test::KeyPair(home.path(), "k").pubkey();
        s.allow_http = true;
        server.route("/latest.json", {.status = 204, .reason = "No Content"});
        f.app.update_throttle = [this](App&) { ++throttled; };
        std::string error;
        EXPECT_TRUE(tray::build(f.app, &error)) << error;
    }
    void choose(const std::string& id) {
        ASSERT_TRUE(f.shell.tray_handler);
        f.shell.tray_handler(id);
        updater.runtime.wait_idle();
    }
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

TEST_F(Tray, EnableInstallsThenReportsThenOpens) {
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

TEST_F(Tray, CheckForUpdatesChecksAtOnceWithoutOpeningThePanel) {
    updater.pending.put({{"0.2.54", "0.3.0", "darwin-aarch64", "u", "s"}, {1, 2, 3}});
    choose("update");
    choose("update");
    EXPECT_EQ(server.hits("/latest.json"), 2u);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(throttled, 0);
    EXPECT_EQ(f.shell.window("main")->focus_requests, 0);
}

TEST_F(Tray, UnknownItemsDoNothing) {
    for (const char* id : {"", "Open quillvane", "OPEN", "quit ", "exit"}) choose(id);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(throttled, 0);
    EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(Tray, QuitEndsTheProcessWithStatusZeroWhileADownloadHangs) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    updater.runtime.settings.stall_seconds = 0;
    server.route("/latest.json", {.silent = true});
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
    EXPECT_FALSE(tray::build(f.app, &error));
    EXPECT_NE(error.find("icon"), std::string::npos);

    f.shell.set_default_window_icon(default_window_icon());
    f.shell.fail_create_tray = true;
    EXPECT_FALSE(tray::build(f.app, &error));
    // In start-up the failure ends the set-up step with the shell's error.
    EXPECT_THROW(tray::build_or_throw(f.app), std::runtime_error);
    f.shell.fail_create_tray = false;
    EXPECT_NO_THROW(tray::build_or_throw(f.app));
    EXPECT_EQ(f.shell.tray_items.size(), 4u);
}

}  // namespace
}  // namespace qv
