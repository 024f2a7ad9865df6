// Tracking on a Linux desktop: the bash hook and its .bashrc block, the hook
// files read without blocking and with a reason for every refusal, finding
// and raising a terminal's window, new terminal windows, and the panel's own
// consent dialog.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>

#include "app/doors.h"
#include "core/json_decode.h"
#include "install/install.h"
#include "shared/paths.h"
#include "install/templates.h"
#include "tracker/focus.h"
#include "tracker/terminal_window.h"
#include "tracker/tracking_consent.h"
#include "test_support.h"
#include "tracking_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Sets an environment variable (or removes it) for the life of the object.
class EnvVar {
public:
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may no longer hold it afterwards. Passing std::nullopt removes the variable, while an empty
    // string sets it to nothing.
    EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    // A variable that did not exist before is removed again instead of being left empty. Several
    // objects in one scope are undone in reverse order, so nested changes to the same name also
    // unwind correctly.
    ~EnvVar() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Only the pointer is kept and the destructor reads it again, so the name must outlive the
    // object. The tests here pass string literals.
    const char* name_;
    // Empty means the variable was not set, which differs from being set to an empty string.
    std::optional<std::string> old_;
};

// The exact bytes expected in .bashrc. The leading newline belongs to the block: it ends a last
// line that had no newline of its own, and removal has to take it away too.
const std::string kBashBlock =
    "\n# >>> quillvane >>>\n"
    "[ -f \"$HOME/.quillvane/hooks.bash\" ] && source \"$HOME/.quillvane/hooks.bash\"\n"
    "# <<< quillvane <<<\n";

// --- The .bashrc block ----------------------------------------------------------

TEST(BashBlock, InstallThenRemoveGivesBackTheUsersBytes) {
    // The starting files are a missing one, an empty one, one without a final newline, one with
    // CRLF line ends, one with a marker that only resembles ours, and one with non-ASCII bytes and
    // a closing marker that no opening marker precedes.
    const std::optional<std::string> cases[] = {
        std::nullopt,
        "",
        "alias ll='ls -l'",
        "alias ll='ls -l'\n",
        "export A=1\r\nexport B=2\r\n",
        "\n\n# >>> not ours\n",
        "caf\xC3\xA9=1\n# <<< quillvane <<<\n",
    };
    // Each case gets a fresh home, so a block left by one cannot hide a failure in the next.
    for (const auto& before : cases) {
        test::TempHome home;
        const fs::path rc = shared::bashrc_path();
        if (before) test::write_text(rc, *before);
        std::string why;
        ASSERT_TRUE(install::install_shell_block(rc, install::kBashrcSource, true, &why)) << why;
        // A missing file counts as empty here: for std::nullopt the result must be the block
        // alone, just as for "".
        EXPECT_EQ(test::read_file(rc), before.value_or("") + kBashBlock);
        // A second installation changes nothing.
        ASSERT_TRUE(install::install_shell_block(rc, install::kBashrcSource, true, &why));
        EXPECT_EQ(test::read_file(rc), before.value_or("") + kBashBlock);
        // Lines the user adds after the block stay where they are.
        test::write_text(rc, test::read_file(rc) + "export LATER=1\n");
        ASSERT_TRUE(install::remove_shell_block(rc, &why)) << why;
        // The block now sits between the user's old bytes and the later line, so removal has to
        // cut it out of the middle. Truncating the file at the opening marker would lose the LATER
        // line.
        EXPECT_EQ(test::read_file(rc), before.value_or("") + "export LATER=1\n");
    }
}

// A block with our markers but an outdated body must not survive beside the current one, and the
// lines on both sides of it must keep their bytes and order.
TEST(BashBlock, AStaleBlockIsReplacedInPlaceAndTheRestKept) {
    test::TempHome home;
    const fs::path rc = shared::bashrc_path();
    const std::string head = "export A=1\n", tail = "export B=2\n";
    test::write_text(rc, head + "\n# >>> quillvane >>>\nsource ~/.quillvane/old.bash\n# <<< quillvane <<<\n" + tail);
    ASSERT_TRUE(install::install_shell_block(rc, install::kBashrcSource, true));
    // The current block goes to the end of the file, after tail, and not to the spot where the
    // stale one stood. The newline that opened the stale block disappears with it, so head and
    // tail meet directly.
    EXPECT_EQ(test::read_file(rc), head + tail + kBashBlock);
    ASSERT_TRUE(install::remove_shell_block(rc));
    EXPECT_EQ(test::read_file(rc), head + tail);
}

