// The board's file events on the recording shell, in real temporary folders.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "board/door.h"
#include "child_support.h"
#include "core/door.h"
#include "platform/shell.h"
#include "platform/fake/fake_shell.h"
#include "test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempHome;
using test::write_file;

// Drives the board's file events from end to end: a test fires a page event on the fake shell,
// waits for the reply, then compares the reply and what is on disk. The constructor makes the
// project folder and attaches the board before a test body runs, so each test starts with
// registered events and an empty folder. load and save only build a JSON payload, and ask does the
// firing, waiting and reply checks for them. Declaration order matters: registrar is built from
// shell and folder from home, so each must come after the member it uses.
struct BoardFiles : ::testing::Test {
    TempHome home;
    platform::FakeShell shell;
    core::Registrar registrar{shell};
    fs::path folder = home.path() / "proj";

    BoardFiles() {
        fs::create_directories(folder);
        board::attach(registrar);
    }

    // Fires the event and gives the one reply as text (answered off the
    // thread that delivers the event).
    std::string ask(const std::string& event, const std::string& payload) {
        // Replies left from an earlier request are dropped here, so the count of one below belongs
        // to this event alone.
        shell.take_emitted();
        shell.fire_page_event(test::main_caller(), event, payload);
        std::vector<platform::FakeShell::Emitted> replies;
        // The vector lives outside the lambda, so what one poll takes is kept. The wait ends at
        // the first poll that finds a reply.
        EXPECT_TRUE(test::wait_until([&] {
            for (auto& e : shell.take_emitted()) replies.push_back(std::move(e));
            return !replies.empty();
        }));
        EXPECT_EQ(replies.size(), 1u);
        // EXPECT_TRUE records a timeout but does not stop the test, so this return keeps
        // replies[0] off an empty vector. A caller that parses the empty string then gets a parse
        // exception.
        if (replies.empty()) return "";
        EXPECT_EQ(replies[0].event, "board-file-result");
        return replies[0].payload;
    }
    std::string load(const std::string& path, const std::string& kind, const std::string& id = "board-1") {
        nlohmann::json p = {{"id", id}, {"path", path}, {"kind", kind}};
        return ask("board-file-load", p.dump());
    }
    std::string save(const std::string& path, const std::string& kind, const std::string& content) {
        nlohmann::json p = {{"id", "board-2"}, {"path", path}, {"kind", kind}, {"content", content}};
        return ask("board-file-save", p.dump());
    }
    // Quotes and escapes a path as a JSON string, so it can be spliced into raw payloads and
    // expected replies alike.
    std::string q(const fs::path& p) const { return nlohmann::json(p.string()).dump(); }
};

TEST_F(BoardFiles, RegistersItsEventsInOrderAndAnnouncesTheFlag) {
    EXPECT_EQ(registrar.events(), (std::vector<std::string>{"board-file-load", "board-file-save", "board-synthesize"}));
    EXPECT_EQ(registrar.capabilities(), (std::vector<std::string>{"boardFiles"}));
}

TEST_F(BoardFiles, MissingTasksFileIsCreatedWithAnEmptyListAndReplyKeysAreSorted) {
    const std::string dir = folder.string();
    // The reply is compared as text, not parsed, which pins the key order and the absence of
    // spaces as well as the values.
    EXPECT_EQ(load(dir, "tasks"), R"({"content":"[]","file":)" + q(folder / "Tasks.json") +
                                      R"(,"id":"board-1","kind":"tasks","ok":true,"path":)" + q(folder) + "}");
    EXPECT_EQ(read_file(folder / "Tasks.json"), "[]");

    // A missing TODO.md is created empty; an id left out answers null.
    EXPECT_EQ(ask("board-file-load", R"({"path":)" + q(folder) + R"(,"kind":"board"})"),
              R"({"content":"","file":)" + q(folder / "TODO.md") + R"(,"id":null,"kind":"board","ok":true,"path":)" +
                  q(folder) + "}");
    EXPECT_TRUE(fs::exists(folder / "TODO.md"));
}

TEST_F(BoardFiles, AnExistingFileIsReadAndNeverReplacedByTheInitialContent) {
    write_file(folder / "Tasks.json", "[{\"id\":1}]");
    auto reply = nlohmann::json::parse(load(folder.string(), "tasks"));
    EXPECT_EQ(reply["content"], "[{\"id\":1}]");
    // An empty existing file stays empty (it is a file, not a missing one).
    write_file(folder / "Tasks.json", "");
    // The first load answered the old content, so an empty answer here also shows that the file is
    // read again on each load.
    reply = nlohmann::json::parse(load(folder.string(), "tasks"));
    EXPECT_EQ(reply["content"], "");
    EXPECT_EQ(read_file(folder / "Tasks.json"), "");
}

