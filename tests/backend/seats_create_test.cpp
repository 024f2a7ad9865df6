/*
 * Runs seat creation and seat renaming on real folders and checks what is left on disk as well as
 * the answer. The creation tests steer git through PATH: a folder without git, a logging script
 * that can also fail or hang, or the installed program. The rename tests write a character.md,
 * call set_seat_name and compare the whole file, so a refused name must leave the old text as it
 * was. An environment override lasts as long as its ScopedEnv object, which therefore has to
 * outlive the call it is meant for.
 */
#include <nlohmann/json.hpp>

#include "core/json_decode.h"
#include "core/process.h"
#include "core/capability.h"
#include "seats/create.h"
#include "shared/seat_layout.h"
#include "seats/templates.h"
#include "seats_support.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// Nothing here changes PATH by itself: a test writes the script with fake_git and then puts bin on
// PATH with its own ScopedEnv. With bin alone on PATH and no script written, git cannot be found.
class CreateTest : public SeatsTest {
protected:
    // A folder that is not HOME, for fake programs.
    TempDir bin{"qv-seat-bin"};
    // Built from bin, so it has to be declared after it: members are initialised in the order of
    // declaration.
    fs::path git_log = bin.path() / "git.log";

    // A fake git first on PATH that records its folder, arguments and input.
    void fake_git(const std::string& extra = "") {
        // Each run appends one line, folder|argument|...|stdin=target, so several git steps add up
        // in one log. The extra text comes after the logging, so a run that fails or hangs has
        // already left its line. $$ is the script's own process, whose descriptor 0 shows what the
        // caller gave it as input. readlink is a separate program, so PATH must also hold the
        // system folders.
        write_script(bin.path() / "git",
                     "{ printf '%s' \"$PWD\"; for a in \"$@\"; do printf '|%s' \"$a\"; done; "
                     "printf '|stdin=%s\\n' \"$(readlink /proc/$$/fd/0)\"; } >> '" +
                         git_log.string() + "'\n" + extra);
    }
};