// Covers the whole installation with SHELL naming bash: the .bashrc block, the hook script it
// sources, and the status computed from them afterwards.
TEST(BashBlock, ABashUserGetsTheBlockAndTheStatusFollowsIt) {
    test::TempHome home;
    EnvVar shell("SHELL", "/bin/bash");
    const auto status = install::run_install();
    EXPECT_TRUE(status.shell);
    EXPECT_EQ(test::read_file(shared::bashrc_path()), kBashBlock);
    EXPECT_EQ(test::read_file(shared::bash_hooks_path()), install::bash_hook_script());
    // The zsh hook is written as ever.
    EXPECT_NE(test::read_file(shared::zshrc_path()).find("hooks.zsh"), std::string::npos);
    // Only the .bashrc block is taken out; .zshrc and the hook script stay. The status must still
    // turn false, so for a bash user it depends on .bashrc, and the next installation must put the
    // block back.
    ASSERT_TRUE(install::remove_shell_block(shared::bashrc_path()));
    EXPECT_FALSE(install::current_status().shell);
    EXPECT_TRUE(install::run_install().shell);
    EXPECT_EQ(test::read_file(shared::bashrc_path()), kBashBlock);
}

// With zsh as the login shell the installation succeeds without creating either bash file, so a
// .bashrc never appears for someone who does not use bash.
TEST(BashBlock, AZshUserGetsNoBashrc) {
    test::TempHome home;
    EnvVar shell("SHELL", "/usr/bin/zsh");
    EXPECT_TRUE(install::run_install().shell);
    EXPECT_FALSE(fs::exists(shared::bashrc_path()));
    EXPECT_FALSE(fs::exists(shared::bash_hooks_path()));
}

// --- The bash hook, run in a real interactive bash -------------------------------

struct BashHook : ::testing::Test {
    // Declared before hook, since members are initialised in order and the hook's path is worked
    // out once the temporary home is in place.
    test::TempHome home;
    fs::path hook = shared::bash_hooks_path();
    // The script is written straight to its path without the installer, and the events file starts
    // out empty, so events() returns only what the test's own session reported.
    BashHook() {
        test::write_text(hook, install::bash_hook_script());
        test::write_text(shared::events_path(), "");
    }
    // Feeds a script to bash on standard input. The -i option makes it behave as at a prompt, and
    // the start-up files are switched off so that only `before` and the hook shape the session.
    // `before` runs ahead of the source line, as a user's own settings would, and the closing exit
    // is itself a command line the hook reports.
    test::Ran session(const std::string& commands, std::map<std::string, std::string> extra = {},
                      const std::string& before = "") {
        std::map<std::string, std::string> env = {{"HOME", home.path().string()}, {"PATH", "/usr/bin:/bin"},
                                                  {"PWD", home.path().string()}};
        // Assigning by key lets a test replace HOME, PATH or PWD as well as add variables. The
        // child sees nothing else from the environment of the test program.
        for (auto& [k, v] : extra) env[k] = v;
        return test::run_child({"/bin/bash", "--norc", "--noprofile", "--noediting", "-i"}, env,
                               before + "source " + hook.string() + "\n" + commands + "\nexit\n", home.path());
    }
    // Each line is parsed on its own and json::parse throws on bad input, so a broken or split
    // line fails the test even when no field is compared.
    std::vector<json> events() {
        std::vector<json> out;
        for (auto& l : test::read_lines(shared::events_path())) out.push_back(json::parse(l));
        return out;
    }
};

