// The page's terminal events on live sessions: input, resize, kill, list,
// replay, starting an id again, and payloads that are not the record.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>

#include "pty/registry.h"
#include "pty_support.h"

namespace qv::pty {
namespace {

using nlohmann::json;
using test::read_file;
using test::Sessions;
using test::wait_until;
using test::write_file;

// The shell creates the file before it writes to it, so the id counts only once its closing
// newline is there. If that never happens the result is 0, which callers must not use as a process
// id: kill(0, ...) would signal the test's own group.
pid_t read_pid(const std::filesystem::path& file) {
    pid_t pid = 0;
    wait_until([&] {
        const std::string text = read_file(file);
        if (text.empty() || text.back() != '\n') return false;
        pid = std::stoi(text);
        return true;
    });
    return pid;
}

TEST(PtyEvents, InitRegistersTheEightListenersInOrder) {
    test::FakeApp f;
    auto reg = init(f.app.registrar);
    EXPECT_EQ(f.shell.listener_order(),
              (std::vector<std::string>{"pty-spawn", "pty-input", "pty-resize", "pty-kill", "pty-list", "pty-replay",
                                        "harnesses-list", "harness-ready"}));
    reg->shutdown();
}

TEST(PtyEvents, InputTypesIntoTheShell) {
    Sessions s;
    // An empty command starts the user's shell, so SHELL is pinned to get the same one on every
    // machine.
    test::ScopedEnv shell("SHELL", "/bin/sh");
    s.spawn("panel-1", "");
    s.fire_json("pty-input", {{"id", "panel-1"}, {"data", "echo quill$((6*7))vane\r"}});
    // The shell ran it: the echo of the typed line cannot contain the sum.
    ASSERT_TRUE(s.log.wait_output("panel-1", "quill42vane"));
    s.fire_json("pty-input", {{"id", "panel-1"}, {"data", "exit 5\r"}});
    auto code = s.log.wait_exit("panel-1");
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 5);
    // Exited: listed as such; input to it goes nowhere.
    s.fire_json("pty-input", {{"id", "panel-1"}, {"data", "echo again\r"}});
    s.fire_json("pty-input", {{"id", "unknown"}, {"data", "echo again\r"}});
    // Input after the exit neither revives the session nor removes it, and input for an unknown id
    // creates none.
    EXPECT_EQ(s.list_text(), R"({"sessions":[{"id":"panel-1","exited":true,"label":"","cmd":""}]})");
}

TEST(PtyEvents, ResizeIsSeenByTheChild) {
    Sessions s;
    // "stty size" prints rows before columns. Each "read x" holds the script until the test sends
    // a return, so every size is taken at a known point.
    s.agent("claude", "stty size; read x; stty size; read x; stty size");
    s.spawn("panel-1", "claude");
    ASSERT_TRUE(s.log.wait_output("panel-1", "24 80\r\n"));
    s.fire_json("pty-resize", {{"id", "panel-1"}, {"cols", 120}, {"rows", 40}});
    s.fire_json("pty-resize", {{"id", "panel-1"}, {"rows", 10}});              // cols missing: dropped
    s.fire_json("pty-resize", {{"id", "panel-1"}, {"cols", -1}, {"rows", 10}});  // dropped
    s.fire_json("pty-resize", {{"id", "other"}, {"cols", 1}, {"rows", 1}});
    // The return comes after the three resizes that must have no effect. Had one of them reached
    // this terminal, the next line would not read "40 120".
    s.fire_json("pty-input", {{"id", "panel-1"}, {"data", "\r"}});
    ASSERT_TRUE(s.log.wait_output("panel-1", "40 120\r\n"));
    // Zero is treated differently from -1: it is accepted and raised to the smallest size, so the
    // last line reads "1 1".
    s.fire_json("pty-resize", {{"id", "panel-1"}, {"cols", 0}, {"rows", 0}});
    s.fire_json("pty-input", {{"id", "panel-1"}, {"data", "\r"}});
    ASSERT_TRUE(s.log.wait_exit("panel-1"));
    const std::string out = s.log.output("panel-1");
    EXPECT_TRUE(out.ends_with("\r\n1 1\r\n")) << out;
}

TEST(PtyEvents, KillEndsAChildThatIgnoresHangUpAndSendsNoExit) {
    Sessions s;
    const auto pidfile = s.home.path() / "pid";
    // An ignored signal stays ignored across exec, so the sleep is deaf to the hang-up too. Exec
    // also keeps the process id, so the id written by the shell is that of the sleep. The id is
    // written before "ready", so the file is filled once that text is seen.
    s.agent("claude", "trap '' HUP; echo $$ > \"$1\"; echo ready; exec /bin/sleep 1000");
    s.spawn("panel-1", "claude", {pidfile.string()});
    ASSERT_TRUE(s.log.wait_output("panel-1", "ready"));
    const pid_t pid = read_pid(pidfile);
    ASSERT_GT(pid, 0);

    s.fire_json("pty-kill", {{"id", "panel-1"}});
    // The session leaves the list as soon as the kill event is handled, before the child is known
    // to be dead.
    EXPECT_TRUE(s.listed_ids().empty());
    // The hang-up is ignored; the kill after it ends the child, and it is
    // reaped (a zombie would stay in the process table).
    EXPECT_TRUE(wait_until([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }));
    // Only when the readers have finished can no further exit event arrive, so the empty check
    // below has to wait for them.
    ASSERT_TRUE(s.readers_done());
    EXPECT_TRUE(s.log.exits("panel-1").empty());

    // Killing an exited session removes it as well.
    s.agent("codex", "exit 0");
    s.spawn("panel-2", "codex");
    ASSERT_TRUE(s.log.wait_exit("panel-2"));
    // An exited session stays in the list until it is killed or its id is started again.
    EXPECT_EQ(s.listed_ids(), std::vector<std::string>{"panel-2"});
    s.fire_json("pty-kill", {{"id", "panel-2"}});
    EXPECT_TRUE(s.listed_ids().empty());
    s.fire_json("pty-kill", {{"id", "panel-2"}});  // gone: nothing happens
}

// A killed session's terminal is closed at once: a background job that
// ignores the hang-up and still holds the terminal keeps neither the reader
// nor the terminal, and can write nothing more to it.
TEST(PtyEvents, AKillHangsUpTheWholeSessionAtOnce) {
    Sessions s;
    const auto trigger = s.home.path() / "trigger";
    const auto status = s.home.path() / "status";
    // The background job ignores the hang-up, waits for the trigger file, then tries to write to
    // the terminal. It stores the result of that write in the status file, which does not depend
    // on the terminal.
    s.agent("claude",
            "(trap '' HUP; while [ ! -e \"$1\" ]; do /bin/sleep 0.01; done; echo late-output; echo $? > \"$2\") & "
            "echo ready; exec /bin/sleep 1000");
    s.agent("codex", "echo new-one; exec /bin/sleep 1000");
    s.spawn("panel-1", "claude", {trigger.string(), status.string()});
    ASSERT_TRUE(s.log.wait_output("panel-1", "ready"));
    s.fire_json("pty-kill", {{"id", "panel-1"}});
    // The job is still waiting for its trigger here, so the readers have ended although a process
    // holds the terminal open.
    ASSERT_TRUE(s.readers_done());
    // The same id is used again on purpose: a late write that slipped through would show up under
    // the new session.
    s.spawn("panel-1", "codex");
    ASSERT_TRUE(s.log.wait_output("panel-1", "new-one"));
    write_file(trigger, "go");
    ASSERT_TRUE(wait_until([&] { return !read_file(status).empty(); }));
    EXPECT_NE(read_file(status), "0\n");  // the terminal is hung up: the write failed
    EXPECT_EQ(s.log.output("panel-1").find("late-output"), std::string::npos);
    EXPECT_TRUE(s.log.exits("panel-1").empty());
    // The replay carries bytes as an array of numbers. Exactly one answer is expected, holding the
    // new session's line and nothing of the killed one.
    s.fire_json("pty-replay", {{"id", "panel-1"}});
    EXPECT_EQ(s.log.texts("pty-replay-output"),
              std::vector<std::string>{R"({"id":"panel-1","data":[110,101,119,45,111,110,101,13,10]})"});
}

TEST(PtyEvents, ReplayKeepsExactlyTheLast204800Bytes) {
    Sessions s;
    std::string data(300000, ' ');
    // The bytes run from '!' (33) to 'z' (33 + 89 = 122), with no control characters that a
    // terminal would alter on output. The i / 4093 term shifts the pattern as it goes along, so a
    // window cut at the wrong place does not match by repetition.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('!' + (i * 7 + i / 4093) % 90);
    write_file(s.home.path() / "data", data);
    s.agent("claude", "exec /bin/cat \"$1\"");
    s.spawn("panel-1", "claude", {(s.home.path() / "data").string()});
    ASSERT_TRUE(s.log.wait_exit("panel-1"));
    EXPECT_EQ(s.log.output("panel-1"), data);
    // Output reaches the page in pieces of at most 8192 bytes.
    for (const auto n : s.log.chunks("panel-1")) EXPECT_LE(n, 8192u);

    s.fire_json("pty-replay", {{"id", "panel-1"}});
    const auto replays = s.log.replays("panel-1");
    ASSERT_EQ(replays.size(), 1u);
    ASSERT_EQ(replays[0].size(), 204800u);
    // Of 300000 bytes the first 300000 - 204800 = 95200 are dropped, so the replay starts at
    // offset 95200.
    EXPECT_EQ(replays[0], data.substr(300000 - 204800));
}

TEST(PtyEvents, ReplayOfASilentSessionIsEmptyAndOfAnUnknownOneUnanswered) {
    Sessions s;
    s.agent("gemini", "exec /bin/sleep 1000");
    s.spawn("panel-1", "gemini");
    // The unknown id is asked for first. An answer to it would stand ahead of the one expected
    // below and make the comparison fail.
    s.fire_json("pty-replay", {{"id", "nobody"}});
    s.fire_json("pty-replay", {{"id", "panel-1"}});
    EXPECT_EQ(s.log.texts("pty-replay-output"), std::vector<std::string>{R"({"id":"panel-1","data":[]})"});
}

TEST(PtyEvents, StartingARunningIdAgainChangesNothing) {
    Sessions s;
    s.agent("claude", "stty size; exec /bin/sleep 1000");
    s.agent("codex", "echo codex-ran");
    s.spawn("panel-1", "claude", {}, {{"label", "first"}});
    ASSERT_TRUE(s.log.wait_output("panel-1", "24 80"));
    // This asks for another command, size and label under a running id. The list below must still
    // show the first label and command.
    s.spawn("panel-1", "codex", {}, {{"rows", 5}, {"cols", 5}, {"label", "second"}});
    s.fire_json("pty-resize", {{"id", "panel-1"}, {"cols", 80}, {"rows", 24}});
    EXPECT_EQ(s.list_text(), R"({"sessions":[{"id":"panel-1","exited":false,"label":"first","cmd":"claude"}]})");
    EXPECT_EQ(s.log.output("panel-1").find("codex-ran"), std::string::npos);
}

TEST(PtyEvents, StartingAnExitedIdAgainShowsOnlyTheNewSession) {
    Sessions s;
    s.agent("claude", "echo first-run");
    s.agent("codex", "echo second-run; exec /bin/sleep 1000");
    s.spawn("panel-1", "claude");
    ASSERT_TRUE(s.log.wait_exit("panel-1"));
    s.spawn("panel-1", "codex", {}, {{"label", "again"}});
    ASSERT_TRUE(s.log.wait_output("panel-1", "second-run"));
    s.fire_json("pty-replay", {{"id", "panel-1"}});
    // The exited session's buffer goes away with it: the replay does not begin with "first-run".
    EXPECT_EQ(s.log.replays("panel-1"), std::vector<std::string>{"second-run\r\n"});
    EXPECT_EQ(s.list_text(), R"({"sessions":[{"id":"panel-1","exited":false,"label":"again","cmd":"codex"}]})");
}

TEST(PtyEvents, TheChildOfAReplacedSessionIsKilledAndReapedWithoutAnExit) {
    Sessions s;
    const auto pidfile = s.home.path() / "pid";
    // Lets go of the terminal (the session counts as exited) but keeps running.
    s.agent("claude", "echo $$ > \"$1\"; exec </dev/null >/dev/null 2>&1; exec /bin/sleep 1000");
    s.agent("codex", "echo new-one");
    s.spawn("panel-1", "claude", {pidfile.string()});
    const pid_t old = read_pid(pidfile);
    // Here a session counts as exited once its terminal has been let go, which can come before its
    // process ends. The check after this wait confirms that the process is still alive.
    ASSERT_TRUE(wait_until([&] {
        const json l = s.list();
        return l.at("sessions").size() == 1 && l.at("sessions")[0].at("exited") == true;
    }));
    EXPECT_FALSE(test::process_gone(old));
    // Starting the id again must also end the process left from the old session, or it would run
    // on with no session to kill it through.
    s.spawn("panel-1", "codex");
    EXPECT_TRUE(wait_until([&] { return !std::filesystem::exists("/proc/" + std::to_string(old)); }));
    auto code = s.log.wait_exit("panel-1");
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
    ASSERT_TRUE(s.readers_done());
    EXPECT_EQ(s.log.exits("panel-1").size(), 1u);  // the old child's end is not reported
    EXPECT_EQ(s.log.output("panel-1"), "new-one\r\n");
}

TEST(PtyEvents, AChildThatNeverReadsDoesNotStopTheOthers) {
    Sessions s;
    s.agent("claude", "echo stuck; exec /bin/sleep 1000");
    s.agent("codex", "i=0; while [ $i -lt 3000 ]; do echo line-$i; i=$((i+1)); done");
    s.spawn("panel-1", "claude");
    ASSERT_TRUE(s.log.wait_output("panel-1", "stuck"));

    // Far more complete lines than a terminal takes in while nobody reads.
    std::string lots;
    // One batch is 2000 x 501 = 1002000 bytes, and it is sent twice. The returns make complete
    // lines of it, each short enough for a terminal's line input.
    for (int i = 0; i < 2000; ++i) lots += std::string(500, 'x') + "\r";
    // The events are fired from another thread so that the test can put a time limit on them and
    // name the failure.
    auto typed = std::async(std::launch::async, [&] {
        s.fire_json("pty-input", {{"id", "panel-1"}, {"data", lots}});
        s.fire_json("pty-input", {{"id", "panel-1"}, {"data", lots}});
    });
    ASSERT_EQ(typed.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "input blocked the caller";

    s.spawn("panel-2", "codex");
    auto code = s.log.wait_exit("panel-2");
    ASSERT_TRUE(code);
    EXPECT_NE(s.log.output("panel-2").find("line-2999\r\n"), std::string::npos);
    EXPECT_EQ(s.listed_ids(), (std::vector<std::string>{"panel-1", "panel-2"}));
    // A session with input still waiting for its child can be killed, and leaves the list at once.
    s.fire_json("pty-kill", {{"id", "panel-1"}});
    EXPECT_EQ(s.listed_ids(), (std::vector<std::string>{"panel-2"}));
}

TEST(PtyEvents, ListInCreationOrderWithLabelsAndCommands) {
    Sessions s;
    EXPECT_EQ(s.list().dump(), R"({"sessions":[]})");
    // Earlier events are taken out first, so that the element at index 0 below is the answer to
    // this request.
    s.f.shell.take_emitted();
    s.fire("pty-list", "{}");
    EXPECT_EQ(s.f.shell.take_emitted().at(0).payload, R"({"sessions":[]})");

    s.agent("claude", "exec /bin/sleep 1000");
    s.agent("gemini", "exit 0");
    test::ScopedEnv shell("SHELL", "/bin/sh");
    // The ids are chosen so that creation order differs from any sorting: by text it would be 10,
    // 2, 9 and by number 2, 9, 10. The quotes in the label check that it is escaped in the answer.
    s.spawn("panel-9", "claude", {}, {{"label", "Claude \"main\""}});
    s.spawn("panel-10", "gemini");
    s.spawn("panel-2", "", {}, {{"label", "sh"}});
    ASSERT_TRUE(s.log.wait_exit("panel-10"));
    s.f.shell.take_emitted();
    s.fire("pty-list", "{}");
    const auto answer = s.f.shell.take_emitted();
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].event, "pty-list-result");
    EXPECT_EQ(answer[0].payload,
              R"({"sessions":[{"id":"panel-9","exited":false,"label":"Claude \"main\"","cmd":"claude"},)"
              R"({"id":"panel-10","exited":true,"label":"","cmd":"gemini"},)"
              R"({"id":"panel-2","exited":false,"label":"sh","cmd":""}]})");
}

