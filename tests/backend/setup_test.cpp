/*
 * Runs app::setup on a recording fake shell and checks what it leaves there: the panel window, the
 * order of calls and listeners, and the events sent to the page. Monitors are set before setup
 * because the panel is placed from them. Tests that count events first discard those already
 * emitted with take_emitted(), so that only the later step is measured. The remaining tests cover
 * the version payload, the configuration built on a thread of its own and the pixels of the window
 * icon.
 */
#include <gtest/gtest.h>

#include "config/app_config.h"
#include "app/icon.h"
#include "app/setup.h"
#include "updater/updater.h"
#include "test_support.h"

namespace qv {
namespace {

using test::FakeApp;
using test::monitor;

// The default is an unreachable host, which leads to the embedded page. The flag is captured by
// value because the callback is called after this function has returned.
app::SetupOptions options(bool remote = false) {
    app::SetupOptions o;
    o.remote_reachable = [remote] { return remote; };
    o.remote_url = "https://quillvane.app/app/";
    o.version = "0.2.54";
    o.panel_owner = 4242;
    return o;
}

// The flags are announced in another order than they appear in, so the sorted keys cannot come
// from the order of the calls. The owner's number goes out as the string "4242", not as a JSON
// number.
TEST(AppVersion, PayloadHasTheSixMembersInKeyOrder) {
    platform::FakeShell shell;
    core::Registrar doors(shell);
    for (const char* flag : {"terminal", "newTerminal", "boardFiles", "enableTracking"}) doors.announce(flag);
    EXPECT_EQ(app::app_version_payload("0.2.54", 4242, doors),
              R"({"boardFiles":true,"enableTracking":true,"newTerminal":true,"panelOwner":"4242","terminal":true,"version":"0.2.54"})");
}

TEST(Setup, CreatesTheCollapsedPanelDockedRightAndShowsIt) {
    FakeApp f;
    // A display of scale 2 whose work area starts 50 pixels down, so that a mix-up of window units
    // and pixels, or of the full and the usable area, changes the position.
    f.shell.monitors = {monitor(0, 0, 3024, 1964, 2, 50)};
    std::string error;
    ASSERT_TRUE(app::setup(f.app, options(), &error)) << error;
    auto* w = f.shell.window("main");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->spec.title, "quillvane");
    EXPECT_EQ(w->spec.url, "index.html");
    EXPECT_EQ(w->spec.width, 34);
    EXPECT_EQ(w->spec.height, 58);
    EXPECT_FALSE(w->spec.resizable);
    EXPECT_FALSE(w->spec.visible);  // created hidden, shown once placed
    EXPECT_FALSE(w->spec.decorations);
    EXPECT_TRUE(w->spec.transparent);
    EXPECT_TRUE(w->spec.always_on_top);
    EXPECT_FALSE(w->spec.shadow);
    EXPECT_TRUE(w->visible);
    EXPECT_TRUE(w->all_workspaces);
    // The spec's width of 34 is 68 pixels at scale 2, so docking to the right edge gives 3024 - 68
    // = 2956. The height is counted from below the menu bar: 50 + 128 = 178.
    EXPECT_EQ(w->position.x, 3024 - 68);
    EXPECT_EQ(w->position.y, 50 + 128);
    // Placed before it is shown.
    const auto& calls = f.shell.calls;
    // Gives the index of the first call with this prefix, or calls.size() when there is none, so a
    // move that never happened fails the comparison below.
    auto at = [&](const std::string& prefix) {
        return std::find_if(calls.begin(), calls.end(), [&](auto& c) { return c.starts_with(prefix); }) - calls.begin();
    };
    EXPECT_LT(at("move main"), at("show main"));
    EXPECT_TRUE(f.shell.default_window_icon().has_value());
}

TEST(Setup, RemotePageWhenReachable) {
    FakeApp f;
    f.shell.monitors = {monitor(0, 0, 1920, 1080, 1)};
    // Passing a null error pointer is allowed when the caller does not want the text.
    ASSERT_TRUE(app::setup(f.app, options(true), nullptr));
    EXPECT_EQ(f.shell.window("main")->spec.url, "https://quillvane.app/app/");
}

// A build that names no web host shows the embedded page and asks no host
// whether it answers.
TEST(Setup, NoWebHostEmbeddedPageWithoutAProbe) {
    FakeApp f;
    f.shell.monitors = {monitor(0, 0, 1920, 1080, 1)};
    app::SetupOptions o = options();
    o.remote_url = "";
    int probes = 0;
    // This probe would say yes, so the embedded page below cannot be the result of an unreachable
    // host.
    o.remote_reachable = [&probes] {
        ++probes;
        return true;
    };
    ASSERT_TRUE(app::setup(f.app, o, nullptr));
    EXPECT_EQ(f.shell.window("main")->spec.url, "index.html");
    EXPECT_EQ(probes, 0);
}

// The window is created before any listener is registered, so a failure here leaves no handler
// behind that would act on a missing panel.
TEST(Setup, WindowFailureEndsTheStepWithTheError) {
    FakeApp f;
    f.shell.fail_create_window = true;
    std::string error;
    EXPECT_FALSE(app::setup(f.app, options(), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(f.shell.listener_order().empty());
}

// The whole list is compared, so a new listener has to be entered here at its exact place. A name
// appears once per registration: "ui-ready" is there three times because three separate handlers
// answer it.
TEST(Setup, RegistersThePanelListenersInOrder) {
    FakeApp f;
    f.shell.monitors = {monitor(0, 0, 1920, 1080, 1)};
    ASSERT_TRUE(app::setup(f.app, options(), nullptr));
    EXPECT_EQ(f.shell.listener_order(),
              (std::vector<std::string>{"pty-spawn", "pty-input", "pty-resize", "pty-kill", "pty-list", "pty-replay",
                                        "harnesses-list", "harness-ready", "skills-list",
                                        "open-capability-source", "open-harness-root", "open-marketplace",
                                        "staff-agent-create", "seat-files-list", "seat-app-content",
                                        "seat-avatar-save", "seat-avatar-content", "open-composio-connect",
                                        "composio-status", "composio-connection-save", "composio-tools-toggle",
                                        "composio-configs-write", "composio-fanout-seats",
                                        // a reloaded page hears the tracker's rows, then a staged update;
                                        // the tracker closes the rows of an exited session
                                        "ui-ready", "pty-exit", "ui-ready",
                                        // the panel's own, bound at once
                                        "panel-shape", "copy-text", "paste-primary", "paste-clipboard",
                                        // the table's, bound last in its order
                                        "focus-terminal", "new-terminal", "rail-expand-row", "set-panel-bounds",
                                        "rail-drag-start", "rail-drag-end", "enable-tracking", "choose-folder",
                                        "board-file-load", "board-file-save", "board-synthesize", "ui-ready",
                                        "update-ready", "apply-update"}));
}

TEST(Setup, UiReadyAnswersAppVersionEveryTime) {
    FakeApp f;
    f.shell.monitors = {monitor(0, 0, 1920, 1080, 1)};
    ASSERT_TRUE(app::setup(f.app, options(), nullptr));
    f.shell.take_emitted();
    // The payload plays no part: valid JSON and the bare word "garbage" get the same answer.
    f.shell.fire_page_event(test::main_caller(), "ui-ready", "null");
    f.shell.fire_page_event(test::main_caller(), "ui-ready", "garbage");
    auto v = f.shell.emitted_named("app-version");
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].payload, v[1].payload);
    EXPECT_EQ(v[0].payload, app::app_version_payload("0.2.54", 4242, f.app.registrar));
}

TEST(Setup, BackEndUpdateReadyReachesItsOwnListener) {
    FakeApp f;
    f.shell.monitors = {monitor(0, 0, 1920, 1080, 1)};
    ASSERT_TRUE(app::setup(f.app, options(), nullptr));
    // Work that setup posted has to run before the events are cleared and the focus count is read,
    // or its effects would be taken for those of the update.
    f.shell.run_posted();
    f.shell.take_emitted();
    const int focus_before = f.shell.window("main")->focus_requests;
    updater::StagedUpdate staged;
    staged.record.version = "0.3.0";
    // The updater is fetched from the registrar that owns it, which works only after setup has put
    // it there. The announcement then travels through posted work, hence the second run_posted().
    updater::stage_and_announce(*f.app.registrar.find_owned<updater::Updater>(), std::move(staged));
    f.shell.run_posted();
    EXPECT_EQ(f.shell.emitted_named("qv-expand").size(), 1u);
    // An update that arrives by itself may open the panel but must not take the keyboard from the
    // program in use.
    EXPECT_EQ(f.shell.window("main")->focus_requests, focus_before);
}

TEST(Setup, FocusLossCollapses) {
    FakeApp f;
    f.shell.monitors = {monitor(0, 0, 1920, 1080, 1)};
    ASSERT_TRUE(app::setup(f.app, options(), nullptr));
    f.shell.take_emitted();
    f.shell.fire_focus("main", false);
    // Exactly one event is expected, so losing focus must cause nothing besides the collapse.
    ASSERT_EQ(f.shell.emitted().size(), 1u);
    EXPECT_EQ(f.shell.emitted()[0].event, "qv-collapse");
}

TEST(ConfigThread, BuildsTheConfiguredIdentity) {
    auto c = config::create_on_config_thread(config::make_app_config);
    EXPECT_EQ(c.product_name, "quillvane");
    EXPECT_EQ(c.version, "0.2.54");
    EXPECT_EQ(c.identifier, "com.quillvane.app");
}

TEST(ConfigThread, RunsOnAnEightMebibyteStack) {
    // A frame of several MiB would overflow a default thread stack of a
    // smaller size limit; here it must fit.
    auto c = config::create_on_config_thread([] {
        // volatile keeps the compiler from dropping the array, and writing the first and last byte
        // touches both ends of the 6 MiB frame. Their sum, 1 + 2, comes back as version "3", which
        // shows that the function ran and its result crossed the thread.
        volatile char big[6 * 1024 * 1024];
        big[0] = 1;
        big[sizeof big - 1] = 2;
        config::AppConfig out;
        out.version = std::to_string(big[0] + big[sizeof big - 1]);
        return out;
    });
    EXPECT_EQ(c.version, "3");
}

TEST(ConfigThreadDeathTest, AFailureExitsWith101AndOneLine) {
    // In this style the child process starts the test program afresh instead of continuing from a
    // fork, which matters where the tested code starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is anchored at both ends, so standard error must hold this single line and
    // nothing else, ending with the exception's own text.
    EXPECT_EXIT(config::create_on_config_thread([]() -> config::AppConfig { throw std::runtime_error("bad key"); }),
                testing::ExitedWithCode(101), "^quillvane: the generated application context panicked during its creation: bad key\n$");
}

TEST(Icon, RoundedSquareWithAGreenDisc) {
    auto icon = app::default_window_icon();
    ASSERT_EQ(icon.width, 32);
    ASSERT_EQ(icon.height, 32);
    ASSERT_EQ(icon.rgba.size(), 4096u);
    // Four bytes per pixel, row by row: (16, 16) begins at byte (16 * 32 + 16) * 4 = 2112. Offset
    // 3 within a pixel is its alpha.
    auto px = [&](int x, int y) { return &icon.rgba[static_cast<std::size_t>((y * 32 + x) * 4)]; };
    for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(px(x, y)[3], 0) << x << "," << y;
    const std::uint8_t* edge = px(16, 0);
    EXPECT_EQ(edge[3], 255);
    EXPECT_EQ(edge[0], 0x23);
    EXPECT_EQ(edge[1], 0x27);
    EXPECT_EQ(edge[2], 0x33);
    const std::uint8_t* centre = px(16, 16);
    EXPECT_EQ(centre[0], 0x9f);
    EXPECT_EQ(centre[1], 0xd1);
    EXPECT_EQ(centre[2], 0xa0);
    EXPECT_EQ(centre[3], 255);
    // Alpha values strictly between 0 and 255 exist only if the rounded corners are smoothed; a
    // hard-edged icon would count zero.
    int partial = 0;
    for (int i = 0; i < 32 * 32; ++i) {
        const auto a = icon.rgba[static_cast<std::size_t>(i * 4 + 3)];
        if (a != 0 && a != 255) ++partial;
    }
    EXPECT_GT(partial, 0);
    // The disc reaches 8 pixels from the centre, so 9 to the right must show the background's red
    // value and not the disc's 0x9f.
    EXPECT_EQ(px(16 + 9, 16)[0], 0x23);  // outside the 16-pixel disc
}

}  // namespace
}  // namespace qv