TEST_F(BashHook, ReportsEachCommandLineWithItsStatusAndDuration) {
    // Three lines are typed: a pipeline, an empty line and a command that fails with status 3.
    session("sleep 0.2 | cat\n\nsh -c 'exit 3'", {{"TERM_PROGRAM", "Apple_Terminal"}, {"WINDOWID", "4194317"}});
    auto ev = events();
    // Two commands give a start and an end each, and the final exit gives only a start because the
    // shell is gone before its next prompt: 2 + 2 + 1 = 5.
    ASSERT_EQ(ev.size(), 5u);
    EXPECT_EQ(ev[0]["type"], "start");
    // The pipeline runs two programs but is reported once, as the whole line that was typed.
    EXPECT_EQ(ev[0]["cmd"], "sleep 0.2 | cat");
    EXPECT_EQ(ev[0]["src"], "Terminal");
    EXPECT_EQ(ev[0]["dir"], home.path().filename().string());
    EXPECT_EQ(ev[0]["window"], "4194317");
    const std::string id = ev[0]["id"];
    // The part of the id before the first dot must be digits only. Outside a panel session nothing
    // else may stand there; a panel session puts its own id in that place.
    EXPECT_EQ(id.substr(0, id.find('.')).find_first_not_of("0123456789"), std::string::npos) << id;
    EXPECT_TRUE(ev[0]["ts"].is_number_float());
    EXPECT_EQ(ev[1]["type"], "end");
    EXPECT_EQ(ev[1]["id"], id);
    EXPECT_EQ(ev[1]["exit"], 0);
    // The lower bound is the real sleep. The upper bound is loose for slow machines, yet still
    // catches a wrong unit: 0.2 s given in milliseconds would be 200 or more.
    EXPECT_GE(ev[1]["dur"].get<double>(), 0.2);
    EXPECT_LT(ev[1]["dur"].get<double>(), 60.0);
    // The empty line reports nothing; the next line its own status.
    EXPECT_EQ(ev[2]["cmd"], "sh -c 'exit 3'");
    EXPECT_EQ(ev[3]["exit"], 3);
    EXPECT_EQ(ev[4]["cmd"], "exit");
}

// A user's own PROMPT_COMMAND and DEBUG trap are set before the hook is sourced. The hook has to
// chain to both, and each must still see the status of the user's last command and not that of the
// hook's own work.
TEST_F(BashHook, TheUsersPromptCommandAndDebugTrapKeepRunningWithTheirStatus) {
    const fs::path seen = home.path() / "seen";
    // The single quotes keep $? and $BASH_COMMAND unexpanded until the prompt command or trap
    // actually runs, so the file records the values at that moment.
    const std::string before = "PROMPT_COMMAND='echo \"prompt:$?\" >>" + seen.string() +
                               "'\ntrap 'echo \"trap:$?:$BASH_COMMAND\" >>" + seen.string() + "' DEBUG\n";
    session("false\ntrue", {}, before);
    const std::string text = test::read_file(seen);
    EXPECT_NE(text.find("prompt:1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("trap:1:_quillvane_precmd\n"), std::string::npos) << text;
    // As without the hook: bash gives the line the status from before the
    // prompt commands.
    EXPECT_NE(text.find("trap:1:true\n"), std::string::npos) << text;
    auto ev = events();
    // The start and end of false and of true make four events; the start of the closing exit may
    // follow.
    ASSERT_GE(ev.size(), 4u);
    EXPECT_EQ(ev[0]["cmd"], "false");
    // The hook's own record must also carry the 1 from false, although the user's prompt command
    // and trap ran around it.
    EXPECT_EQ(ev[1]["exit"], 1);
    EXPECT_EQ(ev[2]["cmd"], "true");
}

// Programs such as vim, ssh and less produce no events, including when called by full path. The
// session runs under set -u, where expanding an unset variable is an error, and neither
// TERM_PROGRAM nor WINDOWID is set here.
TEST_F(BashHook, InteractiveProgramsWriteNothingAndPanelSessionsUseTheirId) {
    session("vim --version >/dev/null 2>&1\n/usr/bin/ssh -V 2>/dev/null\nless /dev/null\ntrue",
            {{"QUILLVANE_PANEL_ID", "tab-9"}, {"QUILLVANE_PANEL_OWNER", "777"}}, "set -u\n");
    auto ev = events();
    // Only true (start and end) and the closing exit (start) are left from five command lines.
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0]["cmd"], "true");
    EXPECT_TRUE(ev[0]["id"].get<std::string>().starts_with("tab-9.")) << ev[0].dump();
    EXPECT_EQ(ev[0]["src"], "Panel");
    EXPECT_EQ(ev[0]["owner"], "777");
    // Without WINDOWID the key is left out altogether instead of being written as an empty string.
    EXPECT_FALSE(ev[0].contains("window"));
    EXPECT_EQ(ev[1]["exit"], 0);
}

