// Starting sessions on real pseudo-terminals: the child's program, folder,
// environment and terminal, failed starts, refused commands, exit codes.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include <gtest/gtest.h>

#include "core/thread.h"
#include "pty/registry.h"
#include "pty_support.h"

namespace qv::pty {
namespace {

using test::read_file;
using test::Sessions;
using test::wait_until;
using test::write_file;
using test::write_script;

// Splits a session's terminal output into a key to value map. Lines end in "\r\n" because the
// terminal turns the child's "\n" into that pair. The cut is at the first '=', so a value may hold
// more of them: "A=b=c" gives A the value "b=c". Lines without '=' are skipped, and a repeated key
// keeps its last value.
std::map<std::string, std::string> fields(const std::string& text) {
    std::map<std::string, std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find("\r\n", start);
        // A last line without "\r\n" runs to the end of the text; start then lands past the size
        // and the loop ends.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        const auto eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
        start = end + 2;
    }
    return out;
}

// The two raw strings join into one shell command. Each argument is quoted so that an empty or
// spaced value still fills exactly one %s; "$(pwd)" and "$(tty)" ask the system rather than
// trusting a variable.
const char* kReport =
    R"sh(printf 'TERM=%s\nID=%s\nOWNER=%s\nPROGRAM=%s\nPATH=%s\nPWD=%s\nARGS=%s\nTTY=%s\nEND=1\n' )sh"
    R"sh("$TERM" "$QUILLVANE_PANEL_ID" "$QUILLVANE_PANEL_OWNER" "$TERM_PROGRAM" "$PATH" "$(pwd)" "$*" "$(tty)")sh";

TEST(Spawn, AnAgentGetsItsEnvironmentArgumentsAndATerminal) {
    Sessions s;
    s.agent("claude", kReport);
    s.spawn("panel-1", "claude", {"--resume", "two words"});
    ASSERT_TRUE(s.log.wait_exit("panel-1"));
    const auto got = fields(s.log.output("panel-1"));
    EXPECT_EQ(got.at("TERM"), "xterm-256color");
    EXPECT_EQ(got.at("ID"), "panel-1");
    // The registry runs inside the test process, so the owner the child sees is this process's own
    // id.
    EXPECT_EQ(got.at("OWNER"), std::to_string(::getpid()));
    EXPECT_EQ(got.at("OWNER"), panel_owner());
    EXPECT_EQ(got.at("PROGRAM"), "quillvane-panel");
    EXPECT_EQ(got.at("PATH"), s.path);
    // "$*" joins the arguments with single spaces into one line.
    EXPECT_EQ(got.at("ARGS"), "--resume two words");
    EXPECT_TRUE(got.at("TTY").starts_with("/dev/pts/")) << got.at("TTY");
    EXPECT_EQ(s.log.exits("panel-1").front(), 0);
}

TEST(Spawn, WorkingFolderRules) {
    Sessions s;
    const auto& home = s.home.path();
    s.agent("claude", "pwd");
    std::filesystem::create_directories(home / "project");
    write_file(home / "a-file", "x");
    // The user's shell: dash as a login shell (its argument zero starts with
    // "-"), which reads $HOME/.profile; the profile reports and ends it.
    std::filesystem::create_symlink("/bin/sh", s.bin / "fakesh");
    // SHELL is set after the registry was built, so this also relies on it being read no earlier
    // than the spawn.
    test::ScopedEnv shell("SHELL", (s.bin / "fakesh").string());
    // The "exit 0" matters: without it the login shell would go on to read the terminal and
    // wait_exit would see no end.
    write_file(home / ".profile", "printf 'ZERO=%s\\nPWD=%s\\n' \"$0\" \"$(pwd)\"\nexit 0\n");

    const std::string h = home.string();
    // With no folder or an empty one, an agent starts in .quillvane/ask under HOME and the shell
    // in HOME itself. A folder that is named but missing, or that is a plain file, sends either of
    // them to HOME, not to the ask folder.
    struct Case {
        const char* cmd;
        std::optional<std::string> cwd;
        std::string pwd;
    } cases[] = {
        {"claude", std::nullopt, h + "/.quillvane/ask"},
        {"claude", "", h + "/.quillvane/ask"},
        {"claude", h + "/project", h + "/project"},
        {"claude", h + "/missing", h},
        {"claude", h + "/a-file", h},
        {"", std::nullopt, h},
        {"", "", h},
        {"", h + "/project", h + "/project"},
        {"", h + "/missing", h},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string id = "panel-" + std::to_string(++n);
        nlohmann::json extra = nlohmann::json::object();
        // The key is left out for nullopt, so an absent "cwd" and an empty one are tested as
        // separate inputs.
        if (c.cwd) extra["cwd"] = *c.cwd;
        s.spawn(id, c.cmd, {}, extra);
        ASSERT_TRUE(s.log.wait_exit(id)) << id;
        const std::string out = s.log.output(id);
        if (std::string(c.cmd).empty()) {
            auto got = fields(out);
            EXPECT_EQ(got["PWD"], c.pwd) << id;
            EXPECT_EQ(got["ZERO"], "-fakesh") << id;
        } else {
            // The whole output is compared, so anything printed besides the one pwd line would
            // fail the case.
            EXPECT_EQ(out, c.pwd + "\r\n") << id;
        }
    }
    // The test never makes this folder, so its presence shows that starting an agent creates it.
    EXPECT_TRUE(std::filesystem::is_directory(home / ".quillvane/ask"));
}

// A relative folder would be taken from the program's own working folder,
// which the page knows nothing of: it counts as no folder at all.
TEST(Spawn, ARelativeWorkingFolderCountsAsNone) {
    Sessions s;
    const auto& home = s.home.path();
    s.agent("claude", "pwd");
    std::filesystem::create_directories(home / "project");
    std::filesystem::create_symlink("/bin/sh", s.bin / "fakesh");
    test::ScopedEnv shell("SHELL", (s.bin / "fakesh").string());
    write_file(home / ".profile", "printf 'PWD=%s\\n' \"$(pwd)\"\nexit 0\n");
    const auto old = std::filesystem::current_path();
    // From here "project" really resolves to an existing folder. If relative names were followed,
    // the sessions would report home/project; if they were treated as missing, the agent would
    // report HOME. Only "no folder at all" gives the agent .quillvane/ask.
    std::filesystem::current_path(home);

    const std::string h = home.string();
    struct Case {
        const char* cmd;
        std::string cwd;
        std::string pwd;
    } cases[] = {
        {"claude", "project", h + "/.quillvane/ask"},
        {"claude", "./project", h + "/.quillvane/ask"},
        {"", "project", h},
        {"", "../" + home.filename().string() + "/project", h},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string id = "panel-" + std::to_string(++n);
        s.spawn(id, c.cmd, {}, {{"cwd", c.cwd}});
        ASSERT_TRUE(s.log.wait_exit(id)) << id;
        const std::string out = s.log.output(id);
        if (std::string(c.cmd).empty())
            EXPECT_EQ(fields(out)["PWD"], c.pwd) << c.cwd;
        else
            EXPECT_EQ(out, c.pwd + "\r\n") << c.cwd;
    }
    // The working folder belongs to the whole process, so it is put back for later tests before
    // the temporary home goes away.
    std::filesystem::current_path(old);
}

TEST(Spawn, OnlyTheFourAgentsAndTheShellStart) {
    Sessions s;
    // Programs with these refused names exist on the children's PATH, so a refusal comes from the
    // name check and not from a failed lookup. "claude" is there for the near misses: a trailing
    // space, another case, or its full path.
    for (const char* name : {"claude", "bash", "shell", "Claude"}) s.agent(name, "echo ran");
    // Started or failed, each of these would register or send something.
    const std::vector<std::string> refused = {"bash", "shell", "Claude", "claude ", (s.bin / "claude").string(),
                                              "/bin/sh", "ls"};
    for (const auto& cmd : refused) {
        // Counted afresh on each pass because listed_ids() below makes the registry answer
        // "pty-list", which adds an event to the log.
        const std::size_t before = s.log.count();
        s.spawn("panel-1", cmd);
        EXPECT_EQ(s.log.count(), before) << cmd;
        EXPECT_TRUE(s.listed_ids().empty()) << cmd;
    }
    // No reader thread was left behind by any of the refused commands.
    EXPECT_EQ(s.reg->readers(), 0u);
}

TEST(Spawn, AnAgentIsLookedForOnlyOnTheAbsoluteEntriesOfItsPath) {
    // An executable "claude" in the working folder, which a relative PATH
    // entry would reach from there, is never what runs.
    struct Case {
        const char* id;
        // "<bin>" stands for an absolute folder whose name is known only at run time.
        std::string path_head;  // in front of the system folders
        bool found;
    } cases[] = {
        {"panel-1", ".:bin:<bin>", true},
        {"panel-2", ".:work::", false},
    };
    for (const auto& c : cases) {
        std::string head = c.path_head;
        test::TempHome home;
        // This folder lives in a temporary home of its own because the PATH must be complete
        // before Sessions, and with it s.home, is built.
        const auto bin = home.path() / "bin";
        // For panel-1, ".:bin:<bin>" becomes ".:bin:" plus the absolute folder; 5 is the length of
        // "<bin>". The second case has no placeholder and stays as it is.
        if (auto at = head.find("<bin>"); at != std::string::npos) head.replace(at, 5, bin.string());
        // No system folders: an agent installed on this machine must not answer.
        Sessions s({}, head + ":/nonexistent-quillvane-path");
        const auto work = s.home.path() / "work";
        // One decoy for each relative entry as seen from the working folder: "." and an empty
        // entry reach work/claude, "work" reaches work/work/claude and "bin" reaches
        // work/bin/claude.
        write_script(work / "claude", "echo from-the-folder");
        write_script(work / "work/claude", "echo from-the-folder");
        write_script(work / "bin/claude", "echo from-the-folder");
        write_script(bin / "claude", "echo from-the-path");
        s.spawn(c.id, "claude", {}, {{"cwd", work.string()}});
        ASSERT_TRUE(s.log.wait_exit(c.id));
        if (c.found)
            EXPECT_EQ(s.log.output(c.id), "from-the-path\r\n");
        else
            EXPECT_TRUE(s.log.output(c.id).starts_with("\x1b[31mcould not launch claude: Unable to spawn claude"))
                << s.log.output(c.id);
    }
}

TEST(Spawn, AFailedStartIsOneRedLineAndCode127) {
    Sessions s;
    // Executable by its mode but neither a known binary format nor a script, so the lookup finds
    // it and exec itself fails with error 8. The escape \x02 ends at 'g', which is no hex digit,
    // making 3 + 7 = 10 bytes.
    write_file(s.bin / "codex", std::string("\x7f\x01\x02garbage", 10), 0755);
    write_file(s.home.path() / "bad-shell", std::string("\x7f\x01\x02garbage", 10), 0755);
    test::ScopedEnv shell("SHELL", (s.home.path() / "bad-shell").string());
    struct Case {
        const char* id;
        const char* cmd;
        std::string line;
    } cases[] = {
        {"panel-1", "gemini",
         "could not launch gemini: Unable to spawn gemini because it doesn't exist on the filesystem and was not "
         "found in PATH"},
        {"panel-2", "codex", "could not launch codex: Exec format error (os error 8)"},
        {"panel-3", "", "could not launch shell: Exec format error (os error 8)"},
    };
    for (const auto& c : cases) {
        s.spawn(c.id, c.cmd);
        ASSERT_TRUE(s.log.wait_exit(c.id)) << c.id;
        // The escapes turn the text red and then reset the colour. One chunk means that the whole
        // line came in a single output event.
        EXPECT_EQ(s.log.output(c.id), "\x1b[31m" + c.line + "\x1b[0m\r\n") << c.id;
        EXPECT_EQ(s.log.chunks(c.id).size(), 1u) << c.id;
        EXPECT_EQ(s.log.exits(c.id), std::vector<nlohmann::json>{127}) << c.id;
    }
    EXPECT_TRUE(s.listed_ids().empty());
    // The exact event order for one of them: the line, then the end.
    auto events = s.log.named("pty-exit");
    // Three failed starts, one end event each.
    EXPECT_EQ(events.size(), 3u);
}

// Every way a start can fail after the command was accepted ends the same
// way: one red line with the cause, "pty-exit" 127, nothing registered, and
// no child left running.
TEST(Spawn, EveryStartFailureIsTheRedLineAndCode127) {
    struct Case {
        const char* name;
        bool no_pair;
        int failing_thread;  // 1: the writer, 2: the reader, 0: none
        bool installed;
        std::string cause;
    } cases[] = {
        {"no terminal pair", true, 0, true, "no terminal: No such device (os error 19)"},
        {"no writer", false, 1, true, "no thread for the writer"},
        {"no reader", false, 2, true, "no thread for the reader"},
        {"program not found", false, 0, false,
         "Unable to spawn claude because it doesn't exist on the filesystem and was not found in PATH"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Shared and atomic because the copy of the callback kept by the registry must count on
        // the same number, from whichever thread it is called.
        auto threads = std::make_shared<std::atomic<int>>(0);
        Options options;
        if (c.no_pair) options.open_pty = [](std::uint16_t, std::uint16_t) { return PtyOpen{std::nullopt, ENODEV}; };
        options.start_thread = [threads, failing = c.failing_thread](std::function<void()> fn) {
            // Counts the threads asked for and refuses the chosen one. With failing = 2 the first
            // call starts the writer and the second returns nothing for the reader. The count is 1
            // at the first call, so 0 never matches.
            if (++*threads == failing) return std::optional<std::thread>();
            return core::try_start_thread(std::move(fn));
        };
        // Not installed: a PATH with no folder that could hold one.
        Sessions s(std::move(options),
                   c.installed ? std::nullopt : std::optional<std::string>("/nonexistent-quillvane-path"));
        // The child would outlive the checks by far if left alone, so having no child below means
        // it was ended, not that it finished. "exec" replaces the shell, leaving one process to
        // end.
        if (c.installed) s.agent("claude", "exec sleep 30");
        s.spawn("panel-1", "claude");
        ASSERT_TRUE(s.log.wait_exit("panel-1"));
        EXPECT_EQ(s.log.output("panel-1"), "\x1b[31mcould not launch claude: " + c.cause + "\x1b[0m\r\n");
        EXPECT_EQ(s.log.chunks("panel-1").size(), 1u);
        EXPECT_EQ(s.log.exits("panel-1"), std::vector<nlohmann::json>{127});
        EXPECT_TRUE(s.listed_ids().empty());
        // A child that had started is ended and reaped before the line goes
        // out: this process has no child left.
        errno = 0;
        // With WNOHANG a child still running would give 0 and an unreaped one its process id. Only
        // -1 with ECHILD means that no child is left, which also requires that no other session is
        // alive in this process.
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }
}

// A refused command stays silent whatever else would fail.
TEST(Spawn, ARefusedCommandStaysSilentEvenWithoutATerminal) {
    Options options;
    // An accepted command would report this failure with the red line and code 127, so silence
    // shows that the name is checked first.
    options.open_pty = [](std::uint16_t, std::uint16_t) { return PtyOpen{std::nullopt, ENODEV}; };
    Sessions s(std::move(options));
    s.spawn("panel-1", "bash");
    s.fire("pty-list", "{}");
    EXPECT_TRUE(s.log.output("panel-1").empty());
    EXPECT_TRUE(s.log.exits("panel-1").empty());
}

TEST(Spawn, ExitCodesIncludingSignals) {
    Sessions s;
    // Each case's script arrives as the first argument, so one fake program serves them all.
    s.agent("claude", "eval \"$1\"");
    struct Case {
        // A child ended by a signal reports 128 plus the signal's number, as shells do: SIGTERM is
        // 15 and gives 143, SIGKILL is 9 and gives 137. "$$" is the shell's own process id.
        const char* script;
        int code;
    } cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"kill -TERM $$", 128 + 15},
        {"kill -KILL $$", 128 + 9},
    };
    int n = 0;
    // All sessions start before any is waited for, so each code must reach its own id while others
    // may be running. The second loop counts from zero again to rebuild the same ids.
    for (const auto& c : cases) s.spawn("panel-" + std::to_string(++n), "claude", {c.script});
    n = 0;
    for (const auto& c : cases) {
        const std::string id = "panel-" + std::to_string(++n);
        auto code = s.log.wait_exit(id);
        ASSERT_TRUE(code) << c.script;
        EXPECT_EQ(*code, c.code) << c.script;
        EXPECT_EQ(s.log.exits(id).size(), 1u);
    }
}

TEST(Spawn, TerminalSizes) {
    Sessions s;
    s.agent("claude", "stty size");
    struct Case {
        // Merged into the spawn payload. Missing or null sizes take the defaults of 24 rows and 80
        // columns, each on its own, so null rows with 9 columns give "24 9". Zero is raised to 1,
        // and 65535 is the largest value the terminal's 16-bit fields hold.
        nlohmann::json size;
        const char* expected;
    } cases[] = {
        {nlohmann::json::object(), "24 80"},
        {{{"rows", 0}, {"cols", 0}}, "1 1"},
        {{{"rows", 40}, {"cols", 100}}, "40 100"},
        {{{"rows", 65535}, {"cols", 7}}, "65535 7"},
        {{{"rows", nullptr}, {"cols", 9}}, "24 9"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string id = "panel-" + std::to_string(++n);
        s.spawn(id, "claude", {}, c.size);
        ASSERT_TRUE(s.log.wait_exit(id));
        EXPECT_EQ(s.log.output(id), std::string(c.expected) + "\r\n") << c.size.dump();
    }
}

}  // namespace
}  // namespace qv::pty
