// The synthesis job with fake agent programs that record what they were
// given and print scripted answers, in real temporary folders.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "board/door.h"
#include "board/synthesis.h"
#include "child_support.h"
#include "core/door.h"
#include "platform/shell.h"
#include "platform/fake/fake_shell.h"
#include "test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::ScopedEnv;
using test::TempHome;
using test::wait_until;
using test::write_file;
using test::write_script;

// The job appends this text to a draft's own text to form the prompt, so "quiet" is asked as
// "quiet - wdyt? ...". The tests compare recorded arguments against it byte for byte, including
// the leading space.
const std::string kAsk = " - wdyt? Lead with a one-line title, then your take.";

// A draft line may be indented and may do without its bullet, but the box must be empty and the
// last thing on the line, trailing blanks aside, must be the (dN) marker. Only that last group
// counts: "call (dad) (d2)" keeps "(dad)" in its text, while "fix (d2) (dx)" is no draft at all. N
// must fit in 32 unsigned bits, so 4294967295 passes and 4294967296 does not; a plus sign is
// accepted and a minus sign is not.
TEST(BoardDraftGrammar, Lines) {
    struct Case {
        std::string line;
        std::optional<std::pair<std::uint32_t, std::string>> draft;
    } cases[] = {
        {"- [ ] idea (d3)", {{3, "idea"}}},
        {"  * [ ] ship it(d12)", {{12, "ship it"}}},
        {"[ ] a (d+7)", {{7, "a"}}},
        {"- [ ] call (dad) (d2)", {{2, "call (dad)"}}},
        {"- [ ]  (d5)", {{5, ""}}},
        {"\t- [ ] tabbed (d4294967295)  ", {{4294967295u, "tabbed"}}},
        {"- [ ] fix (d2) (dx)", std::nullopt},
        {"- [x] done (d1)", std::nullopt},
        {"-  [ ] a (d1)", std::nullopt},
        {"- [ ] a (d3) b", std::nullopt},
        {"- [ ] a (d)", std::nullopt},
        {"- [ ] a (d-1)", std::nullopt},
        {"- [ ] a (d4294967296)", std::nullopt},
        {"- [ ] a (d 1)", std::nullopt},
        {"- [ ] a (n3)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto d = board::parse_draft(c.line);
        ASSERT_EQ(d.has_value(), c.draft.has_value()) << c.line;
        // The assertion above has shown that both sides agree, so an empty result here means
        // c.draft is empty too and must not be dereferenced.
        if (!d) continue;
        EXPECT_EQ(d->number, c.draft->first) << c.line;
        EXPECT_EQ(d->text, c.draft->second) << c.line;
    }
}

// The title comes from the first line with its markup and "Title:" label stripped, and falls back
// to the second argument when nothing is left. The take joins the later lines with one space after
// trimming each and dropping blank ones, while spacing inside a line stays: "first  line", an
// empty line and "  more  text  " give "first  line more  text". In "**Title:** Ship" only the
// leading asterisks go, so those after the label remain in the title.
TEST(BoardDraftGrammar, TitlesAndTakes) {
    struct Case {
        std::string answer;
        std::string title;
        std::string take;
    } cases[] = {
        {"## Title: Ship the beta:", "Ship the beta", ""},
        {"**Ship the beta**", "Ship the beta", ""},
        {"**Title:** Ship", "** Ship", ""},
        {"Title:", "draft", ""},
        {"", "draft", ""},
        {"\xE2\x80\xA2 - # bullet", "bullet", ""},
        {"title: lower\r\nfirst  line\r\n\r\n  more  text  ", "lower", "first  line more  text"},
        {"T\n\nmore  text", "T", "more  text"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(board::answer_title(c.answer, "draft"), c.title) << c.answer;
        EXPECT_EQ(board::answer_take(c.answer), c.take) << c.answer;
    }
}

// The prompt's place differs by program: it follows -p for claude and comes last for codex. Names
// match exactly, case included, and other names give no row here; falling back to codex is the
// job's doing, which a test further down covers.
TEST(BoardDraftGrammar, AgentTable) {
    auto claude = board::react_agent_args("claude", "p");
    ASSERT_TRUE(claude);
    EXPECT_EQ(claude->program, "claude");
    EXPECT_EQ(claude->args,
              (std::vector<std::string>{"-p", "p", "--permission-mode", "acceptEdits", "--allowedTools", "Read,Glob,Grep"}));
    auto codex = board::react_agent_args("codex", "p");
    ASSERT_TRUE(codex);
    EXPECT_EQ(codex->args, (std::vector<std::string>{"exec", "--skip-git-repo-check", "--ephemeral", "-s", "read-only", "p"}));
    EXPECT_FALSE(board::react_agent_args("gemini", "p"));
    EXPECT_FALSE(board::react_agent_args("Claude", "p"));
}

// A folder, fake agents on a fake login shell's PATH, and the door on the
// recording shell.
struct Synthesis : ::testing::Test {
    // Members are built in this order and destroyed in reverse. The paths below derive from home,
    // and the temporary home must outlast whatever still uses those paths.
    TempHome home;
    fs::path folder = home.path() / "proj";
    fs::path fake = home.path() / "fake";
    fs::path bin = fake / "bin";
    // Both variables are optional because their values can be set only once the constructor has
    // written the script they depend on. Destroying them restores the old environment.
    std::optional<ScopedEnv> shell_env;
    std::optional<ScopedEnv> path_env;
    platform::FakeShell shell;
    // Holds on to the shell above, so it has to be declared after it.
    core::Registrar registrar{shell};

    Synthesis() {
        fs::create_directories(folder);
        fs::create_directories(bin);
        // The login shell answers with the fake folder alone (the machine
        // may have agents of its own) and counts how often it was asked.
        write_script(fake / "login-shell",
                     "echo asked >> '" + (fake / "shell-calls").string() + "'\nprintf %s '" + bin.string() + "'");
        shell_env.emplace("SHELL", (fake / "login-shell").string());
        // The fake bin folder is deliberately absent from this process's own PATH. An agent is
        // found only if the job uses the PATH that the login shell printed.
        path_env.emplace("PATH", "/usr/bin:/bin");
        for (const char* name : {"claude", "codex"}) write_agent(name);
    }
    // The door is attached on the first request, with the limits the test
    // has set by then.
    board::SynthesisLimits limits;
    // Makes fire() attach the door once. A test must therefore change limits before its first
    // request, because they are not handed over again afterwards.
    bool attached = false;
    ~Synthesis() override {
        // No job may outlive the shell it reports to.
        EXPECT_TRUE(wait_until([&] { return running() == 0; }));
    }

    // Call N (from 1) records its arguments, folder and job marker in
    // calls/N, runs hooks/N when present, prints answers/N (or nothing) and
    // exits with the code in exits/N (or 0).
    void write_agent(const std::string& name) {
        // All agents share one counter, so call numbers run across claude and codex together. The
        // script sets its own PATH since the one it is given may hold nothing but the fake agents,
        // and it needs cat and mkdir. The call is recorded before the hook runs, and the hook is
        // sourced, so $$ inside it is the agent's own process and anything it prints becomes part
        // of the answer. Paths sit in single quotes while $n stays outside them so that it
        // expands.
        const std::string f = fake.string();
        write_script(bin / name,
                     "export PATH=/usr/bin:/bin\n"
                     "n=$(( $(cat '" + f + "/count' 2>/dev/null || echo 0) + 1 ))\n"
                     "echo $n > '" + f + "/count'\n"
                     "mkdir -p '" + f + "/calls'\n"
                     "{ echo \"program=" + name + "\"; echo \"pwd=$(pwd)\"; echo \"job=$QUILLVANE_BOARD_JOB\";\n"
                     "  for a in \"$@\"; do echo \"arg=$a\"; done; } > '" + f + "/calls/'$n\n"
                     "[ -f '" + f + "/hooks/'$n ] && . '" + f + "/hooks/'$n\n"
                     "[ -f '" + f + "/answers/'$n ] && cat '" + f + "/answers/'$n\n"
                     "[ -f '" + f + "/exits/'$n ] && exit $(cat '" + f + "/exits/'$n)\n"
                     "exit 0");
    }
    // Printed byte for byte by the agent, so a final newline appears only if the text has one.
    // Calls are numbered in start order, and the file has to exist before that call gets to
    // printing.
    void answer(int call, const std::string& text) { write_file(fake / "answers" / std::to_string(call), text); }
    void hook(int call, const std::string& script) { write_file(fake / "hooks" / std::to_string(call), script); }
    // Gives an empty string when the call was never made, so a test that expects no call should
    // ask called() instead.
    std::string call(int n) { return read_file(fake / "calls" / std::to_string(n)); }
    bool called(int n) { return fs::exists(fake / "calls" / std::to_string(n)); }

    int fired = 0;
    // Requests still without an answer. This relies on one result event for each request, refused
    // ones included; a surplus result would wrap the unsigned difference to a huge number and the
    // waits for zero would time out.
    std::size_t running() { return static_cast<std::size_t>(fired) - shell.emitted_named("board-synthesize-result").size(); }

    void fire(const std::string& payload) {
        if (!attached) board::attach_with(registrar, limits);
        attached = true;
        // Counted before the event goes out, so a result emitted during the call below cannot push
        // running() under zero.
        ++fired;
        shell.fire_page_event(test::main_caller(), "board-synthesize", payload);
    }
    // Starts a job and gives its result text.
    std::string run(const std::string& payload) {
        // Results pile up in the shell for the whole test, so the new one is found by its
        // position. This needs other jobs to be finished or held back by a hook, or their result
        // could land at this index first. On a timeout the expectation fails and an empty string
        // is returned.
        const auto before = shell.emitted_named("board-synthesize-result").size();
        fire(payload);
        EXPECT_TRUE(wait_until([&] { return shell.emitted_named("board-synthesize-result").size() > before; }));
        auto results = shell.emitted_named("board-synthesize-result");
        return results.size() > before ? results[before].payload : "";
    }
    std::string request(std::optional<std::string> agent = std::nullopt, const std::string& id = "synth-1") {
        nlohmann::json p = {{"id", id}, {"path", folder.string()}};
        // Without an agent the key is left out altogether, which exercises the job's default
        // choice.
        if (agent) p["agent"] = *agent;
        return p.dump();
    }
    // Quotes and escapes a path as JSON so it can be spliced into an expected reply. The replies
    // can be compared as text because nlohmann::json writes keys in sorted order.
    std::string q(const std::string& s) const { return nlohmann::json(s).dump(); }
};

TEST_F(Synthesis, RewritesEachDraftWithTitleTakeAndNumberAndKeepsTheLog) {
    // Mixes CRLF and LF, both bullet characters, and a last line without a newline, so the
    // expected file below shows what a rewrite normalises: LF endings, "-" bullets and a final
    // newline.
    write_file(folder / "TODO.md", "# Plans\r\n- [ ] ship it (d3)\r\nkeep me\r\n* [ ] quiet (d7)");
    answer(1, "\n## Title: Ship the beta:\n\nmore  text\n   and this\n");
    answer(2, "");

    EXPECT_EQ(run(request()), R"({"added":2,"agent":"claude","id":"synth-1","ok":true,"path":)" + q(folder.string()) + "}");

    // For d3 the blank first line, the "## Title:" label and the closing colon are dropped, and
    // the rest becomes one take line indented by two spaces. The empty answer for d7 leaves the
    // draft's own text as title and adds no take. Each (dN) becomes (nN) with the same number.
    EXPECT_EQ(read_file(folder / "TODO.md"),
              "# Plans\n- [ ] Ship the beta (n3)\n  more  text and this\nkeep me\n- [ ] quiet (n7)\n");
    // An entry is a header line, the answer trimmed at both ends, and two newlines. The empty
    // answer therefore leaves three newlines in a row after its header.
    EXPECT_EQ(read_file(folder / ".quillvane" / "board-synthesis.log"),
              "=== d3: ship it ===\n## Title: Ship the beta:\n\nmore  text\n   and this\n\n"
              "=== d7: quiet ===\n\n\n");

    auto progress = shell.emitted_named("board-synthesize-progress");
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0].payload, R"({"id":"synth-1","label":"Describing d3…"})");
    EXPECT_EQ(progress[1].payload, R"({"id":"synth-1","label":"Describing d7…"})");

    // The agent starts in the project folder with the job marker set, and the whole prompt arrives
    // as a single argument although it contains blanks.
    EXPECT_EQ(call(1), "program=claude\npwd=" + folder.string() + "\njob=1\narg=-p\narg=ship it" + kAsk +
                           "\narg=--permission-mode\narg=acceptEdits\narg=--allowedTools\narg=Read,Glob,Grep\n");
    EXPECT_EQ(call(2).find("arg=quiet" + kAsk) != std::string::npos, true);
    // The PATH is asked for before every agent start.
    EXPECT_EQ(read_file(fake / "shell-calls"), "asked\nasked\n");
}

