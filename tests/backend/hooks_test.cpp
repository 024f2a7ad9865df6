// The hook scripts, run for real: the agent hook under dash and zsh with a
// fake `ps` on the PATH, the zsh hook in an interactive zsh. Also the host
// table the scripts' terminal mapping comes from.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shared/hosts.h"
#include "shared/paths.h"
#include "install/templates.h"
#include "test_support.h"
#include "tracking_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// --- Host table ---------------------------------------------------------------

TEST(Hosts, HostForMatchesNamesAndAliasesExactly) {
    // A null `host` means that no entry may match. Display names and aliases lead to the same
    // entry, and `iterm` shows that case counts.
    struct Case {
        std::optional<std::string_view> term;
        const char* host;
    } cases[] = {
        {"iTerm.app", "iTerm"}, {"iTerm", "iTerm"},       {"Apple_Terminal", "Terminal"}, {"Terminal", "Terminal"},
        {"vscode", "VS Code"},  {"WarpTerminal", "Warp"}, {"iterm", nullptr},             {"", nullptr},
        {std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        const auto* h = shared::host_for(c.term);
        if (!c.host) {
            EXPECT_EQ(h, nullptr) << (c.term ? *c.term : "(none)");
        } else {
            // Stops the test here when nothing matched, because the next line reads through the
            // pointer.
            ASSERT_NE(h, nullptr) << *c.term;
            EXPECT_EQ(h->display_name, c.host);
        }
    }
    // The display name is what events and requests carry, while `app_name` is what `open -a` is
    // given; for VS Code the two differ.
    EXPECT_EQ(shared::host_for("VS Code")->app_name, "Visual Studio Code");
    EXPECT_EQ(shared::host_for("VS Code")->focus_script, nullptr);
    EXPECT_FALSE(shared::host_for("Warp")->new_window_script.has_value());
}

TEST(Hosts, TermCaseIndentsEveryLine) {
    // The argument is put before every line, so the arms end up four blanks in: two given and two
    // of their own. No line break follows `esac`, and a `src` that matches no arm keeps its value.
    EXPECT_EQ(shared::term_case("  "),
              "  case $src in\n"
              "    Apple_Terminal) src=\"Terminal\" ;;\n"
              "    iTerm.app) src=\"iTerm\" ;;\n"
              "    vscode) src=\"VS Code\" ;;\n"
              "    WarpTerminal) src=\"Warp\" ;;\n"
              "  esac");
}

TEST(Hosts, TtyEntersFocusScriptsOnlyAsAnEscapedLiteral) {
    // Holds everything that could end or bend a string literal: quotes, a real line break and a
    // backslash at the very end, which would otherwise escape the closing quote.
    const std::string evil = "/dev/x\" then\ndo shell script \"rm -rf ~\" --\\";
    // Quotes and backslashes each gain a backslash, while the line break stays as it is inside the
    // literal.
    EXPECT_EQ(shared::applescript_literal(evil), "\"/dev/x\\\" then\ndo shell script \\\"rm -rf ~\\\" --\\\\\"");
    for (auto* build : {&shared::terminal_focus_script, &shared::iterm_focus_script}) {
        const std::string script = build(evil);
        EXPECT_NE(script.find(shared::applescript_literal(evil)), std::string::npos);
        // Outside the literal the script holds only its own words.
        std::string rest = script;
        // Removes one occurrence only, so a second, unescaped use of the tty elsewhere in the
        // script would remain and be caught below.
        rest.erase(rest.find(shared::applescript_literal(evil)), shared::applescript_literal(evil).size());
        EXPECT_EQ(rest.find("do shell script"), std::string::npos);
    }
}

// --- Agent hook -----------------------------------------------------------------

// A `ps` that answers from a table "<pid> <tty> <ppid> <comm>"; the row "*"
// answers for every other process (the hook's own shell, the test).
constexpr const char* kFakePs = R"(#!/bin/sh
field=${2%=}
pid=$4
row=$(grep "^$pid " "$FAKE_PS_TABLE" | head -n 1)
[ -n "$row" ] || row=$(grep '^\* ' "$FAKE_PS_TABLE" | head -n 1)
[ -n "$row" ] || exit 1
set -- $row
case $field in
  tty) echo "   $2" ;;
  ppid) echo "  $3" ;;
  comm) echo "$4" ;;
