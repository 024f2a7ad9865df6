/*
 * Checks how the panel's window is placed, shaped, shown and collapsed in response to the page's
 * messages. Handlers that touch the window decode their payload at once and post the rest, so most
 * tests call a handler, let the fake shell run what was posted, and then look at the window, the
 * recorded calls or the emitted events. Payloads that do not decode post nothing. The page works
 * in logical pixels and the window's position is in physical ones, so the monitor's scale enters
 * most expected numbers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/doors.h"
#include "app/placement.h"
#include "test_support.h"

namespace qv {
namespace {

using test::FakeApp;
using test::monitor;

// The size and offset are logical, as the page sends them; the expected x and y are physical, as
// the window gets them.
struct PlaceCase {
    const char* name;
    platform::Monitor mon;
    double w, h, offset;
    int x, y;
};

// The panel sits against the right edge of the work area, the offset below its top. At scale 2 a
// width of 34 takes 68 pixels, so x is 3024 - 68 = 2956, and y is 50 + 2 * 64 = 178. An offset too
// large is cut so that the panel ends at the bottom, 925 - 200 = 725. A panel too large for the
// area starts at its left or top edge.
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
        const auto frame = app::apply_panel_bounds(f.app, c.w, c.h, c.offset);
        auto pos = f.shell.outer_position("main");
        ASSERT_TRUE(pos) << c.name;
        EXPECT_EQ(pos->x, c.x) << c.name;
        EXPECT_EQ(pos->y, c.y) << c.name;
        // What the page is told: the same place in logical pixels.
        ASSERT_TRUE(frame) << c.name;
        EXPECT_DOUBLE_EQ(frame->x, c.x / c.mon.scale) << c.name;
        EXPECT_DOUBLE_EQ(frame->y, c.y / c.mon.scale) << c.name;
        // The size comes back as it was asked for, even where it is 1e12. Limits on the size are
        // tested through on_set_panel_bounds.
        EXPECT_DOUBLE_EQ(frame->w, c.w) << c.name;
        EXPECT_DOUBLE_EQ(frame->h, c.h) << c.name;
    }
}

TEST(ApplyPanelBounds, WithoutAMonitorOnlyTheSizeChanges) {
    FakeApp f;
    f.shell.monitors = {monitor(0, 0, 1920, 1080, 1)};
    f.add_main_window();
    // A recognisable position, so that any move would show.
    f.shell.window("main")->position = {5, 6};
    f.shell.current_monitor_override = -2;
    app::apply_panel_bounds(f.app, 300, 400, 64);
    EXPECT_EQ(f.shell.window("main")->size.width, 300);
    EXPECT_EQ(f.shell.window("main")->position.x, 5);
    EXPECT_EQ(f.shell.window("main")->position.y, 6);
}

TEST(ApplyPanelBounds, NoWindowDoesNothing) {
    FakeApp f;
    f.shell.monitors = {monitor(0, 0, 1920, 1080, 1)};
    app::apply_panel_bounds(f.app, 300, 400, 64);
    // The list of calls is empty although there is a monitor: without the window nothing is asked
    // of the shell.
    EXPECT_TRUE(f.shell.calls.empty());
}

// Two requests make two tasks and two answers, even though both ask for the same place. They are
// not merged.
TEST(SetPanelBounds, MissingOrNullOffsetMeans64AndEveryRequestIsAnswered) {
    FakeApp f;
    f.shell.monitors = {monitor(0, 0, 1920, 1080, 1, 25)};
    f.add_main_window();
    app::on_set_panel_bounds(f.app, R"({"w":300,"h":400})");
    app::on_set_panel_bounds(f.app, R"({"w":300,"h":400,"offset":null})");
    EXPECT_EQ(f.shell.posted_count(), 2u);
    EXPECT_TRUE(f.shell.emitted_named("qv-panel-bounds-applied").empty());  // only after applying
    // Plays the part of the main thread, which runs the posted tasks in this and the following
    // tests.
    f.shell.run_posted();
    const auto applied = f.shell.emitted_named("qv-panel-bounds-applied");
    ASSERT_EQ(applied.size(), 2u);
    EXPECT_EQ(f.shell.window("main")->position.y, 25 + 64);
    EXPECT_EQ(f.shell.window("main")->position.x, 1920 - 300);
    // The answer says where the panel now is.
    for (const auto& e : applied)
        EXPECT_EQ(nlohmann::json::parse(e.payload), nlohmann::json::parse(R"({"x":1620,"y":89,"w":300,"h":400})"));
}

// Worked in physical pixels, x is 2880 - 2 * 618 = 1644 and y is 50 + 2 * 100 = 250. Divided by
// the scale of 2 they give the 822 and 125 that the page is told.
TEST(SetPanelBounds, TheAnswerGivesTheFrameInLogicalPixels) {
    FakeApp f;
    f.shell.monitors = {monitor(0, 0, 2880, 1800, 2, 50)};
    f.add_main_window();
    app::on_set_panel_bounds(f.app, R"({"w":618,"h":700,"offset":100})");
    f.shell.run_posted();
    const auto applied = f.shell.emitted_named("qv-panel-bounds-applied");
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(applied[0].payload),
              nlohmann::json::parse(R"({"x":822,"y":125,"w":618,"h":700})"));
}

// A collapsed panel's web view gives up its own focus (the window keeps the
// keyboard): WebKit would otherwise refresh with the display for as long as
// it idles. An open panel keeps its focus.
TEST(SetPanelBounds, ACollapsedPanelReleasesItsContentsFocus) {
    // Starts from a fresh app for each payload, so the count covers that one request. It compares
    // whole recorded calls, so the text must match exactly.
    const auto released = [](const char* payload) {
        FakeApp f;
        f.shell.monitors = {monitor(0, 0, 1920, 1080, 1)};
        f.add_main_window();
        app::on_set_panel_bounds(f.app, payload);
        f.shell.run_posted();
        return std::count(f.shell.calls.begin(), f.shell.calls.end(), "release-content-focus main");
    };
    EXPECT_EQ(released(R"({"w":34,"h":620})"), 1);
    // This width and the next pin the border: 239 still counts as collapsed and 240 is open.
    EXPECT_EQ(released(R"({"w":239,"h":620})"), 1);
    EXPECT_EQ(released(R"({"w":240,"h":620})"), 0);
    EXPECT_EQ(released(R"({"w":618,"h":620})"), 0);
}

TEST(SetPanelBounds, AnsweredEvenWhenThereIsNoMonitor) {
    FakeApp f;
    f.add_main_window();
    // Makes the look-up of monitors fail, so there is no frame to report, but the request must
    // still be answered.
    f.shell.monitors_fail = true;
    app::on_set_panel_bounds(f.app, R"({"w":300,"h":400})");
    f.shell.run_posted();
    const auto applied = f.shell.emitted_named("qv-panel-bounds-applied");
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].payload, "null");  // placed nowhere: nothing to tell
}

// Both sizes must be there, be numbers and fit a double, which 1e999 does not. The offset may be
// absent or null but not text. A member given twice or text after the value spoils the whole
// payload.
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
        app::on_set_panel_bounds(f.app, p);
        // Zero tasks were run, so the payload was refused before anything was posted and not
        // inside the task.
        EXPECT_EQ(f.shell.run_posted(), 0u) << p;
        EXPECT_TRUE(f.shell.emitted().empty()) << p;
    }
}

TEST(SetPanelBounds, SizesAreClampedBeforeTheyReachTheWindow) {
    FakeApp f;
    f.shell.monitors = {monitor(0, 0, 1920, 1080, 1)};
    f.add_main_window();
    // Sizes are held between 1 and 16384: 0 and -5 both become 1, and 1e300 in the next request
    // becomes 16384. The offset of -1e300 ends at the top of the work area.
    app::on_set_panel_bounds(f.app, R"({"w":0,"h":-5})");
    app::on_set_panel_bounds(f.app, R"({"w":1e300,"h":1e300,"offset":-1e300})");
    f.shell.run_posted();
    std::vector<std::string> sizes;
    // Other calls are recorded between the sizes, so only those that begin with "size " are kept,
    // in the order they were made.
    for (const auto& c : f.shell.calls)
        if (c.starts_with("size ")) sizes.push_back(c);
    EXPECT_EQ(sizes, (std::vector<std::string>{"size main 1x1", "size main 16384x16384"}));
    EXPECT_EQ(f.shell.window("main")->position.y, 0);
}

// Within the list, whatever is no whole number or is negative is skipped, while order and repeats
// are kept. A single index counts when the list is not an array. Numbers are narrowed to 32 bits
// before the sign is checked: 4294967297 is 2^32 + 1 and becomes row 1, while 9223372036854775807
// becomes -1 and is dropped.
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
    for (const auto& c : cases) EXPECT_EQ(app::parse_expand_rows(c.payload), c.rows) << c.payload;
}

TEST(RailExpandRow, ReplacesTheListAndClearsItOnBadInput) {
    FakeApp f;
    app::on_rail_expand_row(f.app, R"({"indices":[0,1,2]})");
    EXPECT_EQ(f.app.popover.copy_expand_rows(), (std::vector<std::int32_t>{0, 1, 2}));
    // Input that does not parse empties the list; the rows of the earlier message are not kept.
    app::on_rail_expand_row(f.app, "{oops");
    EXPECT_TRUE(f.app.popover.copy_expand_rows().empty());
}

// A rectangle as the page writes it: x, y, w, h and the optional radii.
std::string rect(const char* members) { return std::string("{") + members + "}"; }

// Joins the rectangles as plain text without checking them, so that the refusal tests can build
// broken ones with it too.
std::string shape_of(std::initializer_list<std::string> rects) {
    std::string out = R"({"rects":[)";
    bool first = true;
    for (const auto& r : rects) {
        if (!first) out += ',';
        first = false;
        out += r;
    }
    return out + "]}";
}

// Gives n equal rectangles of one pixel, for testing how many a shape may have.
std::string many_rects(int n) {
    std::string out = R"({"rects":[)";
    for (int i = 0; i < n; ++i) out += std::string(i ? "," : "") + R"({"x":0,"y":0,"w":1,"h":1})";
    return out + "]}";
}

bool same_rect(const platform::ShapeRect& a, const platform::ShapeRect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height &&
           a.left_radius == b.left_radius && a.right_radius == b.right_radius;
}

// Only for failure messages: the comparison yields a bare true or false, which would not show
// which rectangle came out.
std::string describe(const std::vector<platform::ShapeRect>& rects) {
    std::string out;
    for (const auto& r : rects)
        out += "{" + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
               std::to_string(r.height) + "," + std::to_string(r.left_radius) + "," +
               std::to_string(r.right_radius) + "} ";
    return out;
}

// Rectangles come out in the order they were sent, since the page's order is kept and nothing is
// sorted or merged. Unknown members are passed over, both beside the list and within a rectangle.
// Coordinates may be negative down to -16384, and a radius that is absent or null counts as 0.
TEST(DecodePanelShape, TheRectanglesThePageDraws) {
    using platform::ShapeRect;
    struct Case {
        const char* name;
        std::string payload;
        std::vector<ShapeRect> rects;
    };
    const Case cases[] = {
        {"nothing drawn", R"({"rects":[]})", {}},
        {"the collapsed rail", shape_of({rect(R"("x":0,"y":40,"w":34,"h":58,"rl":8)")}), {{0, 40, 34, 58, 8, 0}}},
        // Edges move outwards to whole pixels (the drawn area never shrinks);
        // radii are cut to whole pixels.
        {"fractions", shape_of({rect(R"("x":-1.5,"y":-0.5,"w":10.2,"h":0.1,"rl":3.9,"rr":0.99)")}),
         {{-2, -1, 11, 1, 3, 0}}},
        {"fractions above zero", shape_of({rect(R"("x":1.5,"y":2.99,"w":3,"h":4.000001)")}), {{1, 2, 3, 5, 0, 0}}},
        {"absent and null radii are square corners",
         shape_of({rect(R"("x":2,"y":3,"w":4,"h":5,"rl":null)"), rect(R"("x":2,"y":3,"w":4,"h":5,"rr":null)")}),
         {{2, 3, 4, 5, 0, 0}, {2, 3, 4, 5, 0, 0}}},
        {"rail, card and strip in the page's order",
         shape_of({rect(R"("x":584,"y":40,"w":34,"h":100,"rl":8,"rr":0)"),
                   rect(R"("x":0,"y":0,"w":580,"h":520,"rl":8,"rr":8)"),
                   rect(R"("x":362,"y":54,"w":222,"h":28,"rl":6,"rr":6)")}),
         {{584, 40, 34, 100, 8, 0}, {0, 0, 580, 520, 8, 8}, {362, 54, 222, 28, 6, 6}}},
        {"the largest values", shape_of({rect(R"("x":-16384,"y":16384,"w":16384,"h":16384,"rl":16384,"rr":16384)")}),
         {{-16384, 16384, 16384, 16384, 16384, 16384}}},
        {"members it does not know are ignored",
         R"( {"rects":[{"x":0,"y":0,"w":1,"h":1,"kind":"card"}],"frame":7} )", {{0, 0, 1, 1, 0, 0}}},
        {"numbers written with exponents", shape_of({rect(R"("x":1e1,"y":0,"w":2E2,"h":1.5e0)")}),
         {{10, 0, 200, 2, 0, 0}}},
    };
    for (const auto& c : cases) {
        const auto got = app::decode_panel_shape(c.payload);
        // Must stop the test on failure, because the next lines read the value.
        ASSERT_TRUE(got.has_value()) << c.name;
        // The sizes are compared first, since std::equal takes its length from the first range
        // alone and would read past the end of a shorter second one.
        EXPECT_TRUE(got->size() == c.rects.size() &&
                    std::equal(got->begin(), got->end(), c.rects.begin(), same_rect))
            << c.name << ": " << describe(*got);
    }
    // 32 is the largest number accepted; the next test has 33 refused. The empty fallback turns a
    // refusal into a size of 0, which fails the check without reading a missing value.
    EXPECT_EQ(app::decode_panel_shape(many_rects(32)).value_or(std::vector<ShapeRect>{}).size(), 32u);
}

// A refusal gives no value at all, which is different from an empty shape. One bad rectangle
// refuses the whole shape, even among good ones, so a window is never cut to part of what was
// sent. Limits apply to the number as written: an x of 16384.5 is already beyond 16384.
TEST(DecodePanelShape, RefusesWhatIsNoShape) {
    struct Case {
        const char* name;
        std::string payload;
    };
    const Case cases[] = {
        // Not one strict JSON value.
        {"empty", ""},
        {"not JSON", "rects"},
        {"cut short", R"({"rects":[{"x":0,"y":0,"w":1,"h":1})"},
        {"two values", R"({"rects":[]} {"rects":[]})"},
        {"text after the value", R"({"rects":[]}x)"},
        {"a member named twice", R"({"rects":[],"rects":[]})"},
        {"a rectangle member named twice", shape_of({rect(R"("x":0,"x":1,"y":0,"w":1,"h":1)")})},
        {"a comment", R"(/* shape */ {"rects":[]})"},
        {"a trailing comma", R"({"rects":[],})"},
        // Of the wrong type.
        {"null", "null"},
        {"an array", "[]"},
        {"a number", "5"},
        {"no rects", "{}"},
        {"rects null", R"({"rects":null})"},
        {"rects an object", R"({"rects":{}})"},
        {"rects text", R"({"rects":"card"})"},
        {"a rectangle that is a number", R"({"rects":[5]})"},
        {"a rectangle that is null", R"({"rects":[null]})"},
        {"a rectangle that is a list", R"({"rects":[[0,0,1,1]]})"},
        {"x as text", shape_of({rect(R"("x":"0","y":0,"w":1,"h":1)")})},
        {"w true", shape_of({rect(R"("x":0,"y":0,"w":true,"h":1)")})},
        {"h a list", shape_of({rect(R"("x":0,"y":0,"w":1,"h":[1])")})},
        {"rl as text", shape_of({rect(R"("x":0,"y":0,"w":1,"h":1,"rl":"8")")})},
        {"rr false", shape_of({rect(R"("x":0,"y":0,"w":1,"h":1,"rr":false)")})},
        // Missing members.
        {"no x", shape_of({rect(R"("y":0,"w":1,"h":1)")})},
        {"no y", shape_of({rect(R"("x":0,"w":1,"h":1)")})},
        {"no w", shape_of({rect(R"("x":0,"y":0,"h":1)")})},
        {"h null", shape_of({rect(R"("x":0,"y":0,"w":1,"h":null)")})},
        // Out of range.
        {"no width", shape_of({rect(R"("x":0,"y":0,"w":0,"h":1)")})},
        {"no height", shape_of({rect(R"("x":0,"y":0,"w":1,"h":0)")})},
        {"a negative width", shape_of({rect(R"("x":0,"y":0,"w":-1,"h":1)")})},
        {"a negative height", shape_of({rect(R"("x":0,"y":0,"w":1,"h":-0.5)")})},
        {"a negative left radius", shape_of({rect(R"("x":0,"y":0,"w":1,"h":1,"rl":-1)")})},
        {"a negative right radius", shape_of({rect(R"("x":0,"y":0,"w":1,"h":1,"rr":-0.5)")})},
        {"x beyond the largest window", shape_of({rect(R"("x":16384.5,"y":0,"w":1,"h":1)")})},
        {"y below the smallest", shape_of({rect(R"("x":0,"y":-16385,"w":1,"h":1)")})},
        {"w beyond the largest window", shape_of({rect(R"("x":0,"y":0,"w":16385,"h":1)")})},
        {"a radius beyond the largest window", shape_of({rect(R"("x":0,"y":0,"w":1,"h":1,"rl":1e300)")})},
        {"a number beyond a double", shape_of({rect(R"("x":0,"y":0,"w":1e999,"h":1)")})},
        {"a whole number beyond 64 bits", shape_of({rect(R"("x":18446744073709551616,"y":0,"w":1,"h":1)")})},
        {"the largest unsigned whole number", shape_of({rect(R"("x":0,"y":18446744073709551615,"w":1,"h":1)")})},
        {"one bad rectangle among good ones",
         shape_of({rect(R"("x":0,"y":0,"w":1,"h":1)"), rect(R"("x":0,"y":0,"w":0,"h":1)"),
                   rect(R"("x":0,"y":0,"w":1,"h":1)")})},
        {"more rectangles than a page draws", many_rects(33)},
    };
    for (const auto& c : cases) {
        const auto got = app::decode_panel_shape(c.payload);
        EXPECT_FALSE(got.has_value()) << c.name << " gave " << describe(got.value_or(std::vector<platform::ShapeRect>{}));
    }
}

