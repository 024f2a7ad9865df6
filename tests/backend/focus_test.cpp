// Terminal focus and new windows: the argument lists that reach the macOS
// programs, recorded by fake `osascript`, `open` and `defaults` in a
// temporary platform-tools folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "shared/hosts.h"
#include "app/doors.h"
#include "tracker/focus.h"
#include "core/platform_tools.h"
#include "test_support.h"
#include "tracking_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Call = std::vector<std::string>;  // program name, then its arguments

// Each call is recorded in a file of its own; `answer.<name>` is printed and
// `status.<name>` (when present) is the exit status.
constexpr const char* kRecorder = R"SH(#!/bin/sh
name=${0##*/}
f="$QV_RECORD/calls/$name.$(date +%s%N).$$"
printf '%s\0' "$name" "$@" > "$f.tmp" && mv "$f.tmp" "$f"
[ -f "$QV_RECORD/answer.$name" ] && cat "$QV_RECORD/answer.$name"
[ -f "$QV_RECORD/status.$name" ] && exit "$(cat "$QV_RECORD/status.$name")"
exit 0
)SH";

// Each test gets its own home with the recorder installed under the three program names, and two
// environment variables lead the code and the scripts to it. Member order matters: the folders are
// built from `home`, and `tracking` from `f`, so both must be declared before what uses them.
struct TerminalFocus : ::testing::Test {
    test::TempHome home;
    fs::path tools = home.path() / "tools";
    fs::path record = home.path() / "record";
    test::FakeApp f;
    tracker::Tracking tracking{f.shell, app::tracker_links(f.app)};

    // The `calls` folder has to exist before any fake runs, because the recorder redirects into it
    // and does not create it.
    TerminalFocus() {
        fs::create_directories(record / "calls");
        // The same script serves all three names, since it takes its name from `$0` and picks its
        // answer and status files by that.
        for (const char* name : {"osascript", "open", "defaults"}) test::write_program(tools / name, kRecorder);
        // The setting was never written: `defaults` fails.
        test::write_text(record / "status.defaults", "1");
        ::setenv("QUILLVANE_PLATFORM_TOOLS", tools.c_str(), 1);
        ::setenv("QV_RECORD", record.c_str(), 1);
    }
    // The worker is drained first, while the variables and the members that pending work may use
    // still exist.
    ~TerminalFocus() override {
        tracker::drain_worker();
        ::unsetenv("QUILLVANE_PLATFORM_TOOLS");
        ::unsetenv("QV_RECORD");
    }