esac
)";

// Runs the generated hook as a child process under the shell named by the test parameter, then
// reads what it appended to the events log. The hook sees only the process tree that `table`
// describes, through the fake `ps`. `home` comes first because the other paths depend on it.
struct AgentHook : ::testing::TestWithParam<const char*> {
    test::TempHome home;
    fs::path bin = home.path() / "fakebin";
    fs::path project = home.path() / "work" / "proj";
    fs::path script = shared::claude_hook_path();
    fs::path table = home.path() / "ps-table";

    AgentHook() {
        test::write_program(bin / "ps", kFakePs);
        test::write_text(script, install::agent_hook_script("Claude", "claude"));
        // The log starts out empty but present, so a test that expects no event reads an empty
        // list.
        test::write_text(shared::events_path(), "");
        fs::create_directories(project);
        // The hook's own process matches `*`, whose parent is 500, a login zsh without a terminal.
        // Its parent 400 is the agent on pts/7. Both searches therefore end at 400, giving tty
        // `/dev/pts/7` and pid 400.
        set_table("* ? 500 sh\n500 ? 400 -zsh\n400 pts/7 300 /usr/local/bin/claude\n300 pts/7 1 login\n");
    }
    void set_table(const std::string& rows) { test::write_text(table, rows); }

    // The fake folder leads the PATH so that the hook finds this `ps` before the real one. Entries
    // in `extra` replace the defaults, which is how a test moves HOME or PWD.
    std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) {
        std::map<std::string, std::string> e = {{"HOME", home.path().string()},
                                                {"PATH", bin.string() + ":/usr/bin:/bin"},
                                                {"PWD", project.string()},
                                                {"FAKE_PS_TABLE", table.string()}};
        for (auto& [k, v] : extra) e[k] = v;
        return e;
    }
    // The payload goes to the hook's standard input. The first argument is the state and the
    // optional second one says which kind of detail makes the label.
    test::Ran run(const std::string& payload, std::vector<std::string> args,
                  std::map<std::string, std::string> extra = {}) {
        std::vector<std::string> argv = {std::string("/usr/bin/") + GetParam(), script.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto e = env(std::move(extra));
        // The child starts in the folder that PWD names, because a shell drops an inherited PWD
        // that does not match its real folder.
        return test::run_child(argv, e, payload, fs::path(e.at("PWD")));
    }
    std::vector<std::string> lines() { return test::read_lines(shared::events_path()); }
    // With no line written, the expectation fails and a null value is returned, so callers fail on
    // their comparison instead of reading the back of an empty list.
    json last() {
        auto l = lines();
        EXPECT_FALSE(l.empty());
        return l.empty() ? json() : json::parse(l.back());
    }
};

TEST_P(AgentHook, WritesTheExactStateLine) {
    auto ran = run(R"({"session_id":"abc"})", {"working"});
    EXPECT_EQ(ran.status, 0);
    auto l = lines();
    ASSERT_EQ(l.size(), 1u);
    // Compared as text, so the order of members and their types are fixed too: `pid` is a bare
    // number, while `owner` and `panelId` are strings even when empty. `dir` is only the last part
    // of PWD.
    const std::string prefix =
        R"({"type":"state","id":"claude-abc","state":"working","label":"","src":"shell","dir":"proj","tty":"/dev/pts/7","bundle":"","panelId":"","owner":"","pid":400,"ts":)";
    ASSERT_EQ(l[0].substr(0, prefix.size()), prefix) << l[0];
    // The time is the last member, so what lies between the prefix and the closing brace is the
    // number; the 1 taken off is that brace.
    const std::string ts = l[0].substr(prefix.size(), l[0].size() - prefix.size() - 1);
    EXPECT_EQ(l[0].back(), '}');
    EXPECT_FALSE(ts.empty());
    EXPECT_EQ(ts.find_first_not_of("0123456789"), std::string::npos) << ts;
}

TEST_P(AgentHook, WithoutASessionIdTheParentProcessNamesIt) {
    run(R"({"hook_event_name":"Stop"})", {"idle"});
    // The test process starts the hook directly, so its own id is the hook's parent id.
    EXPECT_EQ(last()["id"], "claude-" + std::to_string(::getpid()));
}