TEST(PtyEvents, PayloadsThatAreNotTheRecordAreDropped) {
    Sessions s;
    s.agent("claude", "exec /bin/sleep 1000");
    // Numbers must be written as whole ones in range: 2e1 equals 20 but is refused for its form,
    // and 65536 is one more than 16 bits hold. A repeated "id" is refused instead of letting one
    // of the two win. The last entry ends in a non-breaking space, which JSON does not count as
    // white space.
    const char* bad_spawns[] = {
        "",
        "null",
        "[]",
        "{}",
        R"({"id":5})",
        R"({"id":"p","cmd":7})",
        R"({"id":"p","cmd":"claude","rows":-1})",
        R"({"id":"p","cmd":"claude","cols":1.5})",
        R"({"id":"p","cmd":"claude","cols":2e1})",
        R"({"id":"p","cmd":"claude","cols":65536})",
        R"({"id":"p","cmd":"claude","args":"--x"})",
        R"({"id":"p","cmd":"claude","args":[1]})",
        R"({"id":"p","cmd":"claude","label":false})",
        R"({"id":"p","cmd":"claude"} x)",
        R"({"id":"p","cmd":"claude"}{})",
        R"({"id":"p","id":"q","cmd":"claude"})",
        "{\"id\":\"p\",\"cmd\":\"claude\"}\xc2\xa0",
    };
    for (const char* p : bad_spawns) s.fire("pty-spawn", p);
    // A dropped payload is met with silence: no error event goes to the page, and no session
    // appears.
    EXPECT_EQ(s.log.count(), 0u);
    EXPECT_TRUE(s.listed_ids().empty());

    // White space after the object is fine; unknown members are ignored.
    s.fire("pty-spawn", "{\"id\":\"p\",\"cmd\":\"claude\",\"extra\":{\"a\":[1]},\"cwd\":null}\r\n\t ");
    ASSERT_EQ(s.listed_ids(), std::vector<std::string>{"p"});

    // The running child prints nothing, so any rise in this count would come from one of the
    // payloads below.
    const std::size_t before = s.log.count();
    for (const char* p : {R"({"id":"p"})", R"({"data":"x"})", R"({"id":"p","data":1})", R"({"id":"p","data":"x"}!)"})
        s.fire("pty-input", p);
    for (const char* p : {R"({"id":"p","cols":1})", R"({"id":"p","cols":1,"rows":70000})"}) s.fire("pty-resize", p);
    for (const char* p : {"{}", R"({"id":null})", R"({"id":["p"]})", R"({"id":"p"} 1)"}) {
        s.fire("pty-kill", p);
        s.fire("pty-replay", p);
        s.fire("harness-ready", p);
    }
    EXPECT_EQ(s.log.count(), before);
    // The session is still there, so the kill payload that names "p" but has text after the object
    // was dropped whole, not obeyed up to the error.
    EXPECT_EQ(s.listed_ids(), std::vector<std::string>{"p"});
}

}  // namespace
}  // namespace qv::pty
