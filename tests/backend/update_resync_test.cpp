#include <gtest/gtest.h>

#include "app/setup.h"
#include "updater/door.h"
#include "test_support.h"

namespace qv {
namespace {

// The launch check can stage an update before the page listens, and a
// reloaded page starts afresh: every "ui-ready" hears of a staged update.
TEST(UpdateResync, AReloadedPageHearsOfAStagedUpdateAgain) {
    test::TempHome home;
    test::FakeApp f;
    f.shell.monitors = {test::monitor(0, 0, 1920, 1080, 1)};
    SetupOptions o;
    o.remote_reachable = [] { return false; };
    o.version = "0.2.54";
    ASSERT_TRUE(setup(f.app, o, nullptr));
    f.shell.take_emitted();

    f.shell.fire_page_event(test::main_caller(), "ui-ready", "null");
    EXPECT_TRUE(f.shell.emitted_named("update-ready").empty());

    updater::StagedUpdate staged;
    staged.record.version = "0.3.0";
    f.app.updater->pending.put(std::move(staged));
    f.shell.fire_page_event(test::main_caller(), "ui-ready", "null");
    auto ready = f.shell.emitted_named("update-ready");
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_NE(ready[0].payload.find("\"0.3.0\""), std::string::npos);
}

}  // namespace
}  // namespace qv