// An unknown name such as gemini runs codex, yet the reply still reports the name that was asked
// for. A request without a name runs claude.
TEST_F(Synthesis, AgentNamesPickTheirRowAndUnknownOnesRunCodex) {
    struct Case {
        std::optional<std::string> agent;
        std::string program;
        std::string reported;
    } cases[] = {{"codex", "codex", "codex"}, {"gemini", "codex", "gemini"}, {std::nullopt, "claude", "claude"}};
    int n = 0;
    for (const auto& c : cases) {
        // Written anew on each pass, because the previous job turned the draft into an (n1) line
        // and would leave the next one nothing to do. One draft means one agent start, which keeps
        // n equal to the call number.
        write_file(folder / "TODO.md", "- [ ] idea (d1)\n");
        ++n;
        auto result = nlohmann::json::parse(run(request(c.agent, "synth-" + std::to_string(n))));
        EXPECT_EQ(result["agent"], c.reported);
        EXPECT_EQ(result["added"], 1);
        EXPECT_EQ(call(n).substr(0, call(n).find('\n')), "program=" + c.program);
    }
    EXPECT_NE(call(1).find("arg=exec\narg=--skip-git-repo-check\narg=--ephemeral\narg=-s\narg=read-only\narg=idea" + kAsk),
              std::string::npos);
}