TEST_P(AgentHook, LastStringSessionIdWins) {
    // The nested id wins over the outer one since it comes later in the text, and the null after
    // it does not count because it is no string.
    run(R"({"session_id":"first","x":{"session_id":"second"},"session_id":null})", {"idle"});
    EXPECT_EQ(last()["id"], "claude-second");
}

TEST_P(AgentHook, LabelsByDetailKind) {
    // For `tool` the label is name and detail joined by a colon, or whichever exists alone; the
    // Glob row shows the path, not the pattern. For `perm` the command comes first, then the
    // action, then the tool name. Without a kind, or with an unknown one, the label stays empty.
    struct Case {
        const char* payload;
        std::vector<std::string> args;
        const char* label;
    } cases[] = {
        {R"({"tool_name":"Bash","tool_input":{"command":"ls -la"}})", {"working", "tool"}, "Bash: ls -la"},
        {R"({"tool_name":"Read","tool_input":{"file_path":"/src/a.cpp"}})", {"working", "tool"}, "Read: /src/a.cpp"},
        {R"({"tool_name":"Grep","tool_input":{"pattern":"TODO"}})", {"working", "tool"}, "Grep: TODO"},
        {R"({"tool_name":"Glob","tool_input":{"path":"src","pattern":"*.h"}})", {"working", "tool"}, "Glob: src"},
        {R"({"tool_name":"TodoWrite"})", {"working", "tool"}, "TodoWrite"},
        {R"({"tool_input":{"command":"make"}})", {"working", "tool"}, "make"},
        {R"({"message":"Claude needs your permission to use Bash"})", {"waiting", "notify"},
         "Claude needs your permission to use Bash"},
        {R"({"tool_name":"Bash","command":"rm -r build"})", {"waiting", "perm"}, "rm -r build"},
        {R"({"tool_name":"apply_patch","action":"write"})", {"waiting", "perm"}, "write"},
        {R"({"tool_name":"apply_patch"})", {"waiting", "perm"}, "apply_patch"},
        {R"({"tool_name":"Bash","command":"ls"})", {"working"}, ""},
        {R"({"tool_name":"Bash","command":"ls"})", {"working", "other"}, ""},
    };
    for (const auto& c : cases) {
        // Removing the log ensures that `last()` cannot return the line of the case before; the
        // hook has to create the file again.
        fs::remove(shared::events_path());
        run(c.payload, c.args);
        EXPECT_EQ(last()["label"], c.label) << c.payload;
        EXPECT_EQ(last()["state"], c.args[0]);
    }
}

TEST_P(AgentHook, WaitingForInputNotificationsWriteNothing) {
    // The phrase is found in any case and anywhere in the message. The hook still ends with status
    // 0, so skipping the event does not look like a failure.
    for (const char* msg : {"Claude is waiting for your input", "WAITING FOR YOUR INPUT now", "Waiting For Your Input"}) {
        auto ran = run(std::string(R"({"session_id":"s","message":")") + msg + "\"}", {"waiting", "notify"});
        EXPECT_EQ(ran.status, 0);
    }
    EXPECT_TRUE(lines().empty());
}

TEST_P(AgentHook, LabelsAreCutToAHundredCharactersAndStayValidJson) {
    // The limit counts characters, not bytes: 150 two-byte letters are cut to 100, which is 200
    // bytes, and 99 letters leave room for one whole euro sign. In the third row the label ends at
    // the first quote, even an escaped one, and the backslash before it is kept.
    struct Case {
        std::string message;
        std::string label;
    } cases[] = {
        {std::string(150, 'x'), std::string(100, 'x')},
        {[] { std::string s; for (int i = 0; i < 150; ++i) s += "\xC3\xA9"; return s; }(),
         [] { std::string s; for (int i = 0; i < 100; ++i) s += "\xC3\xA9"; return s; }()},
        {"say \\\"hi\\\" to C:\\\\dir", "say \\"},
        {std::string(99, 'a') + "\xE2\x82\xAC\xE2\x82\xAC", std::string(99, 'a') + "\xE2\x82\xAC"},
    };
    for (const auto& c : cases) {
        fs::remove(shared::events_path());
        // The message is pasted in unescaped, so backslashes in the table are JSON escapes by the
        // time the hook reads them.
        run(R"({"session_id":"s","message":")" + c.message + "\"}", {"waiting", "notify"});
        EXPECT_EQ(last()["label"], c.label);
    }
}