// The command holds double quotes and a backslash, both of which JSON needs escaped. Parsing in
// events() checks the escaping, and the comparison checks that nothing was changed or escaped
// twice.
TEST_F(BashHook, QuotesAndBackslashesStayOneValidLine) {
    session("echo \"a\" 'back\\slash' >/dev/null");
    auto ev = events();
    ASSERT_GE(ev.size(), 1u);
    EXPECT_EQ(ev[0]["cmd"], "echo \"a\" 'back\\slash' >/dev/null");
}

// --- Hook files read without blocking, refusals with reasons ----------------------

TEST(HookFiles, APipeInPlaceOfTheSettingsNeverBlocksAndSaysWhy) {
    test::TempHome home;
    // mkfifo does not create missing directories, so the parent has to exist first.
    fs::create_directories(shared::settings_path().parent_path());
    ASSERT_EQ(::mkfifo(shared::settings_path().c_str(), 0600), 0);
    // Opening a pipe for reading normally waits for a writer, and none ever comes here. The
    // installation therefore runs on its own thread, and the wait of 20 seconds turns a hang into
    // a failed assertion.
    auto installed = std::async(std::launch::async, [] { return install::run_install(); });
    ASSERT_EQ(installed.wait_for(20s), std::future_status::ready);
    const auto status = installed.get();
    EXPECT_FALSE(status.claude);
    EXPECT_EQ(status.claude_reason, "~/.claude/settings.json is not a regular file");
    // One refused file does not stop the others: the Codex hook is still installed.
    EXPECT_TRUE(status.codex);
    // The status check reads the same file by itself, so it must neither block nor give a
    // different reason.
    auto checked = std::async(std::launch::async, [] { return install::current_status(); });
    ASSERT_EQ(checked.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(checked.get().claude_reason, "~/.claude/settings.json is not a regular file");
    // The pipe must still be a pipe, not replaced by a regular file of that name.
    EXPECT_TRUE(fs::is_fifo(shared::settings_path()));
}

TEST(HookFiles, EveryRefusalCarriesAReason) {
    // Builds valid JSON that consists only of nested arrays: deep(3) gives [[[]]]. With 300 levels
    // the depth alone is the ground for refusal.
    auto deep = [](std::size_t levels) {
        std::string text;
        for (std::size_t i = 0; i < levels; ++i) text += "[";
        return text + std::string(levels, ']');
    };
    // Each text breaks a single rule. The first is valid JSON, but 12345678901234567890123 is
    // beyond 64 bits, so reading it as a double and writing it back would alter its digits.
    struct Case {
        std::string text;
        std::string reason;
    } cases[] = {
        {R"({"n": 12345678901234567890123})",
         "~/.claude/settings.json holds a number that would change if it were rewritten"},
        {R"({"a": )" + deep(300) + "}", "~/.claude/settings.json is nested too deeply"},
        {"{ nope", "~/.claude/settings.json is not valid JSON"},
        {"[]", "~/.claude/settings.json does not hold a JSON object"},
        {R"({"hooks": 3})", "~/.claude/settings.json: its \"hooks\" is not an object"},
        {R"({"hooks": {"Stop": {"x": 1}}})", "~/.claude/settings.json: its \"Stop\" hooks are not a list"},
    };
    for (const auto& c : cases) {
        test::TempHome home;
        test::write_text(shared::settings_path(), c.text);
        const auto status = install::run_install();
        EXPECT_FALSE(status.claude) << c.text;
        EXPECT_EQ(status.claude_reason, c.reason);
        // A refused file keeps its bytes exactly, including text that is not JSON at all.
        EXPECT_EQ(test::read_file(shared::settings_path()), c.text);
        const auto answer = json_decode::dump(install::to_json(status));
        EXPECT_NE(answer.find(R"("reasons":{"claude":)"), std::string::npos) << answer;
    }
    // Nothing refused: exactly the three keys.
    test::TempHome home;
    // The "reasons" key appears only after a refusal. The comparison is with the full text, so an
    // empty "reasons" object or a different key order would fail.
    EXPECT_EQ(json_decode::dump(install::to_json(install::current_status())),
              R"({"shell":false,"claude":false,"codex":false})");
}

// Start-up files follow the same rule as the settings: .bashrc is a pipe and .zshrc is one byte
// over the limit. Neither may be changed, and the shell status must say why.
TEST(HookFiles, AnOversizedOrPipedStartUpFileIsLeftAlone) {
    test::TempHome home;
    EnvVar shell("SHELL", "/bin/bash");
    ASSERT_EQ(::mkfifo(shared::bashrc_path().c_str(), 0600), 0);
    test::write_text(shared::zshrc_path(), std::string(install::kMaxUserFileBytes + 1, '#'));
    auto installed = std::async(std::launch::async, [] { return install::run_install(); });
    ASSERT_EQ(installed.wait_for(20s), std::future_status::ready);
    const auto status = installed.get();
    EXPECT_FALSE(status.shell);
    EXPECT_FALSE(status.shell_reason.empty());
    // The size alone shows that no block was appended and that the file was not cut down to the
    // limit.
    EXPECT_EQ(fs::file_size(shared::zshrc_path()), install::kMaxUserFileBytes + 1);
    EXPECT_TRUE(fs::is_fifo(shared::bashrc_path()));
}

// --- Finding a terminal's window --------------------------------------------------

TEST(TerminalWindow, WindowsAreDecimalNumbers) {
    EXPECT_EQ(tracker::parse_window("4194317"), 4194317u);
    // Rejected are empty text, zero, a sign, trailing letters, leading space, hexadecimal and a
    // number too large for 64 bits. Overflow has to be refused rather than wrapped into some other
    // window's number.
    for (const char* bad : {"", "0", "-1", "12a", " 12", "0x10", "99999999999999999999999"})
        EXPECT_FALSE(tracker::parse_window(bad)) << bad;
}

TEST(TerminalWindow, TtysMustBeTerminalDevices) {
    std::string why;
    EXPECT_TRUE(tracker::tty_device("/dev/null", &why));  // a character device
    // These are a regular file, a path that starts with /dev/ but leads out of it, a relative path
    // and a device that does not exist.
    for (const char* bad : {"/etc/passwd", "/dev/../etc/passwd", "pts/3", "/dev/pts/999999"}) {
        // Cleared each time so that the reason from the previous path cannot satisfy the check
        // below.
        why.clear();
        EXPECT_FALSE(tracker::tty_device(bad, &why)) << bad;
        EXPECT_FALSE(why.empty()) << bad;
    }
}

// A /proc of our own: pid → (parent, controlling terminal).
struct FakeProc {
    test::TempDir dir{"qv-proc"};
    // Writes a stat line in the order of Linux's /proc: pid, name in parentheses, state, parent,
    // process group, session, then the terminal's device number. The name may itself contain
    // spaces and parentheses, so a reader has to look for the last closing one.
    void add(int pid, int ppid, std::int64_t tty_nr, const std::string& comm = "x") {
        test::write_text(dir.path() / std::to_string(pid) / "stat",
                         std::to_string(pid) + " (" + comm + ") S " + std::to_string(ppid) + " " +
                             std::to_string(pid) + " " + std::to_string(pid) + " " + std::to_string(tty_nr) +
                             " -1 4194560 0 0\n");
    }
};

TEST(TerminalWindow, TheOwnerOfTheTtyComesFirstThenItsAncestors) {
    const dev_t pts3 = makedev(136, 3), pts300 = makedev(136, 300);
    const std::int64_t nr3 = 136 << 8 | 3;
    // The kernel splits a minor number above 255: the low byte stays at the bottom and the rest
    // moves up past the major. For 300 that is 44 + 34816 + 1048576 = 1083436, whereas pts3 simply
    // gives 34816 + 3 = 34819.
    const std::int64_t nr300 = (300 & 0xff) | (136 << 8) | ((300 & ~0xff) << 12);
    FakeProc proc;
    proc.add(1, 0, 0, "init");
    proc.add(50, 1, 0, "session");
    proc.add(100, 50, 0, "xterm");
    proc.add(101, 100, nr3, "bash");
    proc.add(102, 101, nr3, "sleep (with) parens");
    proc.add(200, 50, 0, "other-term");
    proc.add(201, 200, nr300, "bash");
    // An entry whose name is not a number, with contents that cannot be parsed, has to be skipped
    // without ending the scan.
    test::write_text(proc.dir.path() / "self" / "stat", "garbage");
    // Processes 101 and 102 are on the terminal. Climbing from them, 100 is the first that is not,
    // so it is the owner; its parent 50 follows, and process 1 is left out. The 200 branch belongs
    // to another terminal.
    EXPECT_EQ(tracker::terminal_processes(proc.dir.path(), pts3, 9999), (std::vector<std::int64_t>{100, 50}));
    EXPECT_EQ(tracker::terminal_processes(proc.dir.path(), pts300, 9999),
              (std::vector<std::int64_t>{200, 50}));
    // A tty of this program's own (a panel session) has no other owner.
    EXPECT_TRUE(tracker::terminal_processes(proc.dir.path(), pts3, 100).empty());
    EXPECT_TRUE(tracker::terminal_processes(proc.dir.path(), makedev(136, 4), 9999).empty());
}

// Three listed windows belong to process 50, process 100 and no known process. Window 2001 is not
// listed itself but is held by 20, so a lookup has to go through its holder.
TEST(TerminalWindow, TheRecordedWindowWinsWhileItExistsElseTheProcesses) {
    platform::FakeShell shell;
    shell.desktop = std::vector<platform::DesktopWindow>{{10, 50}, {20, 100}, {30, std::nullopt}};
    shell.holders[2001] = 20;  // a terminal's inner window
    // In the first row the recorded window leads to 20 although process 50 would give 10. In the
    // third, 999 is gone and the processes are tried in order, so 100 gives 20 before 50 is
    // reached. In the fourth, 7 has no window and 50 gives 10.
    struct Case {
        std::optional<std::uint64_t> window;
        std::vector<std::int64_t> pids;
        std::optional<std::uint64_t> found;
    } cases[] = {
        {2001, {50}, 20},          // held by a listed window
        {30, {}, 30},              // listed itself
        {999, {100, 50}, 20},      // gone: the tty's owner
        {std::nullopt, {7, 50}, 10},
        {std::nullopt, {7}, std::nullopt},
        {999, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_EQ(tracker::find_window(shell, c.window, c.pids, &why), c.found);
        // A reason is written exactly when nothing was found.
        EXPECT_EQ(why.empty(), c.found.has_value()) << why;
    }
    // A desktop that cannot be read is not the same as one without windows, and it has a reason of
    // its own.
    shell.desktop.reset();
    std::string why;
    EXPECT_FALSE(tracker::find_window(shell, std::nullopt, {50}, &why));
    EXPECT_EQ(why, "the desktop's windows cannot be read");
}

struct DesktopFocus : ::testing::Test {
    test::TempHome home;
    EnvVar tools{"QUILLVANE_PLATFORM_TOOLS", std::nullopt};
    test::FakeApp f;
    tracker::Tracking tracking{f.shell, app::tracker_links(f.app)};
    // This body runs before the members are destroyed, so the worker is drained while tracking,
    // the fake app and the temporary home still exist.
    ~DesktopFocus() override { tracker::drain_worker(); }
};

// The message goes from the page to a worker, which finds the window, and then back to the shell's
// thread, which raises it. The recorded window 7001 is held by 77, so 77 is what gets activated.
TEST_F(DesktopFocus, ARowsWindowIsActivatedAfterThePanelCollapses) {
    f.shell.desktop = std::vector<platform::DesktopWindow>{{77, 4242}};
    f.shell.holders[7001] = 77;
    tracker::apply(tracking.tracker,
                   json::parse(R"({"type":"start","id":"4242.1","cmd":"make","src":"shell","tty":"/dev/null",)"
                               R"("window":"7001","ts":1})"));
    // Drops whatever the start event emitted, so that the collapse counted below comes from the
    // focus request.
    f.shell.take_emitted();
    tracker::on_focus_terminal(tracking, R"({"id":"4242.1"})");
    // The work is posted from another thread, hence the wait. The collapse must already have been
    // emitted before the posted activation is run.
    ASSERT_TRUE(test::wait_until([&] { return f.shell.posted_count() > 0; }));
    EXPECT_EQ(f.shell.emitted_named("qv-collapse").size(), 1u);
    f.shell.run_posted();
    EXPECT_EQ(f.shell.activated, (std::vector<std::uint64_t>{77}));
}

TEST_F(DesktopFocus, AWindowThatCannotBeFoundRaisesNothing) {
    f.shell.desktop = std::vector<platform::DesktopWindow>{{77, 4242}};
    // Both ways to a window fail: 55 is neither listed nor held by a listed window, and
    // /etc/passwd is not a terminal device. The panel still collapses, but the unrelated window 77
    // is left alone.
    tracker::apply_focus(tracking, tracker::FocusTarget{"xterm", "/etc/passwd", std::nullopt, "55"});
    f.shell.run_posted();
    EXPECT_TRUE(f.shell.activated.empty());
    EXPECT_EQ(f.shell.emitted_named("qv-collapse").size(), 1u);
}

// --- New terminal windows ---------------------------------------------------------

TEST(NewTerminal, TheNamedTerminalThenTheDesktopsFallbacks) {
    using Argv = std::vector<std::string>;
    // The expected order is the named terminal, x-terminal-emulator, $TERMINAL, then xterm, with
    // repeats dropped: kitty named twice appears once, and a named xterm moves to the front. Names
    // match in any case, so Konsole gives konsole. An unknown name adds nothing, and a $TERMINAL
    // that begins with a dash is skipped.
    struct Case {
        std::optional<std::string_view> term;
        std::optional<std::string_view> terminal_env;
        std::vector<Argv> commands;
    } cases[] = {
        {std::nullopt, std::nullopt, {{"x-terminal-emulator"}, {"xterm"}}},
        {"gnome-terminal", std::nullopt, {{"gnome-terminal", "--window"}, {"x-terminal-emulator"}, {"xterm"}}},
        {"Konsole", "foot", {{"konsole"}, {"x-terminal-emulator"}, {"foot"}, {"xterm"}}},
        {"WezTerm", std::nullopt, {{"wezterm", "start"}, {"x-terminal-emulator"}, {"xterm"}}},
        {"vscode", std::nullopt, {{"code", "--new-window"}, {"x-terminal-emulator"}, {"xterm"}}},
        {"xfce4-terminal", std::nullopt, {{"xfce4-terminal", "--window"}, {"x-terminal-emulator"}, {"xterm"}}},
        {"kitty", "kitty", {{"kitty"}, {"x-terminal-emulator"}, {"xterm"}}},
        {"xterm", std::nullopt, {{"xterm"}, {"x-terminal-emulator"}}},
        // $TERMINAL is one program, never a shell line or an option.
        {"Terminal", "alacritty -e rm -rf ~", {{"x-terminal-emulator"}, {"alacritty -e rm -rf ~"}, {"xterm"}}},
        {"nope", "--help", {{"x-terminal-emulator"}, {"xterm"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tracker::new_window_commands(c.term, c.terminal_env), c.commands)
            << c.term.value_or("(none)");
}

TEST(NewTerminal, TheFirstProgramThatStartsIsUsed) {
    test::TempHome home;
    EnvVar tools("QUILLVANE_PLATFORM_TOOLS", std::nullopt);
    const fs::path bin = home.path() / "bin", out = home.path() / "started";
    test::write_program(bin / "konsole", "#!/bin/sh\necho \"konsole $* $PWD\" > " + out.string() + "\n");
    // The PATH now holds only the fake konsole, so no terminal installed on the machine can be
    // started by the test.
    EnvVar path("PATH", bin.string());
    EnvVar terminal("TERMINAL", std::nullopt);
    EXPECT_TRUE(tracker::open_new_terminal_window(std::string("konsole")));
    // The shell creates the file before echo writes to it, so waiting for its existence alone
    // could read it empty.
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(out) && !test::read_file(out).empty(); }));
    // The two spaces show that no arguments were passed: $* is empty between its separators. The
    // window opens in the home directory.
    EXPECT_EQ(test::read_file(out), "konsole  " + home.path().string() + "\n");
    // Nothing on the PATH: nothing starts.
    EXPECT_FALSE(tracker::open_new_terminal_window(std::string("gnome-terminal")));
}

// --- The panel's own consent dialog -----------------------------------------------

struct DesktopConsent : ::testing::Test {
    test::TempHome home;
    EnvVar tools{"QUILLVANE_PLATFORM_TOOLS", std::nullopt};
    test::FakeApp f;
    tracker::Tracking tracking{f.shell, app::tracker_links(f.app)};
    // The request only posts the dialog, so the posted work has to be run before it can be seen.
    // The returned reference points into the shell's list and is no longer valid once that list is
    // cleared.
    const platform::MessageDialog& ask() {
        tracker::on_enable_tracking(tracking);
        f.shell.run_posted();
        EXPECT_EQ(f.shell.dialog_count(), 1u);
        return f.shell.dialogs.at(0).dialog;
    }
};

TEST_F(DesktopConsent, TheDialogAsksAndTurnOnInstalls) {
    const auto& d = ask();
    EXPECT_EQ(d.parent, "main");
    EXPECT_EQ(d.title, "Show your terminal activity?");
    EXPECT_EQ(d.text, "quillvane adds a small hook to your shell and to Claude and Codex so it can show running "
                      "commands and flag when an agent is waiting on you.");
    EXPECT_EQ(d.detail, "It only reads activity on this Mac \xE2\x80\x94 nothing leaves your machine. Remove the "
                        "hooks anytime to turn it off.");
    EXPECT_EQ(d.buttons, (std::vector<std::string>{"Not now", "Turn on"}));
    EXPECT_EQ(d.default_button, "Turn on");
    f.shell.answer_dialog(0, "Turn on");
    // The installation runs in the background after the answer, and the hooks event marks its end.
    // Only then is the panel's opening posted, which is why a second wait follows.
    ASSERT_TRUE(test::wait_until([&] { return !f.shell.emitted_named("hooks").empty(); }));
    EXPECT_EQ(f.shell.emitted_named("hooks")[0].payload, R"({"shell":true,"claude":true,"codex":true})");
    ASSERT_TRUE(test::wait_until([&] { return f.shell.posted_count() > 0; }));
    f.shell.run_posted();
    EXPECT_EQ(f.shell.emitted_named("qv-expand").size(), 1u);
}

TEST_F(DesktopConsent, AnythingElseDeclines) {
    // Covers the button that declines and a dialog closed without any button.
    for (std::optional<std::string> answer : {std::optional<std::string>("Not now"), std::optional<std::string>()}) {
        // ask() expects exactly one dialog and answers go to index 0, so the previous one has to
        // be removed first.
        f.shell.dialogs.clear();
        ask();
        f.shell.answer_dialog(0, answer);
    }
    // There is no event to wait for when nothing should happen; the pause gives a mistaken
    // installation time to show itself.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(f.shell.emitted_named("hooks").empty());
    EXPECT_FALSE(fs::exists(shared::hooks_path()));
}

// --- The tracker keeps a terminal's window ------------------------------------------

TEST(TrackerWindow, ALineWithAWindowAndATtyIsPlacedAndKeepsItForFocus) {
    tracker::Tracker t;
    // A fixed clock keeps the result independent of when the test runs.
    t.clock = [] { return 100.0; };
    // The same line is applied twice, first without a window and then with one. The tty alone is
    // not enough for this session to be accepted; adding the window makes the difference.
    EXPECT_FALSE(tracker::apply(t, json::parse(R"({"type":"state","id":"claude-1","state":"working","src":"shell",)"
                                               R"("tty":"/dev/pts/3","ts":1})")));
    ASSERT_TRUE(tracker::apply(t, json::parse(R"({"type":"state","id":"claude-1","state":"working","src":"shell",)"
                                              R"("tty":"/dev/pts/3","window":"4194317","ts":1})")));
    const auto target = t.focus_target("claude-1");
    ASSERT_TRUE(target);
    EXPECT_EQ(target->window, "4194317");
    EXPECT_EQ(target->tty, "/dev/pts/3");
    // Never sent to the page.
    EXPECT_EQ(tracker::tasks_json(t).find("4194317"), std::string::npos);
}

}  // namespace
}  // namespace qv
