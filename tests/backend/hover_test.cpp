#include <gtest/gtest.h>

#include "app/hover.h"
#include "app/setup.h"
#include "core/json_decode.h"
#include "test_support.h"

namespace qv {
namespace {

using test::monitor;

// Drives hover ticks on the fake shell and describes what each tick did in a
// compact text: "hover:-2 expand:-2 focus", "collapse", "move:x,y", "".
class HoverWorld {
public:
    explicit HoverWorld(double scale = 2, double width = 34, double height = 200) : s_(scale) {
        f_.shell.monitors = {monitor(0, 0, 1512 * static_cast<int>(scale), 982 * static_cast<int>(scale), scale,
                                     25 * static_cast<int>(scale))};
        f_.add_main_window();
        resize(width, height);
        auto& w = *f_.shell.window("main");
        const auto& wa = f_.shell.monitors[0].work_area;
        w.position = {wa.x + wa.width - w.size.width, wa.y + static_cast<int>(64 * scale)};
    }

    void resize(double width, double height) {
        auto& w = *f_.shell.window("main");
        w.size = {static_cast<int>(width * s_), static_cast<int>(height * s_)};
        const auto& wa = f_.shell.monitors[0].work_area;
        w.position.x = wa.x + wa.width - w.size.width;
    }
    void rows(std::vector<std::int32_t> r) { f_.app.popover.set_expand_rows(std::move(r)); }
    // The cursor in logical pixels relative to the panel's right edge (dx
    // negative is left of it) and its top edge.
    void cursor_from_right(double dx, double ly) {
        auto& w = *f_.shell.window("main");
        f_.shell.cursor = platform::PointF{w.position.x + w.size.width + dx * s_, w.position.y + ly * s_};
    }
    void cursor_abs(double x, double y) { f_.shell.cursor = platform::PointF{x, y}; }

    std::string tick() {
        const int focus_before = f_.shell.window("main")->focus_requests;
        const std::size_t calls_before = f_.shell.calls.size();
        f_.shell.take_emitted();
        app::hover_tick(f_.app, cells_);
        std::string out;
        auto add = [&](const std::string& s) { out += (out.empty() ? "" : " ") + s; };
        for (const auto& e : f_.shell.take_emitted()) {
            if (e.event == "qv-cursor") continue;
            if (e.event == "qv-rail-hover")
                add("hover:" + std::to_string(nlohmann::json::parse(e.payload)["index"].get<int>()));
            else if (e.event == "qv-expand")
                add("expand:" + std::to_string(nlohmann::json::parse(e.payload)["index"].get<int>()));
            else
                add(e.event == "qv-collapse" ? "collapse" : e.event);
        }
        if (f_.shell.window("main")->focus_requests != focus_before) add("focus");
        for (std::size_t i = calls_before; i < f_.shell.calls.size(); ++i)
            if (f_.shell.calls[i].starts_with("move main ")) add("move:" + f_.shell.calls[i].substr(10));
        return out;
    }
    std::vector<std::string> ticks(int n) {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) out.push_back(tick());
        return out;
    }