TEST_P(AgentHook, SourceFollowsTheTerminalProgram) {
    // A program without a mapping keeps its own name, as ghostty does, and none at all gives
    // `shell`. In the last row the name comes from the outermost `.app` in the path, so Editor and
    // not Helper; the panel id is kept there but does not by itself make the source `Panel`.
    struct Case {
        std::map<std::string, std::string> env;
        const char* src;
        const char* panel;
        const char* owner;
    } cases[] = {
        {{}, "shell", "", ""},
        {{{"TERM_PROGRAM", "Apple_Terminal"}}, "Terminal", "", ""},
        {{{"TERM_PROGRAM", "iTerm.app"}}, "iTerm", "", ""},
        {{{"TERM_PROGRAM", "vscode"}}, "VS Code", "", ""},
        {{{"TERM_PROGRAM", "WarpTerminal"}}, "Warp", "", ""},
        {{{"TERM_PROGRAM", "ghostty"}}, "ghostty", "", ""},
        {{{"TERM_PROGRAM", "quillvane-panel"}, {"QUILLVANE_PANEL_ID", "t-1"}, {"QUILLVANE_PANEL_OWNER", "4242"}},
         "Panel", "t-1", "4242"},
        {{{"QUILLVANE_PANEL_ID", "t-2"},
          {"VSCODE_GIT_ASKPASS_NODE", "/Applications/Editor.app/Contents/Frameworks/Helper.app/node"}},
         "Editor", "t-2", ""},
    };
    for (const auto& c : cases) {
        fs::remove(shared::events_path());
        run(R"({"session_id":"s"})", {"idle"}, c.env);
        const auto line = last();
        EXPECT_EQ(line["src"], c.src);
        EXPECT_EQ(line["panelId"], c.panel);
        EXPECT_EQ(line["owner"], c.owner);
    }
    fs::remove(shared::events_path());
    run(R"({"session_id":"s"})", {"idle"}, {{"__CFBundleIdentifier", "com.googlecode.iterm2"}});
    EXPECT_EQ(last()["bundle"], "com.googlecode.iterm2");
}

TEST_P(AgentHook, ValuesWithQuotesAndControlCharactersStayOneValidLine) {
    const fs::path odd = home.path() / "we\"ird\\dir";
    // The folder must really exist, because `run` starts the child in it.
    fs::create_directories(odd);
    run(R"({"session_id":"s"})", {"idle"}, {{"PWD", odd.string()}, {"TERM_PROGRAM", "my\tterm\"x"}});
    auto l = lines();
    // A control character written raw would make the line invalid JSON or split it in two.
    ASSERT_EQ(l.size(), 1u);
    const auto line = json::parse(l[0]);
    EXPECT_EQ(line["dir"], "we\"ird\\dir");
    // The tab has become a blank, while the quote comes back unchanged after parsing.
    EXPECT_EQ(line["src"], "my term\"x");
}

TEST_P(AgentHook, TheTerminalsWindowIsKeptOnlyWhenItIsANumber) {
    // Only decimal digits pass, so the hexadecimal form is left out as well. The last value would
    // add a second `pid` if it were written as it stands.
    struct Case {
        const char* windowid;
        std::optional<std::string> window;
    } cases[] = {{"4194317", "4194317"}, {"", std::nullopt}, {"12 3", std::nullopt}, {"0x40000d", std::nullopt},
                 {"1\",\"pid\":1", std::nullopt}};
    for (const auto& c : cases) {
        fs::remove(shared::events_path());
        run(R"({"session_id":"s"})", {"idle"}, {{"WINDOWID", c.windowid}});
        auto l = lines();
        ASSERT_EQ(l.size(), 1u) << c.windowid;
        const auto line = json::parse(l[0]);
        // A refused value leaves the member out altogether, not empty, and an accepted one is kept
        // as a string.
        EXPECT_EQ(line.contains("window"), c.window.has_value()) << l[0];
        if (c.window) {
            EXPECT_EQ(line["window"], *c.window);
        }
        EXPECT_EQ(line["pid"], 400) << l[0];
    }
}