TEST(PanelShape, CutsTheWindowOnTheMainThreadAndDropsWhatDoesNotDecode) {
    FakeApp f;
    f.add_main_window();
    // The height of 58.2 is rounded up to whole pixels, so the window gets 59.
    app::on_panel_shape(f.app, shape_of({rect(R"("x":0,"y":40,"w":34,"h":58.2,"rl":8)")}));
    EXPECT_TRUE(f.shell.window("main")->drawn_area.empty());  // nothing on the bridge thread
    EXPECT_EQ(f.shell.run_posted(), 1u);
    ASSERT_EQ(f.shell.window("main")->drawn_area.size(), 1u);
    EXPECT_TRUE(same_rect(f.shell.window("main")->drawn_area[0], {0, 40, 34, 59, 8, 0}));

    app::on_panel_shape(f.app, R"({"rects":[{"x":0,"y":0,"w":0,"h":1}]})");
    app::on_panel_shape(f.app, "null");
    // Neither payload posted a task, so the area set before stays as it was.
    EXPECT_EQ(f.shell.run_posted(), 0u);
    EXPECT_EQ(f.shell.window("main")->drawn_area.size(), 1u);

    // An empty shape is a shape: the page draws nothing.
    app::on_panel_shape(f.app, R"({"rects":[]})");
    // Unlike the refused payloads, the empty list does post a task, and that clears the drawn
    // area.
    f.shell.run_posted();
    EXPECT_TRUE(f.shell.window("main")->drawn_area.empty());

    // Without the panel's window the shape goes nowhere.
    FakeApp bare;
    app::on_panel_shape(bare.app, R"({"rects":[]})");
    // The task is posted all the same; it finds no window only when it runs, and then calls
    // nothing.
    EXPECT_EQ(bare.shell.run_posted(), 1u);
    EXPECT_TRUE(bare.shell.calls.empty());
}