    test::FakeApp f_;
    app::HoverCells cells_;
    double s_;
};

using Ticks = std::vector<std::string>;

TEST(HoverTick, CollapsedRailExpandsOnTheSecondTickOnTheTopSlot) {
    HoverWorld w(2);
    w.cursor_from_right(-10, 10);
    EXPECT_EQ(w.ticks(3), (Ticks{"hover:-2", "expand:-2 focus", "expand:-2"}));
}

TEST(HoverTick, CollapsedRowExpandsOnlyWhenListed) {
    struct Case {
        std::vector<std::int32_t> rows;
        Ticks expected;
    } cases[] = {
        {{1}, {"hover:1", "expand:1 focus", "expand:1"}},
        {{}, {"hover:1", "", ""}},
        {{0, 2}, {"hover:1", "", ""}},
    };
    for (const auto& c : cases) {
        HoverWorld w(1);
        w.rows(c.rows);
        w.cursor_from_right(-5, 54 + 28 + 3);  // row 1
        EXPECT_EQ(w.ticks(3), c.expected);
    }
}

TEST(HoverTick, CollapsedGripResetsTheDwell) {
    HoverWorld w(1);
    w.cursor_from_right(-5, 10);
    EXPECT_EQ(w.tick(), "hover:-2");
    w.cursor_from_right(-5, 45);
    EXPECT_EQ(w.tick(), "hover:-3");
    w.cursor_from_right(-5, 10);
    EXPECT_EQ(w.ticks(2), (Ticks{"hover:-2", "expand:-2 focus"}));
}

TEST(HoverTick, ExpandedCollapsesWhenTheCursorLeavesTheSideOfThePanel) {
    HoverWorld w(2, 618, 560);
    w.cursor_from_right(-5, 10);
    EXPECT_EQ(w.tick(), "hover:-2");
    w.cursor_from_right(-200, 100);  // left of the rail, inside the panel
    EXPECT_EQ(w.ticks(2), (Ticks{"hover:-1", ""}));
    w.cursor_from_right(-700, 100);  // left of the panel
    EXPECT_EQ(w.tick(), "collapse");
}

TEST(HoverTick, ExpandedOnARailRow) {
    struct Case {
        std::vector<std::int32_t> rows;
        Ticks expected;
    } cases[] = {
        {{}, {"hover:2", "collapse", "", "collapse"}},
        {{2}, {"hover:2", "", "", ""}},
    };
    for (const auto& c : cases) {
        HoverWorld w(1, 618, 560);
        w.rows(c.rows);
        w.cursor_from_right(-5, 54 + 2 * 28);
        EXPECT_EQ(w.ticks(4), c.expected);
    }
}

// The rail low on the screen: opening pushes the panel up to fit, so the
// cursor that rested on row 0 is now below the last row. It stays open while
// the cursor rests there; once the cursor moves, the ordinary rules hold.
TEST(HoverTick, APanelOpenedByARestingCursorStaysOpenWhileItRests) {
    HoverWorld w(1, 34, 120);
    auto& win = *w.f_.shell.window("main");
    win.position.y = 724;
    w.rows({0});
    w.cursor_from_right(-16, 54 + 14);
    EXPECT_EQ(w.ticks(2), (Ticks{"hover:0", "expand:0 focus"}));
    // The page widens the panel and it moves up to fit the screen.
    w.resize(618, 560);
    win.position.y = 982 - 560;
    EXPECT_EQ(w.ticks(10), Ticks(10, ""));
    // Nudged within the row that moved under it: still nothing.
    w.f_.shell.cursor->y += 1;
    EXPECT_EQ(w.ticks(3), Ticks(3, ""));
    // Onto another row by its own move: the ordinary rules again, and the
    // row past the end closes it.
    w.f_.shell.cursor->y += 28;
    EXPECT_EQ(w.ticks(2), (Ticks{"hover:12", "collapse"}));
}

// Opening moves the panel up by less than a screen's worth: the resting
// cursor is over a session's row now. The row that opened the panel stays
// the hovered one however the cursor is nudged inside that row; moving on to
// another zone is the person's own choice again.
TEST(HoverTick, TheRowThatOpenedThePanelStaysHoveredWhenThePanelMovesUnderTheCursor) {
    struct Case {
        const char* name;
        double dx, dy;  // the nudge, logical pixels
        Ticks expected;
    } cases[] = {
        {"one pixel down", 0, 1, {"", "", ""}},
        {"one pixel left", -1, 0, {"", "", ""}},
        {"to the bottom of that row", 0, 17, {"", "", ""}},
        {"onto the next row", 0, 18, {"hover:2", "", ""}},
        {"into the card", -40, 0, {"hover:-1", "", ""}},
        {"out of the panel", -700, 0, {"hover:-1 collapse", "collapse", "collapse"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HoverWorld w(1, 34, 120);
        auto& win = *w.f_.shell.window("main");
        win.position.y = 364;
        w.rows({0, 1, 2});
        w.cursor_from_right(-16, 54 + 14);  // the middle of row 0, "New terminal"
        EXPECT_EQ(w.ticks(2), (Ticks{"hover:0", "expand:0 focus"}));
        // The page widens the panel; it moves up by 24 pixels to fit, and
        // row 1 is under the cursor.
        w.resize(618, 982 - 364 + 24 - 25);
        win.position.y = 364 - 24;
        EXPECT_EQ(w.ticks(2), Ticks(2, ""));
        w.f_.shell.cursor->x += c.dx;
        w.f_.shell.cursor->y += c.dy;
        EXPECT_EQ(w.ticks(3), c.expected);
    }
}

// The panel moves again (the page's size arrives late) after the cursor was
// nudged: the zone it lands in is again the panel's doing.
TEST(HoverTick, APanelThatMovesAfterTheNudgeTakesTheZoneAnew) {
    HoverWorld w(1, 34, 120);
    auto& win = *w.f_.shell.window("main");
    win.position.y = 364;
    w.rows({0, 1, 2});
    w.cursor_from_right(-16, 54 + 14);
    EXPECT_EQ(w.ticks(2), (Ticks{"hover:0", "expand:0 focus"}));
    // Wide at once, moved only later.
    w.resize(618, 500);
    EXPECT_EQ(w.tick(), "");
    w.f_.shell.cursor->y += 1;
    EXPECT_EQ(w.tick(), "");
    w.resize(618, 600);
    win.position.y = 364 - 30;
    EXPECT_EQ(w.ticks(3), Ticks(3, ""));
    // The cursor's own way onward counts again.
    w.f_.shell.cursor->y += 28;
    EXPECT_EQ(w.tick(), "hover:2");
}

TEST(HoverTick, HoverStripWidthCountsAsExpanded) {
    HoverWorld w(2, 256, 120);
    w.cursor_from_right(-5, 54 + 3);  // row 0, an action row that does not expand
    EXPECT_EQ(w.ticks(2), (Ticks{"hover:0", "collapse"}));
}

TEST(HoverTick, ExpandedRailColumnAboveThePanelCollapsesAtOnce) {
    HoverWorld w(1, 618, 560);
    w.cursor_from_right(-5, -3);
    EXPECT_EQ(w.tick(), "collapse");
    w.cursor_from_right(-5, 20);
    EXPECT_EQ(w.tick(), "hover:-2");
    w.cursor_from_right(-5, 47);
    EXPECT_EQ(w.tick(), "hover:-3");
}

TEST(HoverTick, StripEdgesAreHalfOpen) {
    // Exactly 32 logical pixels from the right edge is on the strip; exactly
    // at the right edge is outside the panel.
    HoverWorld w(2);
    w.cursor_from_right(-32, 10);
    EXPECT_EQ(w.tick(), "hover:-2");
    w.cursor_from_right(0, 10);
    EXPECT_EQ(w.tick(), "hover:-1");
}

TEST(HoverTick, NothingAtAllWhileDraggingOrWithoutACursor) {
    HoverWorld w(1);
    w.f_.app.popover.dragging = true;
    w.cursor_from_right(-5, 10);
    w.ticks(3);
    EXPECT_TRUE(w.f_.shell.emitted().empty());
    w.f_.app.popover.dragging = false;
    w.f_.shell.cursor.reset();
    w.tick();
    EXPECT_TRUE(w.f_.shell.emitted().empty());
}

TEST(HoverTick, CursorEventIsRelativeAndLogical) {
    HoverWorld w(2);
    auto& win = *w.f_.shell.window("main");
    w.cursor_abs(win.position.x - 20, win.position.y + 30);
    app::hover_tick(w.f_.app, w.cells_);
    auto cursor = w.f_.shell.emitted_named("qv-cursor");
    ASSERT_EQ(cursor.size(), 1u);
    EXPECT_EQ(cursor[0].payload, R"({"x":-10.0,"y":15.0})");
}

// An idle page is not woken nine times a second: the position goes out
// when it differs from the last one sent, whether the pointer or the panel
// moved.
TEST(HoverTick, CursorEventOnlyWhenThePositionChanges) {
    HoverWorld w(2);
    auto& win = *w.f_.shell.window("main");
    const auto sent = [&] {
        std::vector<std::string> out;
        for (const auto& e : w.f_.shell.take_emitted())
            if (e.event == "qv-cursor") out.push_back(e.payload);
        return out;
    };
    const auto ticks = [&](int n) {
        for (int i = 0; i < n; ++i) app::hover_tick(w.f_.app, w.cells_);
        return sent();
    };
    using Sent = std::vector<std::string>;
    w.cursor_abs(win.position.x - 20, win.position.y + 30);
    EXPECT_EQ(ticks(5), (Sent{R"({"x":-10.0,"y":15.0})"}));
    w.cursor_abs(win.position.x - 20, win.position.y + 32);
    EXPECT_EQ(ticks(3), (Sent{R"({"x":-10.0,"y":16.0})"}));
    win.position.y += 10;  // the panel moved under a still pointer
    EXPECT_EQ(ticks(3), (Sent{R"({"x":-10.0,"y":11.0})"}));
    w.cursor_abs(win.position.x - 20, win.position.y + 30);
    w.f_.app.popover.dragging = true;  // nothing while the grip is dragged
    EXPECT_EQ(ticks(2), Sent{});
    w.f_.app.popover.dragging = false;
    EXPECT_EQ(ticks(2), (Sent{R"({"x":-10.0,"y":15.0})"}));
}

// A page loaded afresh (reloaded, or a new web process after a crash) has
// never been told where the pointer is: it hears the position at the next
// tick even though the pointer has not moved.
TEST(HoverTick, CursorEventAgainForAPageLoadedAfresh) {
    HoverWorld w(2);
    auto& r = w.f_.app.registrar;
    app::attach_panel(w.f_.app, r, app::SetupOptions{});
    r.bind_late();
    auto& win = *w.f_.shell.window("main");
    w.cursor_abs(win.position.x - 20, win.position.y + 30);
    const auto cursor_events = [&](int ticks) {
        std::size_t n = 0;
        for (int i = 0; i < ticks; ++i) app::hover_tick(w.f_.app, w.cells_);
        for (const auto& e : w.f_.shell.take_emitted()) n += e.event == "qv-cursor";
        return n;
    };
    EXPECT_EQ(cursor_events(3), 1u);
    EXPECT_EQ(cursor_events(3), 0u);
    w.f_.shell.fire_page_event(test::main_caller(), "ui-ready", "null");
    EXPECT_EQ(cursor_events(3), 1u);
    EXPECT_EQ(cursor_events(3), 0u);
}

TEST(HoverTick, FirstHoverEventOnlyWhenAZoneIsReached) {
    HoverWorld w(1);
    w.cursor_from_right(-300, 500);  // far from the rail
    EXPECT_EQ(w.ticks(2), (Ticks{"", ""}));
}

class FollowWorld : public HoverWorld {
public:
    FollowWorld() : HoverWorld(1) {
        // A second monitor to the left, at scale 2, with its own menu bar.
        f_.shell.monitors.push_back(monitor(-2880, 0, 2880, 1800, 2, 50));
    }
};

TEST(HoverTick, CollapsedPanelFollowsTheCursorToAnotherMonitorAfterEightTicks) {
    FollowWorld w;
    auto& win = *w.f_.shell.window("main");
    const int below = win.position.y - 25;  // 64 logical pixels at scale 1
    w.cursor_abs(-1000, 500);
    Ticks expected(7, "");
    // x: right edge minus 34 logical at scale 2; y: same distance below the
    // work area's top, scaled.
    expected.push_back("move:" + std::to_string(-68) + "," + std::to_string(50 + below * 2));
    EXPECT_EQ(w.ticks(8), expected);
    EXPECT_EQ(w.cells_.follow_count.load(), 0);
}

TEST(HoverTick, FollowClampsInsideTheTargetWorkArea) {
    FollowWorld w;
    auto& win = *w.f_.shell.window("main");
    win.position.y = 25 + 950;  // far down on the first monitor
    win.size.height = 200;
    w.cursor_abs(-1000, 500);
    auto t = w.ticks(8);
    EXPECT_EQ(t.back(), "move:-68," + std::to_string(50 + 1750 - 400));
}

TEST(HoverTick, FollowCountKeepsRisingWhileExpandedAndMovesOnTheFirstCollapsedTick) {
    FollowWorld w;
    w.resize(618, 560);
    w.cursor_abs(-1000, 500);
    auto t = w.ticks(10);
    EXPECT_EQ(t[0], "collapse");
    for (const auto& s : t) EXPECT_EQ(s.find("move"), std::string::npos);
    EXPECT_EQ(w.cells_.follow_count.load(), 10);
    w.resize(34, 200);
    EXPECT_TRUE(w.tick().starts_with("move:"));
}

TEST(HoverTick, ReturningToTheSameMonitorResetsTheFollowCount) {
    FollowWorld w;
    w.cursor_abs(-1000, 500);
    w.ticks(5);
    EXPECT_EQ(w.cells_.follow_count.load(), 5);
    w.cursor_abs(100, 500);  // same monitor as the panel, outside it
    w.tick();
    EXPECT_EQ(w.cells_.follow_count.load(), 0);
    w.cursor_abs(-1000, 500);
    EXPECT_EQ(w.ticks(7), Ticks(7, ""));
}

TEST(HoverTick, UnknownMonitorLeavesTheFollowCountAlone) {
    FollowWorld w;
    w.cursor_abs(-1000, 500);
    w.ticks(3);
    w.cursor_abs(-99999, -99999);  // no monitor there
    w.ticks(3);
    EXPECT_EQ(w.cells_.follow_count.load(), 3);
}

TEST(HoverTick, ExpansionRunsTheUpdateThrottle) {
    HoverWorld w(1);
    int throttled = 0;
    w.f_.app.update_throttle = [&](app::App&) { ++throttled; };
    w.cursor_from_right(-5, 10);
    w.ticks(4);
    EXPECT_EQ(throttled, 3);
}

}  // namespace
}  // namespace qv