TEST_F(BoardFiles, SaveReplacesTheWholeFileAndKeepsItsMode) {
    // The old text is 19 bytes and the new one 2. Writing over the start without cutting the rest
    // would leave "[],2,3,4,5,6,7,8,9]", which the read below would catch.
    write_file(folder / "Tasks.json", "[1,2,3,4,5,6,7,8,9]", 0640);
    EXPECT_EQ(save(folder.string(), "tasks", "[]"),
              R"({"file":)" + q(folder / "Tasks.json") + R"(,"id":"board-2","kind":"tasks","ok":true,"path":)" +
                  q(folder) + "}");
    EXPECT_EQ(read_file(folder / "Tasks.json"), "[]");
    struct stat st {};
    ASSERT_EQ(::stat((folder / "Tasks.json").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries, leaving just the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Empty content leaves an empty file.
    EXPECT_EQ(nlohmann::json::parse(save(folder.string(), "tasks", ""))["ok"], true);
    EXPECT_EQ(read_file(folder / "Tasks.json"), "");
    // A symbolic link in its place is never written through: the save is
    // refused with the reason, the link and what it names stay as they were.
    write_file(home.path() / "real.json", "[]");
    // create_symlink fails when the name is already taken, so the regular file has to go first.
    fs::remove(folder / "Tasks.json");
    fs::create_symlink(home.path() / "real.json", folder / "Tasks.json");
    auto reply = nlohmann::json::parse(save(folder.string(), "tasks", "[7]"));
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["error"], "Tasks.json is a link");
    // is_symlink looks at the link itself, so this catches a save that swapped the link for a
    // file, while the next check catches one that wrote through it.
    EXPECT_TRUE(fs::is_symlink(folder / "Tasks.json"));
    EXPECT_EQ(read_file(home.path() / "real.json"), "[]");
}

TEST_F(BoardFiles, TemporariesAKilledSaveLeftAreRemoved) {
    write_file(folder / ".Tasks.json.qv-Ab12Cd", "[half");
    // The ending is what differs: six letters and digits are swept away, while this longer one
    // with a hyphen must survive.
    write_file(folder / ".Tasks.json.qv-other-name", "not ours");
    EXPECT_EQ(nlohmann::json::parse(save(folder.string(), "tasks", "[1]"))["ok"], true);
    EXPECT_FALSE(fs::exists(folder / ".Tasks.json.qv-Ab12Cd"));
    EXPECT_TRUE(fs::exists(folder / ".Tasks.json.qv-other-name"));
    // A load has to sweep as well as a save, and must still answer the finished "[1]", not the
    // half-written text.
    write_file(folder / ".Tasks.json.qv-Zz99zz", "[half");
    EXPECT_EQ(nlohmann::json::parse(load(folder.string(), "tasks"))["content"], "[1]");
    EXPECT_FALSE(fs::exists(folder / ".Tasks.json.qv-Zz99zz"));
}

TEST_F(BoardFiles, RefusalsNameTheKindFirstThenTheFolder) {
    const std::string dir = folder.string();
    // The row with an empty path and kind "notes" is wrong in both ways and fixes which error
    // wins. "Tasks" shows that the kind is case sensitive. The NUL row passes length 3 because a
    // plain literal would end at the NUL and name the real folder.
    struct Case {
        std::string path;
        std::string kind;
        std::string error;
    } cases[] = {
        {dir, "Tasks", "unknown file kind"},
        {"", "notes", "unknown file kind"},
        {"", "tasks", "choose a project folder first"},
        {" \t\u3000", "tasks", "choose a project folder first"},
        // Taken as given: the trailing blank names no folder.
        {dir + " ", "tasks", "choose a project folder first"},
        {(folder / "nope").string(), "board", "choose a project folder first"},
        {std::string(dir) + std::string("\0/x", 3), "tasks", "choose a project folder first"},
    };
    for (const auto& c : cases) {
        nlohmann::json p = {{"id", "x"}, {"path", c.path}, {"kind", c.kind}};
        // The refusal echoes path and kind exactly as sent, blanks and NUL included.
        EXPECT_EQ(ask("board-file-load", p.dump()),
                  nlohmann::json({{"error", c.error}, {"id", "x"}, {"kind", c.kind}, {"ok", false}, {"path", c.path}})
                      .dump())
            << c.path << " " << c.kind;
        // Without content a save fails while its payload is decoded, and the refusal under test
        // would never be reached.
        p["content"] = "[]";
        EXPECT_EQ(nlohmann::json::parse(ask("board-file-save", p.dump()))["error"], c.error);
    }
    EXPECT_FALSE(fs::exists(folder / "Tasks.json"));
}

TEST_F(BoardFiles, UndecodablePayloadsAnswerExactlyErrorAndOk) {
    const std::string dir = q(folder);
    // error_has is a fragment to be found in the message, not the whole text. The rows without an
    // id still complain about another field, since id may be left out.
    struct Case {
        std::string event;
        std::string payload;
        std::string error_has;
    } cases[] = {
        {"board-file-load", "not json", "parse error"},
        {"board-file-load", R"({"path":)" + dir + R"(,"kind":"tasks"} x)", "parse error"},
        {"board-file-load", R"({"kind":"tasks"})", "missing field `path`"},
        {"board-file-load", R"({"path":)" + dir + R"(,"kind":3})", "invalid type: number"},
        {"board-file-load", R"({"path":)" + dir + R"(,"kind":"tasks","kind":"board"})", "duplicate field `kind`"},
        {"board-file-load", R"("tasks")", "expected struct BoardFileLoadRequest"},
        {"board-file-load", R"([null,"/x"])", "expected struct BoardFileLoadRequest with 3 elements"},
        {"board-file-save", R"({"path":)" + dir + R"(,"kind":"tasks"})", "missing field `content`"},
        {"board-file-save", R"(17)", "expected struct BoardFileSaveRequest"},
    };
    for (const auto& c : cases) {
        auto reply = nlohmann::json::parse(ask(c.event, c.payload));
        // Two keys means no id, kind or path is echoed, unlike the refusals of a decoded request.
        // ASSERT stops here because reading a missing "error" as a string would throw.
        ASSERT_EQ(reply.size(), 2u) << c.payload;
        EXPECT_EQ(reply["ok"], false);
        EXPECT_NE(reply["error"].get<std::string>().find(c.error_has), std::string::npos)
            << c.payload << " -> " << reply["error"];
    }
    EXPECT_FALSE(fs::exists(folder / "Tasks.json"));
}

TEST_F(BoardFiles, AnArrayPayloadIsReadByPosition) {
    // The positions are id, path, kind, content.
    auto reply = nlohmann::json::parse(
        ask("board-file-save", nlohmann::json::array({"s1", folder.string(), "tasks", "[1]"}).dump()));
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["id"], "s1");
    EXPECT_EQ(read_file(folder / "Tasks.json"), "[1]");
}

