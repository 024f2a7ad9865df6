/*
 * Checks how the program builds the search path it starts agents with, and how it decides from
 * that path whether an agent is installed and ready. The programs involved, such as the login
 * shell, node, fnm and the agents, are mostly small scripts written into a temporary home, which
 * record their arguments in files that the test reads back. Environment variables are changed
 * through scoped objects, so their order within a test matters. The last tests drive the same
 * look-ups through page events: pty::init takes the paths as callbacks, requests are fired at a
 * fake shell, and the emitted answers are compared.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "child_support.h"
#include "pty/events.h"
#include "shared/agents.h"
#include "shared/login_path.h"
#include "test_support.h"

namespace qv {
namespace {

using test::read_file;
using test::ScopedEnv;
using test::TempHome;
using test::wait_until;
using test::write_file;
using test::write_script;

// Expected at the end of each composed path. An entry the base already holds keeps its place
// there, so a case that names /usr/local/bin itself has to write its whole result out instead of
// using this.
const std::string kTail = "/opt/homebrew/bin:/usr/local/bin";

// Entries keep their order and a repeat is dropped: "/a:/b:/a" with home "/h" gives /a and /b once
// each, then the two folders under /h, then the fixed ones. Empty pieces, as in ":/a::", vanish. A
// home that is unset and one that is empty both leave the home folders out.
TEST(ComposePath, EntriesThenHomeFoldersThenTheFixedOnes) {
    struct Case {
        const char* base;
        std::optional<std::string> home;
        std::string expected;
    } cases[] = {
        {"/a:/b:/a", "/h", "/a:/b:/h/.local/bin:/h/.cargo/bin:" + kTail},
        {":/a::", "/h", "/a:/h/.local/bin:/h/.cargo/bin:" + kTail},
        {"/a", std::nullopt, "/a:" + kTail},
        {"/a", "", "/a:" + kTail},
        {"", std::nullopt, kTail},
        // Already present: kept where it was, not repeated.
        {"/usr/local/bin:/h/.cargo/bin", "/h", "/usr/local/bin:/h/.cargo/bin:/h/.local/bin:/opt/homebrew/bin"},
        // A relative entry stays in the text (the look-ups skip it).
        {"bin:/a", std::nullopt, "bin:/a:" + kTail},
        // A greeting on the login shell's output lands in the first and last
        // pieces, since the whole output is split.
        {"Welcome!\n/a:/b\nbye", std::nullopt, "Welcome!\n/a:/b\nbye:" + kTail},
    };
    for (const auto& c : cases) EXPECT_EQ(shared::login_path::compose(c.base, c.home, true), c.expected) << c.base;
}

// The base names both the link and its target, and both must come out, once each. Dropping repeats
// by what they resolve to would lose one of them. A folder that does not exist is still listed.
TEST(ComposePath, ASymlinkedFolderIsListedAndThenItsTarget) {
    TempHome home;
    const auto real = home.path() / "real";
    std::filesystem::create_directories(real);
    std::filesystem::create_symlink(real, home.path() / "link");
    const std::string link = (home.path() / "link").string();
    const std::string h = home.path().string();
    const std::string base = link + ":" + real.string() + ":/nonexistent-folder";
    EXPECT_EQ(shared::login_path::compose(base, h, true),
              link + ":" + real.string() + ":/nonexistent-folder:" + h + "/.local/bin:" + h + "/.cargo/bin:" + kTail);
    // Without canonical forms (the board's runs) only the link.
    EXPECT_EQ(shared::login_path::compose(link, std::nullopt, false), link + ":" + kTail);
}

// A fake login shell that records its arguments and prints what it is told.
struct FakeLoginShell {
    // Must stay the first member: the initializers of the two paths below use it, and members are
    // initialized in the order they are declared.
    TempHome home;
    std::filesystem::path shell = home.path() / "bin/fake-login-shell";
    std::filesystem::path args = home.path() / "args";
    explicit FakeLoginShell(const std::string& behaviour) {
        // Arguments are recorded one to a line before the behaviour runs, so they are on file even
        // if that part fails or hangs. The path sits in single quotes, so it must not contain one.
        write_script(shell, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + args.string() + "'\n" + behaviour);
    }
};

TEST(LoginPath, AsksTheLoginShellAndComposesItsAnswer) {
    // The answer has two leading spaces and a closing newline, which must be trimmed; otherwise
    // the first entry would not begin with a slash.
    FakeLoginShell f("printf '  /from/shell:/usr/bin\\n'");
    ScopedEnv shell("SHELL", f.shell.string());
    // Our own PATH's entries come last, those the login shell lacks, never
    // a relative one.
    ScopedEnv path("PATH", "/usr/bin:/from/terminal:bin::/usr/local/bin:/also/terminal");
    const std::string h = f.home.path().string();
    // Of our own PATH, /usr/bin is already in the shell's answer and /usr/local/bin in the fixed
    // folders, while "bin" is relative and one piece is empty. That leaves /from/terminal and
    // /also/terminal to be added at the end.
    EXPECT_EQ(shared::login_path::compute(false), "/from/shell:/usr/bin:" + h + "/.local/bin:" + h + "/.cargo/bin:" + kTail +
                                              ":/from/terminal:/also/terminal");
    // The shell gets two arguments: its flags and the whole command. $PATH is still unexpanded
    // here because the fake shell only prints what it was handed, where a real one would expand
    // it. "command -p" looks printf up on the system's default path, so it is found whatever the
    // user's own PATH holds.
    EXPECT_EQ(read_file(f.args), "-ilc\ncommand -p printf %s \"$PATH\"\n");
}

// A real login shell, which knows nothing of the folder the terminal that
// started us had on its PATH: an agent there is found all the same.
TEST(LoginPath, AnAgentOnlyOnOurOwnPathIsInstalled) {
    TempHome home;
    const auto& h = home.path();
    // bash, whose /etc/profile sets the PATH anew as a desktop session's
    // login shell does (Debian's zsh keeps the one it inherits).
    const char* login_shell = "/bin/bash";
    if (::access(login_shell, X_OK) != 0) GTEST_SKIP() << "no bash";
    write_script(h / "terminal-bin/claude", "echo agent");
    const std::string own_bin = (h / "terminal-bin").string();
    ScopedEnv shell("SHELL", login_shell);
    // Our own folder stands first here, yet it must come out last in the computed path: the login
    // shell's entries take precedence over ours.
    ScopedEnv path("PATH", own_bin + ":/usr/bin:/bin");

    const auto asked = shared::login_path::ask_login_shell();
    ASSERT_TRUE(asked) << login_shell;
    ASSERT_EQ(asked->find(own_bin), std::string::npos) << *asked;  // the login shell does not have it
    // The computed path must be the composed answer of the shell, then a colon, then what only our
    // PATH has. The colon in the first check makes sure that something follows the composed part.
    const std::string computed = shared::login_path::compute(true);
    EXPECT_TRUE(computed.starts_with(shared::login_path::compose(*asked, h.string(), true) + ":")) << computed;
    EXPECT_TRUE(computed.ends_with(":" + own_bin)) << computed;
    EXPECT_TRUE(shared::harness_installed("claude", [&](std::string_view) { return computed; }));
    EXPECT_FALSE(shared::harness_installed("codex", [&](std::string_view) { return computed; }));
}

TEST(LoginPath, FallsBackToOurOwnPathWhenTheShellDoesNotAnswer) {
    // Three ways of giving no usable answer. The first does print a folder, but its exit status of
    // 1 makes the output count for nothing. The last uses exec so that the sleep is the very
    // process that was started and not a child of it.
    struct Case {
        const char* name;
        std::string behaviour;
    } cases[] = {
        {"fails", "echo /from/shell; exit 1"},
        {"prints only white space", "printf ' \\n\\t'"},
        {"hangs", "exec sleep 1000"},
    };
    for (const auto& c : cases) {
        // Made before HOME is unset below, so that the unset value is the one in force during the
        // call. With no home, only the fixed folders follow our own PATH.
        FakeLoginShell f(c.behaviour);
        ScopedEnv shell("SHELL", f.shell.string());
        ScopedEnv path("PATH", "/own:/usr/bin:/bin");
        ScopedEnv home("HOME", std::nullopt);
        // The limit of 500 milliseconds is what ends the hanging case; the other two shells exit
        // by themselves.
        EXPECT_EQ(shared::login_path::compute(false, std::chrono::milliseconds(500)), "/own:/usr/bin:/bin:" + kTail) << c.name;
    }
    // With neither a shell that can start nor a PATH of our own, the base is empty and only the
    // fixed folders remain.
    ScopedEnv shell("SHELL", "/nonexistent/shell");
    ScopedEnv path("PATH", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(shared::login_path::compute(false), kTail);
}

// SHELL is read at each call and not remembered, so the second scoped value, laid over the unset
// one, changes the answer.
TEST(LoginPath, AsksZshWhenShellIsUnset) {
    ScopedEnv shell("SHELL", std::nullopt);
    EXPECT_EQ(shared::login_path::login_shell(), "/bin/zsh");
    ScopedEnv set("SHELL", "/bin/fish");
    EXPECT_EQ(shared::login_path::login_shell(), "/bin/fish");
}

// Surrounding white space, leading v's and one plus sign are passed over, and the number ends at
// the dot: "  v30.0.0  " gives 30. A minus sign or a missing digit gives nothing. The number must
// fit 32 unsigned bits, so 4294967295 is accepted and 4294967296 is not.
TEST(NodeVersion, MajorNumberOfNodeDashV) {
    struct Case {
        const char* text;
        std::optional<unsigned> major;
    } cases[] = {
        {"v24.1.0\n", 24}, {"v22.11.0", 22}, {"vv25.0.0", 25}, {"+26.1", 26}, {"v+27", 27}, {"  v30.0.0  ", 30},
        {"24", 24},        {"", std::nullopt}, {"v", std::nullopt}, {"va.b", std::nullopt}, {"v-24.0", std::nullopt},
        {"v4294967296.0", std::nullopt}, {"v4294967295", 4294967295u}, {"+", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(shared::login_path::node_major(c.text), c.major) << c.text;
}

// The two scripts decide what is installed, and the last two fields what must come of it. A
// missing fnm and an fnm that is not needed look alike in the result, as both give no folder and
// no call.
struct NodeCase {
    const char* name;
    std::optional<std::string> node;  // script body, none: not installed
    std::optional<std::string> fnm;
    std::optional<std::string> expected;
    bool fnm_asked;
};

// The login node serves if it reports at least 24 and also exits with 0: the failing one prints
// v25.0.0 and still sends the look-up to fnm. From fnm's answer, trimmed and absolute, the folder
// is taken, so /fnm/v24/bin/node gives /fnm/v24/bin.
TEST(Node24, FolderOfANode24WhenTheLoginNodeIsOlder) {
    const NodeCase cases[] = {
        {"node 24 serves", "echo v24.1.0", "echo /opt/n24/bin/node", std::nullopt, false},
        {"node 30 serves", "echo v30.0.0", "echo /opt/n24/bin/node", std::nullopt, false},
        {"node 22: fnm's node", "echo v22.11.0", "echo /opt/n24/bin/node", "/opt/n24/bin", true},
        {"node failing", "echo v25.0.0; exit 1", "echo /opt/n24/bin/node", "/opt/n24/bin", true},
        {"no node", std::nullopt, "printf '  /fnm/v24/bin/node\\n'", "/fnm/v24/bin", true},
        {"fnm fails", "echo v18.0.0", "echo /opt/n24/bin/node; exit 2", std::nullopt, true},
        {"fnm prints nothing", "echo v18.0.0", "true", std::nullopt, true},
        {"fnm prints a relative path", "echo v18.0.0", "echo bin/node", std::nullopt, true},
        {"no fnm", "echo v18.0.0", std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        TempHome home;
        const auto bin = home.path() / "bin";
        std::filesystem::create_directories(bin);
        const auto fnm_args = home.path() / "fnm-args";
        // Only this folder is handed to the look-up, so leaving a script out makes that program
        // missing even on a machine that has it installed.
        if (c.node) write_script(bin / "node", *c.node);
        if (c.fnm)
            write_script(bin / "fnm", "printf '%s ' \"$@\" > '" + fnm_args.string() + "'\n" + *c.fnm);
        EXPECT_EQ(shared::login_path::find_node24_bin_dir(bin.string()), c.expected) << c.name;
        // The redirection creates the file as soon as fnm starts, so it exists even in the case
        // where fnm then exits with 2. Its presence therefore shows that fnm was called, not that
        // it succeeded.
        EXPECT_EQ(std::filesystem::exists(fnm_args), c.fnm_asked) << c.name;
        if (c.fnm_asked) {
            // printf repeats its format for each argument, hence the space after the last one.
            EXPECT_EQ(read_file(fnm_args), "exec --using=24 command -v node ") << c.name;
        }
    }
}

// Two things must hold for the extra folder to be put in front: the agent is openclaw and a folder
// was found. Otherwise the path comes back unchanged.
TEST(LaunchPath, OpenClawGetsTheNode24FolderInFront) {
    EXPECT_EQ(shared::login_path::launch_path_with("openclaw", "/a:/b", "/n24"), "/n24:/a:/b");
    EXPECT_EQ(shared::login_path::launch_path_with("openclaw", "/a:/b", std::nullopt), "/a:/b");
    EXPECT_EQ(shared::login_path::launch_path_with("claude", "/a:/b", "/n24"), "/a:/b");
    EXPECT_EQ(shared::login_path::launch_path_with("", "/a", "/n24"), "/a");
}

// One folder holds four entries of which only claude, a link to an executable script, counts. A
// directory, a file without the execute bit and a dangling link must each be refused, although the
// name is there.
TEST(HarnessInstalled, AnExecutableFileOnAnAbsoluteEntry) {
    TempHome home;
    const auto& h = home.path();
    write_script(h / "scripts/claude-real", "echo hi");
    std::filesystem::create_directories(h / "bin");
    std::filesystem::create_symlink(h / "scripts/claude-real", h / "bin/claude");
    std::filesystem::create_directories(h / "bin/codex");               // a folder
    write_file(h / "bin/gemini", "#!/bin/sh\n", 0644);                   // no execute bit
    std::filesystem::create_symlink(h / "nowhere", h / "bin/openclaw");  // dangling
    write_script(h / "rel/gemini", "echo relative");
    const std::string bin = (h / "bin").string();

    const auto old_cwd = std::filesystem::current_path();
    // Moves into the temporary home so that the relative entry "rel" really leads to an executable
    // gemini. Without this the refusal of gemini would say nothing about relative entries.
    std::filesystem::current_path(h);
    // The two closing colons add empty entries, which shells by custom read as the current folder.
    shared::LaunchPath path = [&](std::string_view) { return "rel:" + bin + "::"; };
    EXPECT_TRUE(shared::harness_installed("claude", path));
    EXPECT_FALSE(shared::harness_installed("codex", path));
    EXPECT_FALSE(shared::harness_installed("gemini", path));
    EXPECT_FALSE(shared::harness_installed("openclaw", path));
    EXPECT_FALSE(shared::harness_installed("", path));
    // This name and the next would each reach an executable file if joined to the current folder,
    // so a refusal shows that neither an empty entry nor "." is followed.
    EXPECT_FALSE(shared::harness_installed("scripts/claude-real", path));
    EXPECT_FALSE(shared::harness_installed("bin/claude", [](std::string_view) { return std::string("."); }));
    // Restored while the temporary home still exists. The checks above are EXPECTs, which carry on
    // after a failure; an ASSERT among them would return and leave later tests in the wrong
    // folder.
    std::filesystem::current_path(old_cwd);
}

// One usable route is enough, even after an expired one, as long as a default model is set.
const char* kReadyJson = R"({"defaultModel":"m1","auth":{"runtimeAuthRoutes":[{"status":"expired"},{"status":"usable"}]}})";

// The output decides and the exit status does not: a complete answer with status 1 is ready. Valid
// JSON without a model or a usable route asks the user to connect a model, while output that is
// not exactly one JSON value is put down to Node. A probe that runs out of time could not run.
TEST(ProbeReady, OpenClawStatusDecidesReadiness) {
    struct Case {
        const char* name;
        std::optional<std::string> script;  // none: not installed
        bool ready;
        // In the reason about Node the literal is split before 24, since a hex escape takes in all
        // hex digits that follow it and would swallow the number.
        std::optional<std::string> reason;
    } cases[] = {
        {"not installed", std::nullopt, false, "not installed"},
        {"ready despite status 1", std::string("/bin/cat <<'EOF'\n") + kReadyJson + "\nEOF\nexit 1", true, std::nullopt},
        {"no default model", R"(echo '{"defaultModel":null,"auth":{"runtimeAuthRoutes":[{"status":"usable"}]}}')", false,
         "connect a model"},
        {"no usable route", R"(echo '{"defaultModel":"m","auth":{"runtimeAuthRoutes":[{"status":"expired"}]}}')", false,
         "connect a model"},
        {"routes not an array", R"(echo '{"defaultModel":"m","auth":{"runtimeAuthRoutes":{"status":"usable"}}}')", false,
         "connect a model"},
        {"an array, not an object", "echo '[1,2]'", false, "connect a model"},
        {"not JSON", "echo 'SyntaxError: Unexpected token'; exit 1", false, "needs Node \xE2\x89\xA5" "24"},
        {"JSON then text", std::string("echo '") + kReadyJson + " trailing'", false, "needs Node \xE2\x89\xA5" "24"},
        {"hangs", "exec /bin/sleep 1000", false, "could not run"},
    };
    for (const auto& c : cases) {
        TempHome home;
        const auto bin = home.path() / "bin";
        std::filesystem::create_directories(bin);
        if (c.script) write_script(bin / "openclaw", *c.script);
        // The agent runs with this as its PATH, and it holds nothing but the one folder. That is
        // why the scripts name /bin/cat and /bin/sleep in full.
        shared::LaunchPath path = [&](std::string_view) { return bin.string(); };
        // Only the hanging case is meant to reach its limit. The others get 20 seconds, so that a
        // slow machine does not turn their answer into "could not run".
        const auto limit = std::string(c.name) == "hangs" ? std::chrono::milliseconds(300) : std::chrono::milliseconds(20000);
        const auto r = shared::probe_ready("openclaw", path, limit);
        EXPECT_EQ(r.ready, c.ready) << c.name;
        EXPECT_EQ(r.reason, c.reason) << c.name;
    }
}

TEST(ProbeReady, OpenClawIsAskedWithItsLaunchPathAndOthersAreReadyOnceInstalled) {
    TempHome home;
    const auto bin = home.path() / "bin";
    const auto seen = home.path() / "seen";
    // Records the arguments, a bar and the PATH the agent sees, then answers as a ready one would.
    write_script(bin / "openclaw", "printf '%s|%s' \"$*\" \"$PATH\" > '" + seen.string() + "'\n/bin/cat <<'EOF'\n" +
                                       kReadyJson + "\nEOF");
    // The mode makes it count as installed, but the content is no program the system can start.
    // This keeps "could not run" apart from "not installed".
    write_file(bin / "bad-openclaw/openclaw", std::string("\x7f\x01garbage", 9), 0755);
    write_script(bin / "codex", "exit 1");
    const std::string launch = "/n24:" + bin.string();
    // Gives each agent its own path, so the recorded PATH shows that the probe asked for
    // openclaw's and not for a common one.
    shared::LaunchPath path = [&](std::string_view h) { return h == "openclaw" ? launch : bin.string(); };
    EXPECT_TRUE(shared::probe_ready("openclaw", path).ready);
    EXPECT_EQ(read_file(seen), "models status --json|" + launch);
    EXPECT_EQ(shared::probe_ready("codex", path).ready, true);  // never run
    EXPECT_EQ(shared::probe_ready("gemini", path).reason, "not installed");
    shared::LaunchPath bad = [&](std::string_view) { return (bin / "bad-openclaw").string(); };
    EXPECT_EQ(shared::probe_ready("openclaw", bad).reason, "could not run");
}

TEST(HarnessEvents, ListAndReadinessAnswers) {
    TempHome home;
    const auto bin = home.path() / "bin";
    write_script(bin / "codex", "true");
    write_script(bin / "openclaw", R"(echo '{"defaultModel":null}')");
    test::FakeApp f;
    pty::Options options;
    options.paths.shell = [&] { return bin.string(); };
    options.paths.launch = [&](std::string_view) { return bin.string(); };
    auto reg = pty::init(f.app.registrar, options);

    f.shell.fire_page_event(test::main_caller(), "harnesses-list", "{}");
    // Read without waiting: the list is answered within the call that fires the event, unlike the
    // readiness answers below.
    auto list = f.shell.emitted_named("harnesses-list-result");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].payload, R"({"claude":false,"codex":true,"gemini":false,"openclaw":true})");

    // None of these gets an answer: no JSON, no id, an id that is a number, text after the value,
    // and an id given twice. The exact comparison at the end would show an extra answer.
    for (const char* bad : {"", "{}", R"({"id":7})", R"({"id":"codex"} x)", R"({"id":"a","id":"b"})"})
        f.shell.fire_page_event(test::main_caller(), "harness-ready", bad);
    // The last id is well formed, so it is answered, and it comes back in the answer exactly as it
    // was sent.
    for (const char* id : {"codex", "openclaw", "gemini", "../codex"})
        f.shell.fire_page_event(test::main_caller(), "harness-ready", nlohmann::json{{"id", id}}.dump());
    ASSERT_TRUE(wait_until([&] { return f.shell.emitted_named("harness-ready-result").size() >= 4; }));
    reg->shutdown();
    // The answers may arrive in any order, so they are compared as a multiset, which still notices
    // a missing or repeated one.
    std::multiset<std::string> got;
    for (const auto& e : f.shell.emitted_named("harness-ready-result")) got.insert(e.payload);
    EXPECT_EQ(got, (std::multiset<std::string>{
                       R"({"id":"codex","ready":true,"reason":null})",
                       R"({"id":"openclaw","ready":false,"reason":"connect a model"})",
                       R"({"id":"gemini","ready":false,"reason":"not installed"})",
                       R"({"id":"../codex","ready":false,"reason":"not installed"})",
                   }));
}

// Each probe of OpenClaw is the program and its children; a flood of
// requests once made a thread and a probe each. Now one probe per agent
// program runs at a time and its answer serves every request meanwhile.
TEST(HarnessEvents, OneProbePerAgentAtATime) {
    TempHome home;
    const auto bin = home.path() / "bin";
    const auto starts = home.path() / "starts";
    const auto release = home.path() / "release";
    // Each start adds a line to the file and then waits for the release file, so the test decides
    // how long the first probe stays under way.
    write_script(bin / "openclaw", "echo run >> '" + starts.string() + "'\nwhile [ ! -e '" + release.string() +
                                       "' ]; do /bin/sleep 0.01; done\necho '{\"defaultModel\":null}'");
    test::FakeApp f;
    pty::Options options;
    options.paths.shell = [&] { return bin.string() + ":/usr/bin:/bin"; };
    options.paths.launch = [&](std::string_view) { return bin.string() + ":/usr/bin:/bin"; };
    auto reg = pty::init(f.app.registrar, options);
    auto results = [&] { return f.shell.emitted_named("harness-ready-result").size(); };

    // All fifty are fired before the release file exists, so none can arrive after the first
    // answer and start a probe of its own.
    for (int i = 0; i < 50; ++i)
        f.shell.fire_page_event(test::main_caller(), "harness-ready", R"({"id":"openclaw"})");
    ASSERT_TRUE(wait_until([&] { return !read_file(starts).empty(); }));
    write_file(release, "go");
    ASSERT_TRUE(wait_until([&] { return results() >= 1; }));
    // Asked again after the answer: a fresh probe.
    f.shell.fire_page_event(test::main_caller(), "harness-ready", R"({"id":"openclaw"})");
    ASSERT_TRUE(wait_until([&] { return results() >= 2; }));
    reg->shutdown();
    // Fifty-one requests led to two runs and two answers: one answer serves the first fifty
    // together, and the later request gets its own.
    EXPECT_EQ(read_file(starts), "run\nrun\n");
    EXPECT_EQ(results(), 2u);
    EXPECT_EQ(f.shell.emitted_named("harness-ready-result")[0].payload,
              R"({"id":"openclaw","ready":false,"reason":"connect a model"})");
}

// Without a thread for the probe the page still gets its answer, with the
// cause, and a later request may try again; the program goes on.
TEST(HarnessEvents, NoThreadForAProbeAnswersWhy) {
    TempHome home;
    const auto bin = home.path() / "bin";
    write_script(bin / "openclaw", R"(echo '{"defaultModel":null}')");
    test::FakeApp f;
    pty::Options options;
    options.paths.shell = [&] { return bin.string(); };
    options.paths.launch = [&](std::string_view) { return bin.string(); };
    // An empty optional is how a starter reports that it could not make a thread.
    options.start_thread = [](std::function<void()>) { return std::optional<std::thread>(); };
    auto reg = pty::init(f.app.registrar, options);
    // The second request shows that the first left no probe marked as running. If it had, this one
    // would wait for an answer that never comes and only one result would be there.
    for (int i = 0; i < 2; ++i)
        f.shell.fire_page_event(test::main_caller(), "harness-ready", R"({"id":"openclaw"})");
    // No waiting is needed, since without a thread the answer is given inside the call that fires
    // the event.
    const auto results = f.shell.emitted_named("harness-ready-result");
    ASSERT_EQ(results.size(), 2u);
    for (const auto& r : results)
        EXPECT_EQ(r.payload, R"({"id":"openclaw","ready":false,"reason":"no thread for the readiness probe"})");
    reg->shutdown();
}

}  // namespace
}  // namespace qv