    // Rebuilds the recorded calls from the files. Names begin with the program, then the time, so
    // sorting puts one program's calls in time order but groups different programs by name: a
    // `defaults` call comes before an `osascript` call whichever ran first.
    std::vector<Call> calls() {
        std::vector<fs::path> files;
        // The recorder writes to a `.tmp` name and renames when done, so skipping that extension
        // keeps half-written records out.
        for (auto& e : fs::directory_iterator(record / "calls"))
            if (e.path().extension() != ".tmp") files.push_back(e.path());
        std::sort(files.begin(), files.end());
        std::vector<Call> out;
        for (auto& p : files) {
            Call c;
            std::string text = test::read_file(p), part;
            // The recorder ends every argument with a NUL, so line breaks inside scripts and empty
            // arguments survive. `open\0-a\0Warp\0` gives {"open", "-a", "Warp"}, and nothing is
            // left in `part` at the end.
            for (char ch : text) {
                if (ch == '\0') {
                    c.push_back(part);
                    part.clear();
                } else {
                    part += ch;
                }
            }
            out.push_back(c);
        }
        return out;
    }
    // Keeps the time order of `calls()` within the one program. Reading `c[0]` relies on the
    // recorder always writing the program name first.
    std::vector<Call> calls_of(const std::string& name) {
        std::vector<Call> out;
        for (auto& c : calls())
            if (c[0] == name) out.push_back(c);
        return out;
    }
    // Waits for `n` calls of the program; started programs are not waited for.
    std::vector<Call> wait_calls(const std::string& name, std::size_t n) {
        // The result of the wait is dropped: after a timeout the caller simply gets the calls
        // found so far, so it must check the list itself. With `n` = 0 the condition holds at once
        // and nothing is waited for.
        test::wait_until([&] { return calls_of(name).size() >= n; });
        return calls_of(name);
    }
    // Sends the request as the panel's page would, so `listen()` must have been called before.
    // Draining afterwards lets a test look at the emitted events straight away.
    void focus(const std::string& payload) {
        f.shell.fire_page_event(test::main_caller(), "focus-terminal", payload);
        tracker::drain_worker();
    }
    void new_terminal(const std::string& payload) {
        f.shell.fire_page_event(test::main_caller(), "new-terminal", payload);
        tracker::drain_worker();
    }
    // Needed only by tests that send page events; the others call `apply_focus` directly and skip
    // payload parsing.
    void listen() {
        f.shell.listen("focus-terminal", [this](const std::string& p) { tracker::on_focus_terminal(tracking, p); });
        f.shell.listen("new-terminal", [this](const std::string& p) { tracker::on_new_terminal(tracking, p); });
    }
    // Nothing further arrives: a short look (a slow fake could still come
    // later, so this can only miss a fault, never invent one).
    void expect_no_more(const std::string& name, std::size_t n) {
        // A passing check takes the full 300 ms, while call number `n` + 1 ends the wait early and
        // fails it.
        EXPECT_FALSE(test::wait_until([&] { return calls_of(name).size() > n; }, std::chrono::milliseconds(300)))
            << name;
    }
};

// The one read of the desktop switching setting that the tests expect for each applied focus.
const Call kDefaultsRead = {"defaults", "read", "NSGlobalDomain", "AppleSpacesSwitchOnActivate"};