TEST_F(BoardFiles, TheOlderBoardFileMovesToTodoOnlyWhenTodoIsMissing) {
    write_file(folder / "board.md", "- [ ] old (d1)\n");
    auto reply = nlohmann::json::parse(load(folder.string(), "board"));
    EXPECT_EQ(reply["content"], "- [ ] old (d1)\n");
    EXPECT_EQ(reply["file"], (folder / "TODO.md").string());
    EXPECT_FALSE(fs::exists(folder / "board.md"));

    write_file(folder / "board.md", "legacy");
    reply = nlohmann::json::parse(load(folder.string(), "board"));
    EXPECT_EQ(reply["content"], "- [ ] old (d1)\n");
    EXPECT_EQ(read_file(folder / "board.md"), "legacy");
}

TEST_F(BoardFiles, InvalidUtf8AndUnreadableFilesFailAndStayAsTheyWere) {
    // The bytes ff and fe never occur in UTF-8, and everything around them is plain ASCII, so they
    // alone cause the refusal.
    const std::string bad = "[\"\xff\xfe\"]";
    write_file(folder / "Tasks.json", bad);
    auto reply = nlohmann::json::parse(load(folder.string(), "tasks"));
    EXPECT_EQ(reply["ok"], false);
    // The five keys are error, id, kind, ok and path; there is no content or file on a failure.
    EXPECT_EQ(reply.size(), 5u);
    EXPECT_EQ(read_file(folder / "Tasks.json"), bad);

    EXPECT_EQ(reply["error"], "Tasks.json is not valid UTF-8 text");
    // A folder in place of the file: refused with the reason.
    fs::remove(folder / "Tasks.json");
    fs::create_directory(folder / "Tasks.json");
    reply = nlohmann::json::parse(load(folder.string(), "tasks"));
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["error"], "Tasks.json is not a regular file");
    EXPECT_TRUE(fs::is_directory(folder / "Tasks.json"));
}

TEST_F(BoardFiles, AFolderThatCannotBeWrittenIsAFailureWithTheSystemText) {
    // Root may write regardless of mode bits, so the failures expected below would not happen.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    ::chmod(folder.c_str(), 0555);
    auto reply = nlohmann::json::parse(load(folder.string(), "tasks"));
    // Mode 0555 still lets the folder be found and searched, so the request gets as far as
    // creating the file. A load says "made" and a save says "written", which tells the two
    // failures apart.
    EXPECT_EQ(reply["error"], "Tasks.json could not be made: Permission denied");
    reply = nlohmann::json::parse(save(folder.string(), "tasks", "[]"));
    EXPECT_EQ(reply["error"], "Tasks.json could not be written: Permission denied");
    ::chmod(folder.c_str(), 0755);
}

}  // namespace
}  // namespace qv