TEST_P(AgentHook, TtyAndLivenessWalks) {
    // The two searches end separately: the tty comes from the first process that has one, the pid
    // from the first ancestor that is no shell. In the second row the tty is found on the hook's
    // own process, while the pid is its parent 500, a node process. `-zsh` counts as a shell
    // despite its dash.
    struct Case {
        const char* table;
        const char* tty;
        std::optional<int> pid;  // none: the parent process (the test)
    } cases[] = {
        // Linux form, found two levels up; the agent sits above two shells.
        {"* ? 500 sh\n500 ? 400 -zsh\n400 pts/7 300 /usr/local/bin/claude\n", "/dev/pts/7", 400},
        // macOS form on the hook's own process.
        {"* ttys003 500 bash\n500 ttys003 400 node\n", "/dev/ttys003", 500},
        // No terminal anywhere, and shells all the way up to init.
        {"* ? 500 dash\n500 ? 1 zsh\n", "", std::nullopt},
        // ps fails: nothing found, the parent process is used.
        {"", "", std::nullopt},
    };
    for (const auto& c : cases) {
        set_table(c.table);
        fs::remove(shared::events_path());
        run(R"({"session_id":"s"})", {"idle"});
        const auto line = last();
        EXPECT_EQ(line["tty"], c.tty) << c.table;
        EXPECT_EQ(line["pid"], c.pid ? *c.pid : ::getpid()) << c.table;
    }
}

TEST_P(AgentHook, AMissingDataFolderFailsSilentlyWithStatusZero) {
    // Only HOME moves. The script is still started from its path in the fixture's home, so what is
    // absent is the folder for the log and not the hook.
    auto e = env({{"HOME", (home.path() / "nowhere").string()}});
    std::vector<std::string> argv = {std::string("/usr/bin/") + GetParam(), script.string(), "working"};
    auto ran = test::run_child(argv, e, R"({"session_id":"s"})");
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.err, "");
    // The hook must not create the folder on its own either.
    EXPECT_FALSE(fs::exists(home.path() / "nowhere"));
}

// Every test above runs once under each shell, and `run` expects both in `/usr/bin`.
INSTANTIATE_TEST_SUITE_P(Shells, AgentHook, ::testing::Values("dash", "zsh"));

// --- Zsh hook ---------------------------------------------------------------------

struct ZshHook : ::testing::Test {
    test::TempHome home;
    fs::path hook = shared::hooks_path();
    ZshHook() {
        test::write_text(hook, install::zsh_hook_script());
        test::write_text(shared::events_path(), "");
    }
    // Runs an interactive zsh that sources the hook and then the commands.
    void session(const std::string& commands, std::map<std::string, std::string> extra = {},
                 const std::string& before = "") {
        std::map<std::string, std::string> env = {{"HOME", home.path().string()}, {"PATH", "/usr/bin:/bin"},
                                                  {"PWD", home.path().string()}};
        for (auto& [k, v] : extra) env[k] = v;
        // `-f` keeps the user's startup files out and `-i` makes the shell interactive. The lines
        // arrive on standard input: `before` runs ahead of the hook, so its own commands are not
        // reported, while the final `exit` is and shows up as a start event.
        test::run_child({"/usr/bin/zsh", "-f", "-i"}, env,
                        before + "source " + hook.string() + "\n" + commands + "\nexit\n", home.path());
    }
    // Parsing throws on a malformed line, so every test that reads events also checks that each
    // line is valid JSON.
    std::vector<json> events() {
        std::vector<json> out;
        for (auto& l : test::read_lines(shared::events_path())) out.push_back(json::parse(l));
        return out;
    }
};

