#include <gtest/gtest.h>

#include "app/setup.h"
#include "updater/updater.h"
#include "test_support.h"

namespace qv {
namespace {

// The launch check can stage an update before the page listens, and a
// reloaded page starts afresh: every "ui-ready" hears of a staged update.
TEST(UpdateResync, AReloadedPageHearsOfAStagedUpdateAgain) {
    test::TempHome home;
    test::FakeApp f;
    f.shell.monitors = {test::monitor(0, 0, 1920, 1080, 1)};
    app::SetupOptions o;
    o.remote_reachable = [] { return false; };
    o.version = "0.2.54";
    ASSERT_TRUE(app::setup(f.app, o, nullptr));
    f.shell.take_emitted();

    f.shell.fire_page_event(test::main_caller(), "ui-ready", "null");
    EXPECT_TRUE(f.shell.emitted_named("update-ready").empty());

    updater::StagedUpdate staged;
    staged.record.version = "0.3.0";
    f.app.registrar.find_owned<updater::Updater>()->pending.put(std::move(staged));
    f.shell.fire_page_event(test::main_caller(), "ui-ready", "null");
    auto ready = f.shell.emitted_named("update-ready");
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_NE(ready[0].payload.find("\"0.3.0\""), std::string::npos);
}

// The panel opens when an update is first staged; a page that reloads (or
// comes back after its web process crashed) hears of it again without the
// panel opening again.
TEST(UpdateResync, OnlyTheFirstAnnouncementOpensThePanel) {
    test::TempHome home;
    test::FakeApp f;
    f.shell.monitors = {test::monitor(0, 0, 1920, 1080, 1)};
    app::SetupOptions o;
    o.remote_reachable = [] { return false; };
    o.version = "0.2.54";
    ASSERT_TRUE(app::setup(f.app, o, nullptr));
    f.shell.run_posted();
    f.shell.take_emitted();

    updater::StagedUpdate staged;
    staged.record.version = "0.3.0";
    updater::stage_and_announce(*f.app.registrar.find_owned<updater::Updater>(), std::move(staged));
    f.shell.run_posted();
    EXPECT_EQ(f.shell.emitted_named("qv-expand").size(), 1u);

    for (int reload = 0; reload < 3; ++reload) {
        f.shell.fire_page_event(test::main_caller(), "ui-ready", "null");
        f.shell.run_posted();
    }
    EXPECT_EQ(f.shell.emitted_named("update-ready").size(), 4u);
    EXPECT_EQ(f.shell.emitted_named("qv-expand").size(), 1u);

    // A new download staged later opens it once more.
    updater::StagedUpdate newer;
    newer.record.version = "0.3.1";
    updater::stage_and_announce(*f.app.registrar.find_owned<updater::Updater>(), std::move(newer));
    f.shell.fire_page_event(test::main_caller(), "ui-ready", "null");
    f.shell.run_posted();
    EXPECT_EQ(f.shell.emitted_named("qv-expand").size(), 2u);
}

}  // namespace
}  // namespace qv