// The flag is set or clear and does not count, so one end clears it after two starts. A lost end
// is made good by the next one.
TEST(RailDrag, FlagIsNotNested) {
    FakeApp f;
    app::on_rail_drag_start(f.app);
    app::on_rail_drag_start(f.app);
    EXPECT_TRUE(f.app.popover.dragging.load());
    app::on_rail_drag_end(f.app);
    EXPECT_FALSE(f.app.popover.dragging.load());
}

// The left and top edges belong to a monitor and the right and bottom ones do not, so x = 1920
// falls on the second monitor only. At (1000, 1080) the point is just below the first monitor and
// left of the second, so there is none.
TEST(MonitorAt, FrameContainsThePointHalfOpen) {
    FakeApp f;
    f.shell.monitors = {monitor(0, 0, 1920, 1080, 1), monitor(1920, 0, 2560, 1440, 2)};
    EXPECT_EQ(app::monitor_at(f.app, 1919.5, 10)->frame.x, 0);
    EXPECT_EQ(app::monitor_at(f.app, 1920, 10)->frame.x, 1920);
    EXPECT_FALSE(app::monitor_at(f.app, 1000, 1080));
    EXPECT_FALSE(app::monitor_at(f.app, -0.5, 0));
    // A failing look-up gives no monitor, even for a point that was inside one before.
    f.shell.monitors_fail = true;
    EXPECT_FALSE(app::monitor_at(f.app, 10, 10));
}

