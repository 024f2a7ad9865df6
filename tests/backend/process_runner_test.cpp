/*
 * Exercises program lookup, environment editing and child processes against real shells, signals
 * and /proc entries. A test builds a command, hands it to a blocking run, a launch or a detached
 * start, and then judges the captured output, the exit code and the processes left over. Scripts
 * report process ids through files or their output, so a test can check on a grandchild it never
 * started itself. Working directory, signal mask and signal dispositions belong to the whole test
 * process, so a test that changes them puts them back.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <sstream>

#include "child_support.h"
#include "core/process.h"
#include "test_support.h"

namespace qv::process {
namespace {

using test::read_file;
using test::TempHome;
using test::wait_until;
using test::write_file;
using test::write_script;

// The 20-second limit keeps a stuck child from hanging the suite. Tests about timing replace it,
// or reset it to run with no limit.
Command argv(std::vector<std::string> args) {
    Command r;
    r.argv = std::move(args);
    r.time_limit = std::chrono::seconds(20);
    return r;
}

TEST(FindProgram, UsesOnlyAbsoluteEntriesOfTheGivenPath) {
    TempHome home;
    const auto& h = home.path();
    write_script(h / "a/tool", "echo a");
    write_script(h / "b/tool", "echo b");
    // Mode 0644 lacks the execute bit, so a lookup that only asked whether the name exists would
    // stop here.
    write_file(h / "plain/tool", "not executable", 0644);
    // Directories normally carry execute permission, so a permission check alone would take this
    // one for a program.
    std::filesystem::create_directories(h / "dir/tool");
    write_script(h / "cwd/tool", "echo cwd");
    std::filesystem::create_directories(h / "link");
    std::filesystem::create_symlink(h / "b/tool", h / "link/tool");
    const std::string a = (h / "a").string(), b = (h / "b").string();

    // The current folder holds a "tool" too; relative and empty entries
    // would reach it.
    const auto old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(h / "cwd");
    // The third case walks past plain/tool (not executable) and dir/tool (a directory) before it
    // settles on b/tool. A trailing slash on an entry must not double up in the result: "a/" still
    // gives "a/tool".
    struct Case {
        std::string name, path;
        std::optional<std::string> found;
    } cases[] = {
        {"tool", a + ":" + b, a + "/tool"},
        {"tool", b + ":" + a, b + "/tool"},
        {"tool", (h / "plain").string() + ":" + (h / "dir").string() + ":" + b, b + "/tool"},
        {"tool", (h / "link").string(), (h / "link/tool").string()},
        {"tool", ":.:cwd:" + (h / "plain").string(), std::nullopt},
        {"tool", "", std::nullopt},
        {"tool", a + "/", a + "/tool"},
        {"./tool", a, "./tool"},  // a name with a slash is used as it is
        {"", a, std::nullopt},
        {"missing", a + ":" + b, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(find_program(c.name, c.path), c.found) << c.name << " on " << c.path;
    // The working directory is shared by the whole process, so later tests would otherwise start
    // in a temporary folder. The checks above are EXPECTs, so a failed one still reaches this
    // line.
    std::filesystem::current_path(old_cwd);
}

TEST(Environment, SetReplacesInPlaceOrAppends) {
    // PATHX stands before PATH, so matching on a bare prefix would change the wrong entry. "B=" is
    // a variable that is set but empty, which must read as "" and not as absent.
    std::vector<std::string> env = {"A=1", "PATHX=2", "PATH=/x", "B="};
    set_variable(env, "PATH", "/y");
    set_variable(env, "C", "3");
    EXPECT_EQ(env, (std::vector<std::string>{"A=1", "PATHX=2", "PATH=/y", "B=", "C=3"}));
    EXPECT_EQ(get_variable(env, "B"), "");
    EXPECT_EQ(get_variable(env, "PATH"), "/y");
    EXPECT_EQ(get_variable(env, "PAT"), std::nullopt);
}

TEST(RunProgram, DrainsBothStreamsOfAChattyChildTogether) {
    // Far more than a pipe holds on each stream: reading one stream to its
    // end before the other would hang.
    auto r = run(argv({"sh", "-c",
                       "head -c 1000000 /dev/zero; head -c 1500000 /dev/zero >&2; head -c 1000000 /dev/zero"}));
    ASSERT_TRUE(r.started);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 0);
    // The two writes to standard output, one before and one after the error stream's, add up to 2
    // x 1000000 bytes.
    EXPECT_EQ(r.out.size(), 2000000u);
    EXPECT_EQ(r.err.size(), 1500000u);
}

TEST(RunProgram, TheChildStartsAloneWithNothingOfOurs) {
    // A descriptor of ours without close-on-exec, a blocked signal and an
    // ignored one: none of them may reach the child.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    // Both a blocked mask and an ignored disposition survive exec, so the child has clean ones
    // only if they are reset before the program is loaded.
    sigset_t block, old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &block, &old_mask);
    struct sigaction ignore {}, old_pipe {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old_pipe);

    // The four runs must happen while the descriptor, mask and disposition are in place. Results
    // are only compared after the restore, so a failed check cannot leave the altered state to
    // later tests.
    auto fds = run(argv({"ls", "/proc/self/fd"}));
    auto stat = run(argv({"cat", "/proc/self/stat"}));
    auto status = run(argv({"grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"}));
    auto in = run(argv({"readlink", "/proc/self/fd/0"}));

    sigaction(SIGPIPE, &old_pipe, nullptr);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::close(leaked);

    // 0-2, and 3 is the folder that ls itself opened.
    EXPECT_EQ(fds.out, "0\n1\n2\n3\n");
    // A session of its own: the session id is its own process id.
    std::istringstream fields(stat.out.substr(stat.out.rfind(')') + 2));
    // In /proc/<pid>/stat the program name sits in parentheses and may itself hold spaces or
    // parentheses. Parsing therefore starts two characters after the last ')', at the state field.
    std::string state, ppid, pgrp, session;
    fields >> state >> ppid >> pgrp >> session;
    EXPECT_EQ(session, stat.out.substr(0, stat.out.find(' ')));
    EXPECT_EQ(pgrp, session);
    EXPECT_EQ(status.out, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
    // With no input given, the child reads from /dev/null and cannot take the test's own standard
    // input.
    EXPECT_EQ(in.out, "/dev/null\n");
}

TEST(RunProgram, LooksTheProgramUpOnTheChildsPathAndHandsItOver) {
    TempHome home;
    const auto bin = home.path() / "bin";
    write_script(bin / "qv-probe", "printf '%s|%s' \"$PATH\" \"$(pwd)\"");
    // A second qv-probe waits in the child's working folder. The "." entry in the path below would
    // find it if relative entries counted.
    write_script(home.path() / "work/qv-probe", "echo from-the-folder");
    Command r = argv({"qv-probe"});
    r.path = ".:" + bin.string();
    r.folder = (home.path() / "work").string();
    auto got = run(r);
    ASSERT_TRUE(got.started);
    // The probe prints its PATH and its folder. The match shows that the copy in bin ran, and that
    // the child got the path unchanged, with the "." entry still in it.
    EXPECT_EQ(got.out, r.path.value() + "|" + r.folder);

    // Our own PATH does not have it.
    auto missing = run(argv({"qv-probe"}));
    EXPECT_FALSE(missing.started);
    EXPECT_EQ(missing.start_error, ENOENT);
}

TEST(RunProgram, ExecFailuresAreReportedAsNotStarted) {
    TempHome home;
    write_file(home.path() / "not-executable", "#!/bin/sh\necho hi\n", 0644);
    // The length is given explicitly: 3 escaped bytes plus 7 letters make 10. Mode 0755 gets the
    // file past the permission check, so exec fails on its content; ENOEXEC also shows that no
    // shell is tried as a fallback.
    write_file(home.path() / "bad-format", std::string("\x7f\x01\x02garbage", 10), 0755);
    struct Case {
        std::string program;
        int error;
    } cases[] = {
        {(home.path() / "not-executable").string(), EACCES},
        {(home.path() / "bad-format").string(), ENOEXEC},
        {(home.path() / "nothing-here").string(), ENOENT},
    };
    for (const auto& c : cases) {
        auto r = run(argv({c.program}));
        EXPECT_FALSE(r.started) << c.program;
        EXPECT_EQ(r.start_error, c.error) << c.program << ": " << error_text(r.start_error);
    }
    EXPECT_EQ(error_text(EACCES), "Permission denied (os error 13)");
}

TEST(RunProgram, ExitCodesAndSignals) {
    // Death by signal is folded into the exit code as 128 plus the signal number: SIGTERM (15)
    // gives 143 and SIGKILL (9) gives 137.
    struct Case {
        const char* script;
        int code;
    } cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"kill -TERM $$", 128 + SIGTERM},
        {"kill -KILL $$", 128 + SIGKILL},
    };
    for (const auto& c : cases) {
        auto r = run(argv({"sh", "-c", c.script}));
        EXPECT_EQ(r.code, c.code) << c.script;
        EXPECT_FALSE(r.timed_out);
    }
}

TEST(RunProgram, TimeLimitKillsTheWholeGroup) {
    // Also when the child has closed its output and only waits.
    for (const char* script : {"sleep 1000 & echo $! > \"$1\"; sleep 1000",
                               "sleep 1000 >/dev/null 2>&1 & echo $! > \"$1\"; exec >&- 2>&-; sleep 1000"}) {
        TempHome home;
        const auto pidfile = home.path() / "pid";
        // After "sh -c script" the next word becomes $0, so the extra "sh" is needed to make the
        // pid file $1.
        Command r = argv({"sh", "-c", script, "sh", pidfile.string()});
        r.time_limit = std::chrono::milliseconds(300);
        auto got = run(r);
        EXPECT_TRUE(got.timed_out) << script;
        EXPECT_EQ(got.code, 128 + SIGKILL) << script;
        // The background sleep is a child of the shell, not of the test. Killing the shell alone
        // would leave it running, so its end shows that the signal went to the group.
        const pid_t grandchild = std::stoi(read_file(pidfile));
        EXPECT_TRUE(wait_until([&] { return test::process_gone(grandchild); })) << script;
    }
}

TEST(RunProgram, ADescendantHoldingTheOutputOpenDoesNotHoldTheRun) {
    // Without a time limit: once the child has ended, the run stops reading
    // shortly after even though a background process still has the pipe.
    Command r = argv({"sh", "-c", "sleep 1000 & echo $!"});
    // With no limit to step in, a run that waited for end of output would stay here until the
    // sleep ended.
    r.time_limit.reset();
    auto got = run(r);
    ASSERT_TRUE(got.started);
    EXPECT_EQ(got.code, 0);
    // The sleep survives because end_with_run is not set, so the test has to end it itself.
    const pid_t left = std::stoi(got.out);
    ::kill(left, SIGKILL);
}

TEST(RunProgram, ABoundRunLeavesNothingRunningBehind) {
    TempHome home;
    const auto pidfile = home.path() / "pid";
    Command r = argv({"sh", "-c", "sleep 1000 >/dev/null 2>&1 & echo $! > \"$1\"; exit 0", "sh", pidfile.string()});
    // This makes the run clear up what the shell left behind, even though the shell exits
    // normally; the code stays 0.
    r.end_with_run = true;
    auto got = run(r);
    EXPECT_EQ(got.code, 0);
    const pid_t left = std::stoi(read_file(pidfile));
    EXPECT_TRUE(wait_until([&] { return test::process_gone(left); }));
}

TEST(RunProgram, ABoundRunEndsWithTheProgramEvenWhenItIsKilled) {
    // A stand-in for the program: a forked process that runs the child and
    // is then killed with SIGKILL (nothing of it runs any more), alone or
    // with its whole process group, as a supervisor ends a program.
    for (const bool whole_group : {false, true}) {
        TempHome home;
        const auto agent_pid = home.path() / "agent";
        const auto left_pid = home.path() / "left";
        const pid_t program = ::fork();
        ASSERT_GE(program, 0);
        // Parent and child both call setpgid, so the group exists before the kill whichever of
        // them runs first. The child leaves through _exit, so it never returns into the test
        // framework.
        if (program == 0) {
            ::setpgid(0, 0);
            Command r = argv({"sh", "-c", "sleep 1000 >/dev/null 2>&1 & echo $! > \"$2\"; echo $$ > \"$1\"; wait",
                              "sh", agent_pid.string(), left_pid.string()});
            r.time_limit.reset();
            r.end_with_run = true;
            (void)run(r);
            ::_exit(0);
        }
        ::setpgid(program, program);
        // Both pid files must have content before the kill, otherwise the program could die before
        // there is anything to check.
        ASSERT_TRUE(wait_until([&] { return !read_file(agent_pid).empty() && !read_file(left_pid).empty(); }));
        const pid_t agent = std::stoi(read_file(agent_pid));
        const pid_t left = std::stoi(read_file(left_pid));
        ::kill(whole_group ? -program : program, SIGKILL);
        int status = 0;
        ::waitpid(program, &status, 0);
        EXPECT_TRUE(wait_until([&] { return test::process_gone(agent); })) << "whole group: " << whole_group;
        EXPECT_TRUE(wait_until([&] { return test::process_gone(left); })) << "whole group: " << whole_group;
        // Cleans up after a failed check, so that the sleep does not outlive the test.
        if (!test::process_gone(left)) ::kill(left, SIGKILL);
    }
}

TEST(RunProgram, OutputPastTheCapIsSaidToBeCut) {
    Command r = argv({"sh", "-c", "head -c 5000 /dev/zero; head -c 10 /dev/zero >&2"});
    // The cap counts for each stream separately: 5000 bytes against 1000 are cut, while the 10
    // bytes on the error stream are not.
    r.max_output = 1000;
    auto got = run(r);
    EXPECT_EQ(got.out.size(), 1000u);
    EXPECT_TRUE(got.out_cut);
    EXPECT_FALSE(got.err_cut);
    // Output that exactly fills the cap is complete: 5000 bytes against 5000 must not be reported
    // as cut.
    r.max_output = 5000;
    got = run(r);
    EXPECT_FALSE(got.out_cut);
}

TEST(Child, OneReapManyWaiters) {
    Launch l;
    l.program = "/bin/sh";
    l.argv = {"sh", "-c", "read x; exit 7"};
    l.env = current_environment();
    int to_child[2];
    // Close-on-exec matters here. If the child inherited the writing end, it would hold its own
    // input open and "read x" would never see the end.
    ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
    l.stdin_fd = to_child[0];
    auto started = launch(l);
    ::close(to_child[0]);
    ASSERT_TRUE(started.child);
    auto child = started.child;
    EXPECT_FALSE(child->try_wait().has_value());
    EXPECT_FALSE(child->wait_for(std::chrono::milliseconds(20)).has_value());
    auto a = std::async(std::launch::async, [&] { return child->wait(); });
    auto b = std::async(std::launch::async, [&] { return child->wait(); });
    ::close(to_child[1]);  // end of input: it exits
    EXPECT_EQ(a.get(), 7);
    EXPECT_EQ(b.get(), 7);
    // The outer optional says whether the child has ended, the inner one carries its code. A later
    // call still gets the stored result.
    EXPECT_EQ(child->try_wait(), std::optional<std::optional<int>>(7));
    // Reaped: its id may belong to someone else now and is never signalled.
    EXPECT_FALSE(child->signal(SIGTERM));
    EXPECT_FALSE(child->signal_group(SIGTERM));
}

TEST(StartDetached, TheChildRunsOnItsOwnAndIsReaped) {
    TempHome home;
    const auto pidfile = home.path() / "pid";
    const auto spawn_detached = [](std::vector<std::string> argv) {
        Command cmd;
        cmd.argv = std::move(argv);
        return start_detached(cmd);
    };
    // The pid goes to a temporary name first and is then renamed. The final name appears only with
    // its content complete, so waiting for the file to exist is enough.
    ASSERT_TRUE(spawn_detached({"sh", "-c", "echo $$ > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"", "sh", pidfile.string()}));
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(pidfile); }));
    const pid_t pid = std::stoi(read_file(pidfile));
    // A child nobody reaps stays in the process table as a zombie.
    EXPECT_TRUE(wait_until([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }));
    // Both a program that cannot be found and an empty argument list are reported as false to the
    // caller.
    EXPECT_FALSE(spawn_detached({"quillvane-no-such-program"}));
    EXPECT_FALSE(spawn_detached({}));
}

}  // namespace
}  // namespace qv::process
