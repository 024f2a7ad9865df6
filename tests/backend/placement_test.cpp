#include <gtest/gtest.h>

#include "app/placement.h"
#include "test_support.h"

namespace qv {
namespace {

using test::FakeApp;
using test::monitor;

struct PlaceCase {
    const char* name;
    platform::Monitor mon;
    double w, h, offset;
    int x, y;
};

TEST(ApplyPanelBounds, PlacesAgainstTheWorkAreaTable) {
    const PlaceCase cases[] = {
        {"scale 1, default offset", monitor(0, 0, 1920, 1080, 1, 25), 34, 58, 64, 1886, 89},
        {"scale 2, 34 wide on a 3024 work area", monitor(0, 0, 3024, 1964, 2, 50), 34, 58, 64, 2956, 178},
        {"panel taller than the work area", monitor(0, 0, 1280, 800, 1, 25), 300, 2000, 64, 980, 25},
        {"panel wider than the work area", monitor(0, 0, 800, 600, 1), 1200, 100, 64, 0, 64},
        {"offset beyond the bottom", monitor(0, 0, 1440, 925, 1, 25), 34, 200, 5000, 1406, 725},
        {"negative offset stays at the top", monitor(0, 0, 1440, 900, 1, 25), 34, 200, -50, 1406, 25},
        {"second monitor to the left", monitor(-1920, 100, 1920, 1080, 1), 34, 58, 64, -34, 164},
        {"huge sizes saturate instead of overflowing", monitor(0, 0, 1920, 1080, 2), 1e12, 1e12, 1e12, 0, 0},
    };
    for (const auto& c : cases) {
        FakeApp f;
        f.shell.monitors = {c.mon};
        f.add_main_window();
        apply_panel_bounds(f.app, c.w, c.h, c.offset);
        auto pos = f.shell.outer_position("main");
        ASSERT_TRUE(pos) << c.name;
        EXPECT_EQ(pos->x, c.x) << c.name;
        EXPECT_EQ(pos->y, c.y) << c.name;
    }
}

TEST(ApplyPanelBounds, WithoutAMonitorOnlyTheSizeChanges) {
    FakeApp f;
    f.shell.monitors = {monitor(0, 0, 1920, 1080, 1)};
    f.add_main_window();
    f.shell.window("main")->position = {5, 6};
    f.shell.current_monitor_override = -2;
    apply_panel_bounds(f.app, 300, 400, 64);
    EXPECT_EQ(f.shell.window("main")->size.width, 300);
    EXPECT_EQ(f.shell.window("main")->position.x, 5);
    EXPECT_EQ(f.shell.window("main")->position.y, 6);
}

TEST(ApplyPanelBounds, NoWindowDoesNothing) {
    FakeApp f;
    f.shell.monitors = {monitor(0, 0, 1920, 1080, 1)};
    apply_panel_bounds(f.app, 300, 400, 64);
    EXPECT_TRUE(f.shell.calls.empty());
}

TEST(SetPanelBounds, MissingOrNullOffsetMeans64AndEveryRequestIsAnswered) {
    FakeApp f;
    f.shell.monitors = {monitor(0, 0, 1920, 1080, 1, 25)};
    f.add_main_window();
    on_set_panel_bounds(f.app, R"({"w":300,"h":400})");
    on_set_panel_bounds(f.app, R"({"w":300,"h":400,"offset":null})");
    EXPECT_EQ(f.shell.posted_count(), 2u);
    EXPECT_TRUE(f.shell.emitted_named("qv-panel-bounds-applied").empty());  // only after applying
    f.shell.run_posted();
    EXPECT_EQ(f.shell.emitted_named("qv-panel-bounds-applied").size(), 2u);
    EXPECT_EQ(f.shell.window("main")->position.y, 25 + 64);
    EXPECT_EQ(f.shell.window("main")->position.x, 1920 - 300);
}

TEST(SetPanelBounds, AnsweredEvenWhenThereIsNoMonitor) {
    FakeApp f;
    f.add_main_window();
    f.shell.monitors_fail = true;
    on_set_panel_bounds(f.app, R"({"w":300,"h":400})");
    f.shell.run_posted();
    EXPECT_EQ(f.shell.emitted_named("qv-panel-bounds-applied").size(), 1u);
}

TEST(SetPanelBounds, BadPayloadsAreDroppedWithoutAnswer) {
    const char* bad[] = {
        R"({"w":"300","h":400})", R"({"h":400})", R"({"w":300})", R"({"w":300,"h":400}x)",
        R"({"w":300,"h":400,"offset":"64"})", R"({"w":1e999,"h":400})", R"({"w":300,"h":-1e999})",
        R"({"w":300,"h":400,"offset":1e999})", R"({"w":300,"w":301,"h":400})", "not json", "null", "[]",
    };
    for (const char* p : bad) {
        FakeApp f;
        f.shell.monitors = {monitor(0, 0, 1920, 1080, 1)};
        f.add_main_window();
        on_set_panel_bounds(f.app, p);
        EXPECT_EQ(f.shell.run_posted(), 0u) << p;
        EXPECT_TRUE(f.shell.emitted().empty()) << p;
    }
}

TEST(SetPanelBounds, SizesAreClampedBeforeTheyReachTheWindow) {
    FakeApp f;
    f.shell.monitors = {monitor(0, 0, 1920, 1080, 1)};
    f.add_main_window();
    on_set_panel_bounds(f.app, R"({"w":0,"h":-5})");
    on_set_panel_bounds(f.app, R"({"w":1e300,"h":1e300,"offset":-1e300})");
    f.shell.run_posted();
    ASSERT_GE(f.shell.calls.size(), 2u);
    EXPECT_EQ(f.shell.calls[f.shell.calls.size() - 4], "size main 1x1");
    EXPECT_EQ(f.shell.calls[f.shell.calls.size() - 2], "size main 16384x16384");
    EXPECT_EQ(f.shell.window("main")->position.y, 0);
}

TEST(RailExpandRow, ParsesTheRowList) {
    struct Case {
        const char* payload;
        std::vector<std::int32_t> rows;
    } cases[] = {
        {R"({"indices":[3,-1,2.5,"x",4,3]})", {3, 4, 3}},
        {R"({"index":5})", {5}},
        {R"({"index":-1})", {}},
        {R"({"index":2.0})", {}},
        {R"({"indices":"3","index":2})", {2}},
        {R"({"indices":[true,null,{},[1]]})", {}},
        {R"({"indices":[9223372036854775807]})", {}},  // narrows to -1
        {R"({"indices":[4294967297]})", {1}},          // narrows to 1
        {R"({"indices":[18446744073709551615]})", {}},  // not a signed 64-bit number
        {"not json", {}},
        {"[1,2]", {}},
        {R"({"indices":[1,2]})" " trailing", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_expand_rows(c.payload), c.rows) << c.payload;
}

TEST(RailExpandRow, ReplacesTheListAndClearsItOnBadInput) {
    FakeApp f;
    on_rail_expand_row(f.app, R"({"indices":[0,1,2]})");
    EXPECT_EQ(f.app.popover.copy_expand_rows(), (std::vector<std::int32_t>{0, 1, 2}));
    on_rail_expand_row(f.app, "{oops");
    EXPECT_TRUE(f.app.popover.copy_expand_rows().empty());
}

TEST(RailDrag, FlagIsNotNested) {
    FakeApp f;
    on_rail_drag_start(f.app);
    on_rail_drag_start(f.app);
    EXPECT_TRUE(f.app.popover.dragging.load());
    on_rail_drag_end(f.app);
    EXPECT_FALSE(f.app.popover.dragging.load());
}

TEST(MonitorAt, FrameContainsThePointHalfOpen) {
    FakeApp f;
    f.shell.monitors = {monitor(0, 0, 1920, 1080, 1), monitor(1920, 0, 2560, 1440, 2)};
    EXPECT_EQ(monitor_at(f.app, 1919.5, 10)->frame.x, 0);
    EXPECT_EQ(monitor_at(f.app, 1920, 10)->frame.x, 1920);
    EXPECT_FALSE(monitor_at(f.app, 1000, 1080));
    EXPECT_FALSE(monitor_at(f.app, -0.5, 0));
    f.shell.monitors_fail = true;
    EXPECT_FALSE(monitor_at(f.app, 10, 10));
}

TEST(ShowPopover, ExpandsFocusesAndRunsTheThrottle) {
    FakeApp f;
    f.add_main_window();
    int throttled = 0;
    f.app.update_throttle = [&](App&) { ++throttled; };
    show_popover(f.app, false);
    show_popover(f.app, true);
    EXPECT_EQ(f.shell.emitted_named("qv-expand").size(), 2u);
    EXPECT_EQ(f.shell.emitted_named("qv-expand")[0].payload, "null");
    EXPECT_EQ(f.shell.window("main")->focus_requests, 1);
    EXPECT_EQ(throttled, 2);
}

TEST(UpdateReady, OpensThePanelWithoutTakingFocus) {
    FakeApp f;
    f.add_main_window();
    on_update_ready(f.app);
    EXPECT_TRUE(f.shell.emitted_named("qv-expand").empty());
    f.shell.run_posted();
    EXPECT_EQ(f.shell.emitted_named("qv-expand").size(), 1u);
    EXPECT_EQ(f.shell.window("main")->focus_requests, 0);
}

TEST(FocusLoss, EmitsCollapseOnlyWhenFocusIsLost) {
    FakeApp f;
    f.add_main_window();
    attach_focus_loss(f.app);
    f.shell.fire_focus("main", true);
    EXPECT_TRUE(f.shell.emitted().empty());
    f.shell.fire_focus("main", false);
    ASSERT_EQ(f.shell.emitted().size(), 1u);
    EXPECT_EQ(f.shell.emitted()[0].event, "qv-collapse");
}

}  // namespace
}  // namespace qv