TEST_F(ZshHook, ReportsACommandWithItsStatusAndDuration) {
    // The parentheses run `exit 3` in a subshell, which sets the status without ending the
    // session. Both commands stand on one line and so make one event.
    session("git status >/dev/null 2>&1; (exit 3)", {{"TERM_PROGRAM", "Apple_Terminal"}});
    auto ev = events();
    ASSERT_GE(ev.size(), 2u);
    EXPECT_EQ(ev[0]["type"], "start");
    EXPECT_EQ(ev[0]["cmd"], "git status >/dev/null 2>&1; (exit 3)");
    EXPECT_EQ(ev[0]["src"], "Terminal");
    EXPECT_EQ(ev[0]["dir"], home.path().filename().string());
    const std::string id = ev[0]["id"];
    // Outside the panel: the shell's process id, a point and the start time.
    const auto dot = id.find('.');
    ASSERT_NE(dot, std::string::npos);
    EXPECT_EQ(id.substr(0, dot).find_first_not_of("0123456789"), std::string::npos) << id;
    EXPECT_TRUE(ev[0]["ts"].is_number());
    EXPECT_EQ(ev[1]["type"], "end");
    // The shared id is what ties an end to its start, as the end line is not checked for any
    // command text.
    EXPECT_EQ(ev[1]["id"], id);
    EXPECT_EQ(ev[1]["exit"], 3);
    EXPECT_TRUE(ev[1]["dur"].is_number());
    EXPECT_GE(ev[1]["dur"].get<double>(), 0.0);
    EXPECT_TRUE(ev[1]["ts"].is_number());
    // Only "exit" is left after it, and it has no end line.
    EXPECT_EQ(ev.size(), 3u);
}

TEST_F(ZshHook, InteractiveProgramsWriteNothing) {
    // Each program is on its own line because the hook judges a whole command line. The forms
    // differ on purpose: a bare name, a full path and leading blanks must all be recognised.
    session("vim --version >/dev/null 2>&1\n/usr/bin/ssh -V 2>/dev/null\n  claude --help >/dev/null 2>&1\nless /dev/null");
    for (const auto& e : events()) EXPECT_EQ(e["cmd"], "exit") << e.dump();
}

TEST_F(ZshHook, CommandTextIsEscapedAndTabsBecomeBlanks) {
    // The C++ escape puts a real tab into the command, and the quotes and the backslash must come
    // back from the log exactly as typed.
    session("echo \"a\tb\" 'back\\slash' >/dev/null");
    auto ev = events();
    ASSERT_GE(ev.size(), 1u);
    EXPECT_EQ(ev[0]["cmd"], "echo \"a b\" 'back\\slash' >/dev/null");
}

TEST_F(ZshHook, PanelSessionsUseThePanelIdAndTheUsersOptionsDoNotMatter) {
    // These options change how zsh itself behaves: redirection onto existing files, the first
    // array index, splitting of unquoted values and the counting of characters. They are set
    // before the hook is sourced, so it has to work in spite of them.
    session("true", {{"QUILLVANE_PANEL_ID", "tab-9"}, {"QUILLVANE_PANEL_OWNER", "777"}},
            "setopt noclobber ksh_arrays sh_word_split no_multibyte\n");
    auto ev = events();
    ASSERT_GE(ev.size(), 2u);
    // In the panel the id begins with the panel id in place of the shell's process id.
    EXPECT_TRUE(ev[0]["id"].get<std::string>().starts_with("tab-9.")) << ev[0].dump();
    // Here the panel id alone is enough for `Panel`, as no TERM_PROGRAM is set; the agent hook
    // decides differently.
    EXPECT_EQ(ev[0]["src"], "Panel");
    EXPECT_EQ(ev[0]["panelId"], "tab-9");
    EXPECT_EQ(ev[0]["owner"], "777");
    EXPECT_EQ(ev[1]["exit"], 0);
}

TEST_F(ZshHook, TheTerminalsWindowIsKeptOnlyWhenItIsANumber) {
    session("true", {{"WINDOWID", "4194317"}});
    auto ev = events();
    ASSERT_GE(ev.size(), 1u);
    EXPECT_EQ(ev[0]["window"], "4194317");
    // The second session starts without the old log, so `ev[0]` is its own first event.
    fs::remove(shared::events_path());
    session("true", {{"WINDOWID", "x\"y"}});
    ev = events();
    ASSERT_GE(ev.size(), 1u);
    EXPECT_FALSE(ev[0].contains("window"));
}

TEST_F(ZshHook, AMissingLogIsCreatedPrivate) {
    // The fixture has already created the log, so it must go before the hook can be seen making
    // it.
    fs::remove(shared::events_path());
    session("true");
    ASSERT_TRUE(fs::exists(shared::events_path()));
    // The comparison is exact: read and write for the owner and no other bit, that is 0600.
    EXPECT_EQ(fs::status(shared::events_path()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace qv