TEST_F(CreateTest, NumbersTakeTheFirstFreeName) {
    ScopedEnv path("PATH", bin.path().string());  // no git at all
    // A name is taken as soon as anything bears it, folder or plain file, and the lowest free
    // number wins: with agent-1 and agent-3 present the answer is agent-2. Names are compared as
    // text, so agent-01 does not take agent-1.
    struct Case {
        const char* name;
        std::vector<std::string> folders;
        std::vector<std::string> files;
        std::string want;
    } cases[] = {
        {"empty", {}, {}, "agent-1"},
        {"gap", {"agent-1", "agent-3"}, {}, "agent-2"},
        {"file-in-the-way", {}, {"agent-1"}, "agent-2"},
        {"other-names-ignored", {"agent-01", "bob"}, {}, "agent-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the seats of the previous case, which would shift the numbers. In the case named
        // empty it also leaves creation to make the staff root itself.
        fs::remove_all(root);
        for (const auto& f : c.folders) fs::create_directories(root / f);
        for (const auto& f : c.files) write_file(root / f, "x");
        auto item = seats::create_staff_agent().item;
        ASSERT_TRUE(item);
        EXPECT_EQ(item->dir, (root / c.want).string());
        EXPECT_TRUE(fs::is_regular_file(root / c.want / "character.md"));
    }
}

TEST_F(CreateTest, TheNineHundredNinetyNinthIsTheLast) {
    ScopedEnv path("PATH", bin.path().string());
    fs::create_directories(root);
    // Bare folders without a character.md are enough to take the names 1 to 998, which leaves
    // exactly one free.
    for (int n = 1; n <= 998; ++n) fs::create_directory(root / ("agent-" + std::to_string(n)));
    auto last = seats::create_staff_agent().item;
    ASSERT_TRUE(last);
    EXPECT_EQ(last->dir, (root / "agent-999").string());
    // The seat just made took the last name, so this second call has none left. It must answer
    // with an error and no item, and must not go on to a fourth digit.
    const auto none = seats::create_staff_agent();
    EXPECT_FALSE(none.item);
    EXPECT_EQ(none.error, "all 999 seat names are taken");
    EXPECT_FALSE(exists(root / "agent-1000"));
}

// Every way of making no seat says why, in words the page shows (the 999
// names taken: above).
TEST_F(CreateTest, NoSeatAlwaysComesWithItsCause) {
    struct Case {
        const char* name;
        // False takes HOME out of the environment for this case.
        bool home;
        bool file_for_root;  // a file where the staff root goes
        std::string error;
    } cases[] = {
        {"no home", false, false, "there is no home folder to keep seats in"},
        {"no staff root", true, true, "the staff folder could not be made"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the parent too, so that nothing stands at root and the next lines can put a plain
        // file there. A folder cannot be created where a file already has the name.
        fs::remove_all(root.parent_path());
        if (c.file_for_root) {
            fs::create_directories(root.parent_path());
            write_file(root, "a file where the staff root should be");
        }
        // The optional lets one case drop HOME and the other keep it. It is destroyed at the end
        // of each pass, which ends the override before the next case.
        std::optional<ScopedEnv> no_home;
        if (!c.home) no_home.emplace("HOME", std::nullopt);
        const auto made = seats::create_staff_agent();
        EXPECT_FALSE(made.item);
        EXPECT_EQ(made.error, c.error);
    }
}

TEST_F(CreateTest, NewSeatHasItsFilesLinksAndItem) {
    fake_git();
    // bin comes first so that the script is found before an installed git, and the system folders
    // follow for the readlink it calls.
    ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
    auto item = seats::create_staff_agent().item;
    ASSERT_TRUE(item);
    const auto s = root / "agent-1";

    EXPECT_EQ(read_file(s / "character.md"), seats::templates::midwife);
    EXPECT_EQ(read_file(s / "MEMORY.md"), seats::templates::memory);
    EXPECT_EQ(read_file(s / "mechanics.md"), seats::templates::mechanics);
    EXPECT_EQ(read_file(s / ".gitignore"), seats::templates::gitignore);
    // Compared without a line break: the file holds the bare digit. A new seat starts at the
    // current level, so no update files wait in it, as checked below.
    EXPECT_EQ(read_file(s / ".update_version"), "4");
    for (const char* link : {"AGENTS.md", "CLAUDE.md"}) {
        ASSERT_TRUE(fs::is_symlink(s / link)) << link;
        // The link holds the bare file name, not a full path, so it still leads to the seat's own
        // character.md if the folder is moved.
        EXPECT_EQ(fs::read_symlink(s / link), "character.md");
    }
    EXPECT_TRUE(shared::pending_updates(s).empty());

    // Three git steps in the seat, in order, with nothing to read.
    const std::string seat_dir = s.string();
    // Comparing the whole log also shows that there was no fourth call. The commit message stands
    // between two bars, so it was passed as one argument in spite of its spaces.
    EXPECT_EQ(read_file(git_log), seat_dir + "|init|-q|stdin=/dev/null\n" + seat_dir + "|add|-A|stdin=/dev/null\n" +
                                      seat_dir + "|commit|-qm|Birth: midwife scaffold|stdin=/dev/null\n");

    const auto j = core::to_json(*item);
    EXPECT_EQ(j["harness"], "");
    EXPECT_EQ(j["type"], "agent");
    EXPECT_EQ(j["name"], "Unnamed");
    EXPECT_EQ(j["description"], "Mid-birth \u2014 launch to finish the interview");
    EXPECT_EQ(j["author"], "Staff");
    EXPECT_EQ(j["path"], (s / "character.md").string());
    EXPECT_EQ(j["source_format"], "markdown");
    EXPECT_EQ(j["pack"], "");
    EXPECT_EQ(j["dir"], seat_dir);
    EXPECT_EQ(j["character_body"], shared::strip_staff_frontmatter(seats::templates::midwife));
    EXPECT_EQ(j["born"], false);
    EXPECT_EQ(j["avatar"], false);
    // Compared with birth_ms and not with the clock, because that function answers 0 on a file
    // system that keeps no birth time.
    EXPECT_EQ(j["created_ms"], shared::birth_ms(s));
    // These keys are left out of the object altogether, not sent as null. contains is needed
    // because j is const, and [] on a const object requires the key to exist.
    for (const char* absent : {"scope", "face", "handle"}) EXPECT_FALSE(j.contains(absent)) << absent;
}

TEST_F(CreateTest, FailingGitStepsDoNotStopTheNextOrTheSeat) {
    // Every git step logs its line and then ends with status 3, so the later lines can appear only
    // if a failure does not end the sequence.
    fake_git("exit 3");
    ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
    auto item = seats::create_staff_agent().item;
    ASSERT_TRUE(item);
    const std::string log = read_file(git_log);
    EXPECT_NE(log.find("|init|-q|"), std::string::npos);
    EXPECT_NE(log.find("|add|-A|"), std::string::npos);
    EXPECT_NE(log.find("|commit|-qm|Birth: midwife scaffold|"), std::string::npos);
}

TEST_F(CreateTest, AGitStepThatHangsIsStoppedAndTheNextRuns) {
    // exec turns the script into sleep itself, so stopping that one process leaves no sleeping
    // child behind.
    fake_git("exec sleep 600");
    ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
    // A short limit in place of the default wait. All three steps hang, so a commit line in the
    // log means that init and add were both cut off first.
    auto item = seats::create_staff_agent(std::chrono::milliseconds(200)).item;
    ASSERT_TRUE(item);
    EXPECT_EQ(item->name, "Unnamed");
    const std::string log = read_file(git_log);
    EXPECT_NE(log.find("|commit|-qm|Birth: midwife scaffold|"), std::string::npos) << log;
}

TEST_F(CreateTest, RealGitMakesOneCommitOfTheScaffold) {
    // PATH may be unset, and a string must not be built from a null pointer, hence the fallback to
    // an empty one.
    if (!process::find_program("git", std::getenv("PATH") ? std::getenv("PATH") : "")) GTEST_SKIP() << "git not installed";
    // git refuses to commit without an identity, so author and committer are given through the
    // environment. GIT_CONFIG_NOSYSTEM keeps the machine's system-wide settings from changing the
    // result.
    ScopedEnv n1("GIT_AUTHOR_NAME", "Test"), e1("GIT_AUTHOR_EMAIL", "test@example.invalid"),
        n2("GIT_COMMITTER_NAME", "Test"), e2("GIT_COMMITTER_EMAIL", "test@example.invalid"),
        nosys("GIT_CONFIG_NOSYSTEM", "1");
    auto item = seats::create_staff_agent().item;
    ASSERT_TRUE(item);
    const auto s = root / "agent-1";

    process::Command log;
    // %s prints one subject line for each commit, so an output of exactly one line also proves
    // that there is one commit.
    log.argv = {"git", "log", "--format=%s"};
    log.folder = s.string();
    auto r = process::run(log);
    ASSERT_TRUE(r.succeeded()) << r.err;
    EXPECT_EQ(r.out, "Birth: midwife scaffold\n");

    process::Command files;
    files.argv = {"git", "ls-files"};
    files.folder = s.string();
    r = process::run(files);
    ASSERT_TRUE(r.succeeded()) << r.err;
    // MEMORY.md stays out of the repository.
    EXPECT_EQ(r.out, ".gitignore\n.update_version\nAGENTS.md\nCLAUDE.md\ncharacter.md\nmechanics.md\n");
}

// --- set_seat_name ---------------------------------------------------------

class SetSeatNameTest : public SeatsTest {};

TEST_F(SetSeatNameTest, RewritesOnlyTheNameLine) {
    // The name is trimmed at both ends first, so a final newline is dropped and a name of only
    // blanks counts as empty. Only an unindented, lower-case name key in the frontmatter is
    // replaced; without one, a new line goes in right after the opening marker. A missing final
    // newline stays missing, while CRLF becomes LF throughout the file.
    struct Case {
        const char* label;
        std::string before;
        std::string name;
        // No value means that the rename succeeded.
        std::optional<std::string> error;
        std::string after;  // empty: unchanged
    } cases[] = {
        {"replace", "---\nname: Unnamed\ndescription: d\n---\nbody\n", "  Bob  ", std::nullopt,
         "---\nname: Bob\ndescription: d\n---\nbody\n"},
        {"trailing-newline-trimmed", "---\nname: A\n---\n", "Bob\n", std::nullopt, "---\nname: Bob\n---\n"},
        {"no-space-after-colon", "---\nname:A\n---\n", "Bob", std::nullopt, "---\nname: Bob\n---\n"},
        {"unicode", "---\nname: A\n---\n", "Zoë 🦊", std::nullopt, "---\nname: Zoë 🦊\n---\n"},
        {"missing-name", "---\ndescription: d\n---\nb", "Bob", std::nullopt, "---\nname: Bob\ndescription: d\n---\nb"},
        {"indented-name-kept", "---\nmeta:\n  name: x\n---\nb", "Bob", std::nullopt,
         "---\nname: Bob\nmeta:\n  name: x\n---\nb"},
        {"capital-key-not-a-name", "---\nName: x\n---\n", "Bob", std::nullopt, "---\nname: Bob\nName: x\n---\n"},
        {"name-in-body-untouched", "---\nface: f\n---\nname: body\n", "Bob", std::nullopt,
         "---\nname: Bob\nface: f\n---\nname: body\n"},
        {"no-final-newline", "---\nname: A\n---\nbody", "Bob", std::nullopt, "---\nname: Bob\n---\nbody"},
        {"crlf", "---\r\nname: A\r\n---\r\nbody\r\n", "Bob", std::nullopt, "---\nname: Bob\n---\nbody\n"},
        {"blank", "---\nname: A\n---\n", " \t ", "name cannot be empty", ""},
        {"empty-first-line", "\n---\nname: A\n---\n", "Bob", "character.md has no frontmatter block", ""},
        {"no-closing", "---\nname: A\nbody\n", "Bob", "character.md has no frontmatter block", ""},
        {"only-opening", "---\n", "Bob", "character.md has no frontmatter block", ""},
        {"empty-file", "", "Bob", "character.md has no frontmatter block", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The label doubles as the folder name, so each case works on a seat of its own.
        const auto s = seat(c.label, c.before);
        EXPECT_EQ(seats::set_seat_name(s.string(), c.name), c.error);
        EXPECT_EQ(read_file(s / "character.md"), c.after.empty() ? c.before : c.after);
    }
}

TEST_F(SetSeatNameTest, RefusesLineBreaksAndControlCharacters) {
    const std::string before = "---\nname: A\n---\nbody\n";
    const auto s = seat("agent-1", before);
    // The string with a zero byte needs its length, or it would end at Bob. The first name would
    // add a scope line to the frontmatter if it were let through. U+0085, U+2028 and U+2029 take
    // several bytes in UTF-8, so a test for single bytes below 0x20 would miss them.
    for (const std::string& name : std::vector<std::string>{"Bob\nscope: /etc", "Bob\rX", "Bob\tX", std::string("Bob\0X", 5), "Bob\x7fX",
                                   "Bob\u0085X", "Bob\u2028X", "Bob\u2029X", "\x1b[31mBob"}) {
        auto err = seats::set_seat_name(s.string(), name);
        ASSERT_TRUE(err) << name;
        EXPECT_EQ(*err, "name cannot contain a line break or control character");
    }
    EXPECT_EQ(read_file(s / "character.md"), before);
}

TEST_F(SetSeatNameTest, RefusesFoldersOutsideTheStaffRoot) {
    const std::string before = "---\nname: A\n---\n";
    seat("agent-1", before);
    const auto outside = home.path() / "outside";
    fs::create_directories(outside);
    // The outside folder has a valid character.md, so it is refused for where it lies and not for
    // lack of a file.
    write_file(outside / "character.md", before);
    fs::create_directory_symlink(outside, root / "escape");
    // Five ways to miss a seat: a plain outside path, a link that leads out, a path that climbs
    // out by its dots, a folder that does not exist, and a relative path.
    for (const fs::path& dir : std::vector<fs::path>{outside, root / "escape", root / "agent-1" / ".." / ".." / ".." / "outside",
                               root / "agent-404", fs::path("agent-1")}) {
        auto err = seats::set_seat_name(dir.string(), "Bob");
        EXPECT_TRUE(err) << dir;
    }
    EXPECT_EQ(read_file(outside / "character.md"), before);
    EXPECT_EQ(read_file(root / "agent-1" / "character.md"), before);
}

TEST_F(SetSeatNameTest, ReadFailuresSayWhy) {
    fs::create_directories(root / "empty-seat");
    EXPECT_EQ(seats::set_seat_name((root / "empty-seat").string(), "Bob"),
              "not a staff seat: the folder holds no character.md, so it is not a seat");
    // The byte 0xff occurs nowhere in valid UTF-8. The file must keep it, since rewriting text
    // that could not be read would lose data.
    const auto s = seat("bad", "---\nname: \xff\n---\n");
    EXPECT_EQ(seats::set_seat_name(s.string(), "Bob"), "character.md is not UTF-8 text");
    EXPECT_EQ(read_file(s / "character.md"), "---\nname: \xff\n---\n");
}

TEST_F(SetSeatNameTest, KeepsTheFileModeAndALinkedCharacter) {
    const auto s = seat("agent-1", "---\nname: A\n---\n");
    ::chmod((s / "character.md").c_str(), 0600);
    EXPECT_EQ(seats::set_seat_name(s.string(), "Bob"), std::nullopt);
    // The mask drops everything but the permission bits. Owner read and write is 0600, so the
    // rename has not opened a private file to others.
    EXPECT_EQ(fs::status(s / "character.md").permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
    // Through the links creation makes, the persona file is the one renamed.
    fs::create_symlink("character.md", s / "AGENTS.md");
    EXPECT_EQ(read_file(s / "AGENTS.md"), "---\nname: Bob\n---\n");
}

}  // namespace
}  // namespace qv::test