TEST_F(TerminalFocus, BundleAndItermTabRaiseTheTabNowAndAgainLater) {
    listen();
    // The request names a bundle but no id. If that bundle were used, an `open` call and an
    // activate script would show up beside the single tab script.
    focus(R"({"term":"iTerm","tty":"/dev/ttys004","bundle":"ignored, not from a row"})");
    // Without a row the request's bundle is not used at all.
    auto osa = wait_calls("osascript", 1);
    ASSERT_EQ(osa.size(), 1u);
    EXPECT_EQ(osa[0], (Call{"osascript", "-e", shared::iterm_focus_script("/dev/ttys004")}));
    // The setting is read even though no prompt follows, because the fixture makes `defaults`
    // fail.
    EXPECT_EQ(calls_of("defaults"), std::vector<Call>{kDefaultsRead});
    EXPECT_TRUE(calls_of("open").empty());
    ASSERT_FALSE(f.shell.emitted().empty());
    EXPECT_EQ(f.shell.emitted()[0].event, "qv-collapse");

    // From a row: open -b, the activate script, the tab script twice.
    tracker::FocusTarget target{"iTerm", "/dev/ttys004", "com.googlecode.iterm2"};
    tracker::apply_focus(tracking, target);
    // The record still holds the call from the request above, so four means that one plus three
    // new ones: activate once and the tab script twice.
    osa = wait_calls("osascript", 4);
    ASSERT_EQ(osa.size(), 4u);
    std::vector<std::string> scripts;
    // Starts at 1 to leave out the earlier call. Element 2 is the script text, after the program
    // name and `-e`.
    for (std::size_t i = 1; i < osa.size(); ++i) scripts.push_back(osa[i].at(2));
    // Both lists are sorted, so the test fixes which scripts run and how often, but not their
    // order.
    std::sort(scripts.begin(), scripts.end());
    std::vector<std::string> expected = {"tell application id \"com.googlecode.iterm2\" to activate",
                                         shared::iterm_focus_script("/dev/ttys004"),
                                         shared::iterm_focus_script("/dev/ttys004")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(scripts, expected);
    EXPECT_EQ(wait_calls("open", 1), (std::vector<Call>{{"open", "-b", "com.googlecode.iterm2"}}));
}

TEST_F(TerminalFocus, RowsGiveTheirOwnTerminal) {
    listen();
    // A known row: its term, tty and bundle, not the request's.
    tracker::apply(tracking.tracker, json{{"type", "state"}, {"id", "claude-r"}, {"state", "idle"}, {"src", "Terminal"},
                                       {"tty", "/dev/ttys009"}, {"ts", 1}});
    // The request disagrees with the row on both terminal and tty, so a script for Terminal and
    // ttys009 can only have come from the row.
    focus(R"({"id":"claude-r","term":"iTerm","tty":"/dev/ttys001"})");
    EXPECT_EQ(wait_calls("osascript", 1),
              (std::vector<Call>{{"osascript", "-e", shared::terminal_focus_script("/dev/ttys009")}}));
    // An unknown id: the request's.
    focus(R"({"id":"claude-none","term":"Terminal","tty":"/dev/ttys001"})");
    // The first call is still on record, and `at(1)` picks the later one because records of one
    // program sort by time.
    EXPECT_EQ(wait_calls("osascript", 2).at(1), (Call{"osascript", "-e", shared::terminal_focus_script("/dev/ttys001")}));
    expect_no_more("osascript", 2);  // no bundle: no second run
}

TEST_F(TerminalFocus, FallbacksOpenTheApplication) {
    // A valid bundle wins over the name: `open -b`, plus one activate script. VS Code has no tab
    // script, so its tty adds nothing. Names that look like an option or a path, such as `-n` or
    // `../../bin/evil`, open nothing, and a bundle of `--args` is passed over in favour of `open
    // -a Warp`.
    struct Case {
        tracker::FocusTarget target;
        std::vector<Call> open;
        std::size_t osascripts;
    } cases[] = {
        {{"VS Code", std::nullopt, std::nullopt}, {{"open", "-a", "Visual Studio Code"}}, 0},
        {{"Ghostty", "/dev/ttys002", std::nullopt}, {{"open", "-a", "Ghostty"}}, 0},
        {{"VS Code", "/dev/ttys002", "com.microsoft.VSCode"}, {{"open", "-b", "com.microsoft.VSCode"}}, 1},
        {{"-n", std::nullopt, std::nullopt}, {}, 0},
        {{"../../bin/evil", std::nullopt, std::nullopt}, {}, 0},
        {{std::nullopt, "/dev/ttys002", std::nullopt}, {}, 0},
        {{"Warp", std::nullopt, "--args"}, {{"open", "-a", "Warp"}}, 0},
    };
    for (const auto& c : cases) {
        // Emptying the record makes the counts below belong to this case alone. The folder is made
        // again because the recorder needs it.
        fs::remove_all(record / "calls");
        fs::create_directories(record / "calls");
        tracker::apply_focus(tracking, c.target);
        // For cases that expect no `open`, this returns without waiting, and the timed look on the
        // next line is what would catch a late call.
        EXPECT_EQ(wait_calls("open", c.open.size()), c.open) << c.target.term.value_or("-");
        expect_no_more("open", c.open.size());
        EXPECT_EQ(calls_of("osascript").size(), c.osascripts);
        EXPECT_EQ(calls_of("defaults"), std::vector<Call>{kDefaultsRead});
    }
}

TEST_F(TerminalFocus, TheDesktopSwitchingPromptComesOncePerRun) {
    // Overrides the fixture's failing `defaults`: status 0 with the answer 0 reads as the setting
    // being off, the state that brings up the prompt.
    test::write_text(record / "status.defaults", "0");
    test::write_text(record / "answer.defaults", "0\n");
    test::write_text(record / "answer.osascript", "button returned:Not now\n");
    // Without a term or a bundle there is nothing to raise, so every `osascript` call in this test
    // belongs to the prompt.
    tracker::FocusTarget only_tty{std::nullopt, "/dev/ttys001", std::nullopt};
    tracker::apply_focus(tracking, only_tty);
    auto osa = wait_calls("osascript", 1);
    ASSERT_EQ(osa.size(), 1u);
    EXPECT_EQ(osa[0], (Call{"osascript", "-e", std::string(tracker::kSpaceSwitchPromptScript)}));
    // The button labels matter beyond their looks: the dialog's answer repeats one, as in `button
    // returned:Open Settings`, and that decides whether the settings are opened.
    EXPECT_NE(osa[0][2].find("with title \"Enable desktop switching?\" buttons {\"Not now\", \"Open Settings\"} "
                             "default button \"Open Settings\" with icon note"),
              std::string::npos);
    EXPECT_TRUE(f.app.popover.space_prompt_shown);
    tracker::apply_focus(tracking, only_tty);
    // The second focus reads the setting again but asks nothing, so it is the flag checked above
    // that holds the prompt back. The reads are counted without waiting, which relies on
    // `apply_focus` having finished its read when it returns.
    EXPECT_EQ(calls_of("defaults").size(), 2u);
    expect_no_more("osascript", 1);
    EXPECT_TRUE(calls_of("open").empty());
}

TEST_F(TerminalFocus, OpenSettingsOpensTheDesktopPane) {
    test::write_text(record / "status.defaults", "0");
    // `false` counts as off just like 0, and the blanks and line break around it must not matter.
    test::write_text(record / "answer.defaults", "  false \n");
    test::write_text(record / "answer.osascript", "button returned:Open Settings\n");
    tracker::apply_focus(tracking, {std::nullopt, std::nullopt, std::nullopt});
    EXPECT_EQ(wait_calls("open", 1),
              (std::vector<Call>{{"open", "x-apple.systempreferences:com.apple.Desktop-Settings.extension"}}));
}

TEST_F(TerminalFocus, SettingOnOrUnreadableMeansNoPrompt) {
    // The first two values mean on. `0 0` is neither on nor off, and must not be taken for the 0
    // it starts with.
    for (const char* value : {"1\n", "true", "0 0"}) {
        test::write_text(record / "status.defaults", "0");
        test::write_text(record / "answer.defaults", value);
        tracker::apply_focus(tracking, {std::nullopt, std::nullopt, std::nullopt});
    }
    EXPECT_EQ(calls_of("defaults").size(), 3u);
    expect_no_more("osascript", 0);
    // No case sets the flag, so the once-per-run rule cannot have hidden a prompt in a later round
    // of the loop.
    EXPECT_FALSE(f.app.popover.space_prompt_shown);
}

TEST_F(TerminalFocus, NewTerminalWindows) {
    listen();
    // Unlike a focus request, an unreadable payload still opens a window: `not json` and a numeric
    // term both fall back to Terminal. So does Warp when its bundle is not a plain identifier,
    // since Warp has no new-window script.
    struct Case {
        const char* payload;
        Call call;
    } cases[] = {
        {"{}", {"osascript", "-e", std::string(shared::kTerminalNewWindowScript)}},
        {R"({"term":"iTerm.app"})", {"osascript", "-e", std::string(shared::kItermNewWindowScript)}},
        {R"({"term":"Warp","bundle":"dev.warp.Warp-Stable"})", {"open", "-nb", "dev.warp.Warp-Stable"}},
        {"not json", {"osascript", "-e", std::string(shared::kTerminalNewWindowScript)}},
        {R"({"term":"Warp","bundle":"-a /Applications/Evil.app"})",
         {"osascript", "-e", std::string(shared::kTerminalNewWindowScript)}},
        {R"({"term":5})", {"osascript", "-e", std::string(shared::kTerminalNewWindowScript)}},
    };
    for (const auto& c : cases) {
        fs::remove_all(record / "calls");
        fs::create_directories(record / "calls");
        // Drops the events of the previous payload, so the count of one collapse below is for this
        // payload only.
        f.shell.take_emitted();
        new_terminal(c.payload);
        auto got = wait_calls(c.call[0], 1);
        EXPECT_EQ(got, std::vector<Call>{c.call}) << c.payload;
        EXPECT_TRUE(calls_of("defaults").empty());
        ASSERT_EQ(f.shell.emitted_named("qv-collapse").size(), 1u);
    }
}

TEST_F(TerminalFocus, BadPayloadsAndMissingToolsDoNothingHarmful) {
    listen();
    // The payloads cover empty text, text that is no JSON, a wrongly typed id, trailing text, a
    // repeated key and an array. Each is refused as a whole, before the panel collapses or the
    // setting is read.
    for (const char* bad : {"", "nope", R"({"id":5})", R"({"tty":"x"} trailing)", R"({"term":"a","term":"b"})", "[]"})
        focus(bad);
    EXPECT_TRUE(f.shell.emitted_named("qv-collapse").empty());
    expect_no_more("defaults", 0);

    // Without the tools folder nothing can start; the panel still collapses.
    ::unsetenv("QUILLVANE_PLATFORM_TOOLS");
    // This has to hold before the requests below are sent: a program found elsewhere would really
    // run and leave no record.
    EXPECT_FALSE(platform_tools::tool_path("osascript"));
    focus(R"({"term":"Terminal","tty":"/dev/ttys001"})");
    new_terminal("{}");
    EXPECT_EQ(f.shell.emitted_named("qv-collapse").size(), 2u);
    expect_no_more("osascript", 0);
    // Names that are not plain program names never resolve.
    ::setenv("QUILLVANE_PLATFORM_TOOLS", tools.c_str(), 1);
    // `../tools/open` leads to an existing fake when joined to the folder, so it is refused for
    // its form and not for being absent. The last name is well formed but has no file.
    for (const char* name : {"../tools/open", "", ".", "missing"}) EXPECT_FALSE(platform_tools::tool_path(name)) << name;
}

TEST_F(TerminalFocus, ATtyFromTheLogCannotAddStatements) {
    // The first quote would close the AppleScript string, and the rest would then run as a
    // statement.
    const std::string tty = "/dev/x\" then do shell script \"touch /tmp/pwned\" --";
    tracker::apply_focus(tracking, {"Terminal", tty, std::nullopt});
    auto osa = wait_calls("osascript", 1);
    ASSERT_EQ(osa.size(), 1u);
    // With each quote escaped, the whole tty stays inside one string that is merely compared.
    EXPECT_NE(osa[0][2].find("if tty of t is \"/dev/x\\\" then do shell script \\\"touch /tmp/pwned\\\" --\" then"),
              std::string::npos)
        << osa[0][2];
    EXPECT_EQ(tracker::activate_bundle_script("a\"b\\c"), "tell application id \"a\\\"b\\\\c\" to activate");
}

TEST(PlatformTools, RunCollectsOutputAndStatusAndHonoursItsLimit) {
    test::TempHome home;
    const fs::path tools = home.path() / "tools";
    // `printf` repeats its format for each argument, so three arguments give three bars, the last
    // after an empty text. `$(x)` arriving unchanged shows that no shell reads the arguments.
    test::write_program(tools / "talk", "#!/bin/sh\nprintf '%s|' \"$@\"\nexit 3\n");
    // `exec` turns the script itself into the sleep, so stopping the started process leaves no
    // child running.
    test::write_program(tools / "hang", "#!/bin/sh\nexec sleep 30\n");
    ::setenv("QUILLVANE_PLATFORM_TOOLS", tools.c_str(), 1);
    auto r = platform_tools::run("talk", {"a b", "$(x)", ""});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 3);
    EXPECT_EQ(r->output, "a b|$(x)||");
    // Running into the limit still gives a result, with status -1, while a program that cannot be
    // found gives no result at all.
    r = platform_tools::run("hang", {}, std::chrono::milliseconds(200));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, -1);
    EXPECT_FALSE(platform_tools::run("absent", {}));
    ::unsetenv("QUILLVANE_PLATFORM_TOOLS");
}

}  // namespace
}  // namespace qv
