// The board's doors against a hostile project folder: every kind of entry a
// cloned repository or an agent can leave where the board expects a plain
// file. Each request is answered with a refusal that says why, nothing
// outside the folder changes, and the board's threads stay few.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "board/door.h"
#include "child_support.h"
#include "core/door.h"
#include "platform/shell.h"
#include "hostile_support.h"
#include "platform/fake/fake_shell.h"
#include "test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::Hostile;
using test::read_file;
using test::ScopedEnv;
using test::TempHome;
using test::wait_until;
using test::write_file;
using test::write_script;

struct Door {
    std::string event;
    std::string reply;
    fs::path at;          // where the hostile entry goes, below the folder
    std::string kind;     // for the file events
    bool draft = false;   // TODO.md holds a draft first (so the job gets as far as the log)
};

const Door kDoors[] = {
    {"board-file-load", "board-file-result", "Tasks.json", "tasks"},
    {"board-file-load", "board-file-result", "TODO.md", "board"},
    {"board-file-save", "board-file-result", "Tasks.json", "tasks"},
    {"board-file-save", "board-file-result", "TODO.md", "board"},
    {"board-synthesize", "board-synthesize-result", "TODO.md", ""},
    {"board-synthesize", "board-synthesize-result", ".quillvane/board-synthesis.log", "", true},
    {"board-synthesize", "board-synthesize-result", ".quillvane", "", true},
};

// What a door may do with a huge regular file: replace it (a save, the log)
// or refuse to read it.
bool may_take(const Door& d, Hostile h) {
    if (h != Hostile::huge_file) return false;
    return d.event == "board-file-save" || d.at == ".quillvane/board-synthesis.log";
}

struct BoardHostile : ::testing::Test {
    TempHome home;
    fs::path fake = home.path() / "fake";
    std::optional<ScopedEnv> shell_env;
    BoardHostile() {
        // An agent that answers at once, on a login shell that names it.
        fs::create_directories(fake / "bin");
        write_script(fake / "bin" / "claude", "echo Title\necho take");
        write_script(fake / "login-shell", "printf %s '" + (fake / "bin").string() + "'");
        shell_env.emplace("SHELL", (fake / "login-shell").string());
    }
};

TEST_F(BoardHostile, EveryDoorRefusesEveryHostileEntryWithItsReason) {
    platform::FakeShell shell;
    core::Registrar registrar{shell};
    board::attach(registrar);
    const std::size_t threads_before = test::thread_count();
    int n = 0;
    for (const Door& d : kDoors) {
        for (Hostile h : test::all_hostile()) {
            SCOPED_TRACE(d.event + " " + d.at.string() + " " + test::hostile_name(h));
            const fs::path folder = home.path() / ("p" + std::to_string(++n));
            const fs::path outside = home.path() / "victim.sh";
            if (d.draft) write_file(folder / "TODO.md", "- [ ] hello (d1)\n");
            fs::create_directories(folder);
            test::make_hostile(h, folder / d.at, outside);
            const std::string before = read_file(outside);

            nlohmann::json p = {{"id", "r" + std::to_string(n)}, {"path", folder.string()}};
            if (!d.kind.empty()) p["kind"] = d.kind;
            if (d.event == "board-file-save") p["content"] = "- [ ] written (d9)\n";
            shell.take_emitted();
            shell.fire_page_event(test::main_caller(), d.event, p.dump());
            std::optional<nlohmann::json> reply;
            ASSERT_TRUE(wait_until([&] {
                for (const auto& e : shell.take_emitted())
                    if (e.event == d.reply) reply = nlohmann::json::parse(e.payload);
                return reply.has_value();
            }));
            EXPECT_EQ((*reply)["id"], p["id"]);
            if (may_take(d, h)) {
                EXPECT_EQ((*reply)["ok"], true) << reply->dump();
            } else {
                EXPECT_EQ((*reply)["ok"], false) << reply->dump();
                EXPECT_FALSE((*reply)["error"].get<std::string>().empty());
            }
            EXPECT_EQ(read_file(outside), before);
            // Nothing was written in the folder on a refusal, not even the log.
            if (!may_take(d, h) && d.at != ".quillvane" && d.at.parent_path() != ".quillvane") {
                EXPECT_FALSE(fs::exists(folder / ".quillvane"));
            }
            if (d.draft && !may_take(d, h)) {
                EXPECT_EQ(read_file(folder / "TODO.md"), "- [ ] hello (d1)\n");
            }
        }
    }
    // The refusals came from the board's one worker (and a job's thread now
    // and then), not from a thread per request.
    EXPECT_LE(test::thread_count(), threads_before + 3);
}

TEST_F(BoardHostile, AFileThatBlocksNeverHoldsUpThePageEvents) {
    // A named pipe as Tasks.json, asked for again and again: each request is
    // answered, and a normal folder's request after them is answered too.
    platform::FakeShell shell;
    core::Registrar registrar{shell};
    board::attach(registrar);
    const fs::path bad = home.path() / "bad";
    const fs::path good = home.path() / "good";
    fs::create_directories(good);
    test::make_hostile(Hostile::named_pipe, bad / "Tasks.json", home.path() / "victim.sh");
    for (int i = 0; i < 5; ++i)
        shell.fire_page_event(test::main_caller(), "board-file-load",
                              nlohmann::json({{"id", "bad"}, {"path", bad.string()}, {"kind", "tasks"}}).dump());
    shell.fire_page_event(test::main_caller(), "board-file-load",
                          nlohmann::json({{"id", "good"}, {"path", good.string()}, {"kind", "tasks"}}).dump());
    ASSERT_TRUE(wait_until([&] { return shell.emitted_named("board-file-result").size() == 6; }));
    const auto replies = shell.emitted_named("board-file-result");
    EXPECT_EQ(nlohmann::json::parse(replies[0].payload)["error"], "Tasks.json is not a regular file");
    EXPECT_EQ(nlohmann::json::parse(replies[5].payload)["content"], "[]");
}

TEST_F(BoardHostile, TheSynthesisLogThroughALinkIsRefusedBeforeAnyAgentRuns) {
    platform::FakeShell shell;
    core::Registrar registrar{shell};
    board::attach(registrar);
    const fs::path folder = home.path() / "proj";
    const fs::path victim = home.path() / "victim.sh";
    write_file(victim, "#!/bin/sh\necho mine\n");
    write_file(folder / "TODO.md", "- [ ] hello (d1)\n");
    fs::create_directories(folder / ".quillvane");
    fs::create_symlink(victim, folder / ".quillvane" / "board-synthesis.log");
    write_script(fake / "bin" / "claude", "touch '" + (fake / "ran").string() + "'\necho Title");
    shell.fire_page_event(test::main_caller(), "board-synthesize",
                          nlohmann::json({{"id", "s1"}, {"path", folder.string()}}).dump());
    ASSERT_TRUE(wait_until([&] { return !shell.emitted_named("board-synthesize-result").empty(); }));
    auto reply = nlohmann::json::parse(shell.emitted_named("board-synthesize-result")[0].payload);
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["error"], "board-synthesis.log is a link");
    EXPECT_EQ(read_file(victim), "#!/bin/sh\necho mine\n");
    EXPECT_EQ(read_file(folder / "TODO.md"), "- [ ] hello (d1)\n");
    EXPECT_FALSE(fs::exists(fake / "ran"));
}

}  // namespace
}  // namespace qv