// A prompt that starts with a dash gets a space in front, so the program's option parser sees a
// plain value after -p.
TEST_F(Synthesis, APromptThatLooksLikeAnOptionIsNotReadAsOne) {
    write_file(folder / "TODO.md", "- [ ] --dangerously-skip-permissions (d1)\n");
    run(request());
    EXPECT_NE(call(1).find("arg=-p\narg= --dangerously-skip-permissions" + kAsk + "\n"), std::string::npos) << call(1);
}

// The first agent succeeds and only a later step fails, except in the "missing" case where nothing
// starts. An untouched file thus shows that answers are held back until every draft has one,
// rather than written as they come in.
TEST_F(Synthesis, FailuresLeaveTheFileAndTheLogAlone) {
    const std::string todo = "- [ ] one (d1)\n- [ ] two (d2)\n";
    struct Case {
        std::string setup;  // "missing", "exit", "exit137", "signal"
        std::string error;
    } cases[] = {
        {"exit", "claude (describe d2) exited with 2"},
        // A status above 128 is a status, not a signal.
        {"exit137", "claude (describe d2) exited with 137"},
        {"signal", "claude (describe d2) exited with signal"},
        {"missing", "could not launch claude: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        // Clearing the counter makes the next agent call number 1 again, so the files prepared for
        // call 2 hit the second draft in each case. Leftover exits or hooks would otherwise carry
        // over into the next case.
        fs::remove_all(fake / "count");
        fs::remove_all(fake / "calls");
        fs::remove_all(fake / "exits");
        fs::remove_all(fake / "hooks");
        write_file(folder / "TODO.md", todo);
        answer(1, "First title\n");
        if (c.setup == "exit") write_file(fake / "exits" / "2", "2");
        if (c.setup == "exit137") write_file(fake / "exits" / "2", "137");
        if (c.setup == "signal") hook(2, "kill -KILL $$\n");
        // The program is not put back afterwards, so this case has to stay last in the table.
        if (c.setup == "missing") fs::remove(bin / "claude");
        const auto progress_before = shell.emitted_named("board-synthesize-progress").size();
        EXPECT_EQ(run(request()), R"({"error":)" + q(c.error) + R"(,"id":"synth-1","ok":false,"path":)" +
                                      q(folder.string()) + "}");
        EXPECT_EQ(read_file(folder / "TODO.md"), todo);
        EXPECT_FALSE(fs::exists(folder / ".quillvane" / "board-synthesis.log"));
        const auto progress = shell.emitted_named("board-synthesize-progress").size() - progress_before;
        // Progress is announced before the agent is started. A missing program fails at d1 after
        // one event, while the other cases get as far as announcing d2.
        EXPECT_EQ(progress, c.setup == "missing" ? 1u : 2u);
    }
}

TEST_F(Synthesis, NothingToDoLeavesEverythingUntouched) {
    const std::string skipped = R"({"id":"synth-1","ok":true,"path":)" + q(folder.string()) +
                                R"(,"reason":"No drafts","skipped":true})";
    // Missing: not created.
    EXPECT_EQ(run(request()), skipped);
    EXPECT_FALSE(fs::exists(folder / "TODO.md"));
    // Not UTF-8, or without drafts: not rewritten.
    for (const std::string& text : {std::string("- [ ] a (d1)\xff\n"), std::string("- [x] done (d1)\r\nnotes")}) {
        // The first text does hold a draft, but its 0xff byte makes the file invalid UTF-8 and the
        // job treats it as having none. The second has a CRLF and no final newline, both of which
        // a rewrite would change, so the comparison would notice one.
        write_file(folder / "TODO.md", text);
        EXPECT_EQ(run(request()), skipped);
        EXPECT_EQ(read_file(folder / "TODO.md"), text);
    }
    EXPECT_FALSE(called(1));
    // Not even the folder for the log is created when there is nothing to do.
    EXPECT_FALSE(fs::exists(folder / ".quillvane"));
}

TEST_F(Synthesis, RefusedFoldersAndUndecodablePayloads) {
    // A draft is waiting, so a request let through would start an agent.
    write_file(folder / "TODO.md", "- [ ] fix (d1)\n");
    struct Refusal {
        std::string path;
        std::optional<std::string> agent;
    };
    const Refusal refusals[] = {
        {"", std::nullopt},
        {"  ", std::nullopt},
        {(folder / "none").string(), std::nullopt},
        {folder.string() + std::string("\0", 1), std::nullopt},
        // The agent's name becomes the program to start; a NUL would cut it short.
        {folder.string(), std::string("claude\0x", 8)},
    };
    for (const auto& r : refusals) {
        nlohmann::json p = {{"path", r.path}};
        if (r.agent) p["agent"] = *r.agent;
        // A refused agent name gets the same error text as a refused folder. The path is echoed as
        // it was sent, and id is null because these requests carry none.
        EXPECT_EQ(run(p.dump()), nlohmann::json({{"error", "choose a project folder first"}, {"id", nullptr}, {"ok", false}, {"path", r.path}}).dump())
            << p.dump();
    }
    EXPECT_FALSE(called(1));
    EXPECT_EQ(read_file(folder / "TODO.md"), "- [ ] fix (d1)\n");
    for (const std::string& payload : {std::string("{"), std::string(R"({"id":"x"})"), std::string(R"({"path":1})"),
                                      std::string(R"(["x"])")}) {
        auto reply = nlohmann::json::parse(run(payload));
        // A payload that cannot be decoded yields neither id nor path to echo, so the reply has
        // just two fields.
        EXPECT_EQ(reply.size(), 2u) << payload;
        EXPECT_EQ(reply["ok"], false);
    }
    EXPECT_NE(run(R"(["x"])").find("struct BoardSynthesizeRequest"), std::string::npos);
}

// The draft keeps its number 4 through the move, and the old file must be gone afterwards, not
// merely copied.
TEST_F(Synthesis, TheOlderBoardFileIsMovedFirst) {
    write_file(folder / "board.md", "- [ ] legacy (d4)\n");
    answer(1, "Old one\n");
    EXPECT_EQ(nlohmann::json::parse(run(request()))["added"], 1);
    EXPECT_FALSE(fs::exists(folder / "board.md"));
    EXPECT_EQ(read_file(folder / "TODO.md"), "- [ ] Old one (n4)\n");
}

// The results are merged into the file as it stands at the end. The first draft is found although
// it moved down a line; the second no longer matches by text even though its number is the same,
// so its answer is dropped and added is 1.
TEST_F(Synthesis, EditsMadeWhileTheAgentsRunAreKept) {
    write_file(folder / "TODO.md", "- [ ] first (d1)\n- [ ] second (d2)\n");
    const std::string todo = (folder / "TODO.md").string();
    // While the first agent runs, someone renames the second draft and adds
    // a line at the top.
    hook(1, "printf 'top line\\n- [ ] first (d1)\\n- [ ] second, renamed (d2)\\n' > '" + todo + "'\n");
    answer(1, "First\n");
    answer(2, "Second\n");
    EXPECT_EQ(nlohmann::json::parse(run(request()))["added"], 1);
    EXPECT_EQ(read_file(folder / "TODO.md"), "top line\n- [ ] First (n1)\n- [ ] second, renamed (d2)\n");
}

TEST_F(Synthesis, OneJobPerFolderLaterOnesAreAnsweredAtOnce) {
    write_file(folder / "TODO.md", "- [ ] only (d1)\n");
    // The first agent waits for the test's word, so the later requests are
    // surely made while it runs.
    hook(1, "touch '" + (fake / "started").string() + "'\nwhile [ ! -f '" + (fake / "go").string() + "' ]; do sleep 0.01; done\n");
    answer(1, "Only\n");
    // Uses fire() and not run(), since this job gives no result until the file "go" appears.
    fire(request(std::nullopt, "synth-a"));
    ASSERT_TRUE(wait_until([&] { return fs::exists(fake / "started"); }));
    // Taken once the first agent is up, so the threads its job needs are already in the count.
    const std::size_t threads_before = test::thread_count();
    // Many more on the same folder, one by another spelling of it: each is
    // refused with the reason, while the first still runs.
    const int more = 200;
    for (int i = 0; i < more; ++i) {
        nlohmann::json p = {{"id", "synth-b" + std::to_string(i)},
                            {"path", i == 0 ? (folder / "." ).string() : folder.string()}};
        fire(p.dump());
    }
    // The first job is still held, so exactly this many results means that all of them are
    // refusals.
    ASSERT_TRUE(wait_until([&] { return shell.emitted_named("board-synthesize-result").size() == std::size_t(more); }));
    for (const auto& e : shell.emitted_named("board-synthesize-result")) {
        auto r = nlohmann::json::parse(e.payload);
        EXPECT_EQ(r["ok"], false);
        EXPECT_EQ(r["error"], "a job for this folder is running");
    }
    // If each refused request took a thread of its own, 200 of them would go far past this margin.
    EXPECT_LE(test::thread_count(), threads_before + 2);
    write_file(fake / "go", "");
    ASSERT_TRUE(wait_until([&] { return running() == 0; }));
    // The refusals were all in before "go" was written, which makes the first job's result the
    // last one.
    auto last = nlohmann::json::parse(shell.emitted_named("board-synthesize-result").back().payload);
    EXPECT_EQ(last["id"], "synth-a");
    EXPECT_EQ(last["added"], 1);
    EXPECT_FALSE(called(2));
    EXPECT_EQ(read_file(folder / "TODO.md"), "- [ ] Only (n1)\n");
    // Once it is done, the folder takes a job again.
    write_file(folder / "TODO.md", "- [ ] next (d2)\n");
    // This is call 2, which has neither hook nor answer, so the draft's own text serves as the
    // title and the job still counts one added.
    EXPECT_EQ(nlohmann::json::parse(run(request(std::nullopt, "synth-c")))["added"], 1);
}

TEST_F(Synthesis, ALoadWhileTheJobRunsLeavesWhatTheJobMayBeWriting) {
    write_file(folder / "TODO.md", "- [ ] only (d1)\n");
    write_file(folder / ".TODO.md.qv-Ab12Cd", "left by a killed write");
    hook(1, "touch '" + (fake / "started").string() + "'\nwhile [ ! -f '" + (fake / "go").string() + "' ]; do sleep 0.01; done\n");
    answer(1, "Only\n");
    fire(request(std::nullopt, "synth-a"));
    ASSERT_TRUE(wait_until([&] { return fs::exists(fake / "started"); }));
    // Cleaned when the job was let in.
    EXPECT_FALSE(fs::exists(folder / ".TODO.md.qv-Ab12Cd"));
    // One the job's own write may have made while it runs stays through a load.
    write_file(folder / ".TODO.md.qv-Zz99zz", "the job's write under way");
    const nlohmann::json load = {{"id", "l1"}, {"path", folder.string()}, {"kind", "board"}};
    // Fired on the shell directly, because fire() would count it as a synthesis request and
    // running() would then wait for a result that does not come. The door is already attached by
    // the request above.
    shell.fire_page_event(test::main_caller(), "board-file-load", load.dump());
    ASSERT_TRUE(wait_until([&] { return !shell.emitted_named("board-file-result").empty(); }));
    EXPECT_TRUE(fs::exists(folder / ".TODO.md.qv-Zz99zz"));
    write_file(fake / "go", "");
    ASSERT_TRUE(wait_until([&] { return running() == 0; }));
    // With the job done, the next load cleans it.
    shell.fire_page_event(test::main_caller(), "board-file-load", load.dump());
    ASSERT_TRUE(wait_until([&] { return shell.emitted_named("board-file-result").size() == 2; }));
    EXPECT_FALSE(fs::exists(folder / ".TODO.md.qv-Zz99zz"));
}

TEST_F(Synthesis, OnlyAFewFoldersRunJobsAtOnce) {
    // Has to be set before the first fire(), which hands the limits over.
    limits.max_jobs = 2;
    std::vector<fs::path> folders;
    for (int i = 0; i < 3; ++i) {
        folders.push_back(home.path() / ("p" + std::to_string(i)));
        write_file(folders.back() / "TODO.md", "- [ ] x (d1)\n");
    }
    // The two agents run side by side (and may read the same call number):
    // each says in which folder it started.
    for (int call : {1, 2})
        hook(call, "touch '" + fake.string() + "'/started-$(basename \"$(pwd)\")\nwhile [ ! -f '" +
                       (fake / "go").string() + "' ]; do sleep 0.01; done\n");
    fire(nlohmann::json({{"id", "a"}, {"path", folders[0].string()}}).dump());
    fire(nlohmann::json({{"id", "b"}, {"path", folders[1].string()}}).dump());
    // Both jobs must be running before the third request, or it might find a free place. They may
    // start in either order.
    ASSERT_TRUE(wait_until([&] { return fs::exists(fake / "started-p0") && fs::exists(fake / "started-p1"); }));
    auto third = nlohmann::json::parse(run(nlohmann::json({{"id", "c"}, {"path", folders[2].string()}}).dump()));
    EXPECT_EQ(third["ok"], false);
    EXPECT_EQ(third["error"], "2 board jobs are running; try again when one has finished");
    // Lets both agents finish; the fixture's destructor waits for their results.
    write_file(fake / "go", "");
}

TEST_F(Synthesis, AnAgentThatTakesTooLongIsStoppedWithWhatItStarted) {
    limits.agent_time = std::chrono::milliseconds(300);
    write_file(folder / "TODO.md", "- [ ] slow (d1)\n");
    // The agent starts a child that would sleep far past the limit, notes both process ids and
    // then waits, so the time limit is what ends it. Both processes have to be gone afterwards,
    // not just the agent.
    hook(1, "sleep 1000 & echo $! > '" + (fake / "left").string() + "'\necho $$ > '" + (fake / "agent").string() +
                "'\nwait\n");
    EXPECT_EQ(nlohmann::json::parse(run(request()))["error"], "claude (describe d1) took longer than 300 ms and was stopped");
    EXPECT_EQ(read_file(folder / "TODO.md"), "- [ ] slow (d1)\n");
    EXPECT_TRUE(wait_until([&] { return test::process_gone(std::stoi(read_file(fake / "agent"))); }));
    EXPECT_TRUE(wait_until([&] { return test::process_gone(std::stoi(read_file(fake / "left"))); }));
}

TEST_F(Synthesis, AnAnswerPastTheCapFailsTheJob) {
    limits.answer_cap = 4096;
    write_file(folder / "TODO.md", "- [ ] chatty (d1)\n");
    hook(1, "i=0; while [ $i -lt 100 ]; do echo 'A long title line that goes on and on for a while'; i=$((i+1)); done\n");
    EXPECT_EQ(nlohmann::json::parse(run(request()))["error"], "claude (describe d1) answer too large (over 4 KiB)");
    EXPECT_EQ(read_file(folder / "TODO.md"), "- [ ] chatty (d1)\n");
    EXPECT_FALSE(fs::exists(folder / ".quillvane" / "board-synthesis.log"));
}

}  // namespace
}  // namespace qv