// The flag only decides about focus: one of the two calls passes true, so there is one focus
// request, while the expand event and the throttle happen in both.
TEST(ShowPopover, ExpandsFocusesAndRunsTheThrottle) {
    FakeApp f;
    f.add_main_window();
    int throttled = 0;
    f.app.update_throttle = [&](app::App&) { ++throttled; };
    app::show_popover(f.app, false);
    app::show_popover(f.app, true);
    EXPECT_EQ(f.shell.emitted_named("qv-expand").size(), 2u);
    EXPECT_EQ(f.shell.emitted_named("qv-expand")[0].payload, "null");
    EXPECT_EQ(f.shell.window("main")->focus_requests, 1);
    EXPECT_EQ(throttled, 2);
}

TEST(UpdateReady, OpensThePanelWithoutTakingFocus) {
    FakeApp f;
    f.add_main_window();
    // What the update's door is handed to open the panel with (it posts it).
    f.shell.post(app::updater_links(f.app).open_panel);
    EXPECT_TRUE(f.shell.emitted_named("qv-expand").empty());
    f.shell.run_posted();
    EXPECT_EQ(f.shell.emitted_named("qv-expand").size(), 1u);
    EXPECT_EQ(f.shell.window("main")->focus_requests, 0);
}

// The handler has to be attached before focus changes are fired. Gaining focus emits nothing, so
// the one event seen afterwards comes from the loss.
TEST(FocusLoss, EmitsCollapseOnlyWhenFocusIsLost) {
    FakeApp f;
    f.add_main_window();
    app::attach_focus_loss(f.app);
    f.shell.fire_focus("main", true);
    EXPECT_TRUE(f.shell.emitted().empty());
    f.shell.fire_focus("main", false);
    ASSERT_EQ(f.shell.emitted().size(), 1u);
    EXPECT_EQ(f.shell.emitted()[0].event, "qv-collapse");
}

}  // namespace
}  // namespace qv
