/*
 * Lays staff seats out as folders under a temporary HOME, runs seats::migrate_staff_seats() over
 * them, and compares the files left on disk with the templates. The call takes no argument, so a
 * test steers it only through HOME and the tree below it, and reads the outcome back from that
 * same tree. The two table tests put all their seats into one staff root and migrate once; a
 * case's name is also its folder name, so names within a table must differ or two cases would
 * share a seat.
 */
#include <set>

#include "seats/migrate.h"
#include "seats/templates.h"
#include "seats_support.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// A character.md holding this sentence anywhere, even in the middle of a line, gets nothing
// appended and no update001.md.
constexpr const char* kRules = "Operating rules: read `mechanics.md`.";

// Returns a set because directory iteration has no fixed order. Names are matched from their first
// character, so ".update_version", which begins with a dot, is not counted as a queued update.
std::set<std::string> updates_in(const fs::path& seat) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(seat)) {
        const auto n = e.path().filename().string();
        // The prefix is wide on purpose of the comparison: an unexpected file such as
        // "update005.md" would show up as a difference too.
        if (n.starts_with("update")) names.insert(n);
    }
    return names;
}

class MigrateTest : public SeatsTest {};

// The stored number says which updates a seat already has, and the later ones up to 4 are queued:
// "2" gives 003 and 004. Blanks around the number and a plus sign are accepted. Letters, "-1" and
// 4294967296, which is one more than 32 unsigned bits can hold, count as no version at all.
// Without a usable version a memory folder stands for update 002 being done, so only 003 and 004
// are queued; without that folder the queue starts at 002.
TEST_F(MigrateTest, UpdateVersionDecidesWhichUpdatesAreQueued) {
    struct Case {
        const char* name;
        std::optional<std::string> version;  // none: no .update_version
        bool memory_dir;
        bool has_update002;
        std::set<std::string> want_updates;
        std::string want_version;
    } cases[] = {
        {"three-with-blanks", " 3 \n", false, false, {"update004.md"}, "4"},
        {"plus-four", "+4", false, false, {}, "+4"},
        {"seventeen", "17", false, false, {}, "17"},
        {"four", "4", false, false, {}, "4"},
        {"zero", "0", false, false, {"update002.md", "update003.md", "update004.md"}, "4"},
        {"one", "1", false, false, {"update002.md", "update003.md", "update004.md"}, "4"},
        {"two", "2", false, false, {"update003.md", "update004.md"}, "4"},
        {"letters", "abc", false, false, {"update002.md", "update003.md", "update004.md"}, "4"},
        {"negative", "-1", false, false, {"update002.md", "update003.md", "update004.md"}, "4"},
        {"overflow", "4294967296", false, false, {"update002.md", "update003.md", "update004.md"}, "4"},
        {"missing", std::nullopt, false, false, {"update002.md", "update003.md", "update004.md"}, "4"},
        {"missing-with-memory", std::nullopt, true, false, {"update003.md", "update004.md"}, "4"},
        {"missing-with-update002", std::nullopt, false, true, {"update002.md", "update003.md", "update004.md"}, "4"},
        {"letters-with-memory", "x", true, false, {"update003.md", "update004.md"}, "4"},
    };
    for (const auto& c : cases) {
        // The rules line is present, so no update001.md muddies the table.
        const auto s = seat(c.name, std::string("---\nname: A\n---\n") + kRules + "\n");
        // An empty optional leaves the file out altogether, which is a different case from a file
        // with unreadable text.
        if (c.version) write_file(s / ".update_version", *c.version);
        if (c.memory_dir) fs::create_directories(s / "memory");
        if (c.has_update002) write_file(s / "update002.md", "mine");
    }
    // One call handles all fourteen seats, so this also shows that a seat with an odd version does
    // not stop the others.
    seats::migrate_staff_seats();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto s = root / c.name;
        EXPECT_EQ(updates_in(s), c.want_updates);
        // The version file is rewritten only when the seat was behind: "+4" and "17" keep their
        // exact text, while " 3 \n" becomes a bare "4".
        EXPECT_EQ(read_file(s / ".update_version"), c.want_version);
        EXPECT_EQ(read_file(s / "mechanics.md"), seats::templates::mechanics);
        // The set of names cannot tell a kept update002.md from a freshly written one, so the
        // content decides: "mine" must survive, and a queued file must equal the template.
        if (c.has_update002) {
            EXPECT_EQ(read_file(s / "update002.md"), "mine");
        } else if (c.want_updates.count("update002.md")) {
            EXPECT_EQ(read_file(s / "update002.md"), seats::templates::update002);
        }
        if (c.want_updates.count("update004.md")) {
            EXPECT_EQ(read_file(s / "update004.md"), seats::templates::update004);
        }
    }
}

// Version 2 queues 003 and 004. The 003 already there may be an agent's work in progress, so it
// stays as it is, yet 004 is still written and the version still moves to 4.
TEST_F(MigrateTest, ExistingUpdateFileIsNotOverwritten) {
    const auto s = seat("agent-1", std::string("---\nname: A\n---\n") + kRules + "\n");
    write_file(s / ".update_version", "2");
    write_file(s / "update003.md", "half done");
    seats::migrate_staff_seats();
    EXPECT_EQ(read_file(s / "update003.md"), "half done");
    EXPECT_EQ(read_file(s / "update004.md"), seats::templates::update004);
    EXPECT_EQ(read_file(s / ".update_version"), "4");
}

// Trailing blanks are dropped before the sentence is added as its own paragraph: "Body.\n\n\n  \n"
// and "Body." both end as "Body.", an empty line and the sentence. A file that already has the
// sentence stays byte for byte the same, even without a final newline. An update001.md that exists
// is kept, but the sentence is appended all the same.
TEST_F(MigrateTest, RulesLineIsAppendedOnceAndQueuesUpdate001) {
    struct Case {
        const char* name;
        std::string character;
        bool update001_exists;
        std::string want_character;
        bool want_update001_template;
    } cases[] = {
        {"has-line-inside-text", std::string("---\nname: A\n---\nSee: ") + kRules + " (done)", false,
         std::string("---\nname: A\n---\nSee: ") + kRules + " (done)", false},
        {"blank-tail", "---\nname: A\n---\nBody.\n\n\n  \n", false,
         std::string("---\nname: A\n---\nBody.\n\n") + kRules + "\n", true},
        {"no-final-newline", "---\nname: A\n---\nBody.", false, std::string("---\nname: A\n---\nBody.\n\n") + kRules + "\n",
         true},
        {"update001-kept", "---\nname: A\n---\nBody.\n", true, std::string("---\nname: A\n---\nBody.\n\n") + kRules + "\n",
         false},
    };
    for (const auto& c : cases) {
        const auto s = seat(c.name, c.character);
        if (c.update001_exists) write_file(s / "update001.md", "agent's own");
    }
    seats::migrate_staff_seats();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto s = root / c.name;
        EXPECT_EQ(read_file(s / "character.md"), c.want_character);
        if (c.update001_exists) {
            EXPECT_EQ(read_file(s / "update001.md"), "agent's own");
        } else {
            // Also covers the seat that already had the sentence, where no update001.md may
            // appear.
            EXPECT_EQ(exists(s / "update001.md"), c.want_update001_template);
        }
        if (c.want_update001_template) {
            EXPECT_EQ(read_file(s / "update001.md"), seats::templates::update001);
        }
    }
}

// The sentence in character.md is what marks update 001 as unneeded. Were it appended although
// update001.md could not be written, the next run would find it and never queue the update.
TEST_F(MigrateTest, RulesLineIsNotAppendedWhenUpdate001CannotBeWritten) {
    const auto s = seat("agent-1", "---\nname: A\n---\nBody.\n");
    fs::create_directories(s / "update001.md");  // not a regular file, and no file can replace it
    seats::migrate_staff_seats();
    EXPECT_EQ(read_file(s / "character.md"), "---\nname: A\n---\nBody.\n");
    // The independent steps still ran.
    EXPECT_EQ(read_file(s / "mechanics.md"), seats::templates::mechanics);
    EXPECT_EQ(read_file(s / ".update_version"), "4");
}

TEST_F(MigrateTest, OnlySeatsWithReadableUtf8CharactersAreTouched) {
    // The bytes 0xff and 0xfe occur in no valid UTF-8 text, so this character.md can be opened but
    // not accepted.
    const auto bad = seat("bad-utf8", "---\nname: \xff\xfe\n---\n");
    fs::create_directories(root / "no-character");
    write_file(root / "plain-file", "x");
    const auto outside = home.path() / "kept-elsewhere";
    fs::create_directories(outside);
    write_file(outside / "character.md", "---\nname: B\n---\n");
    fs::create_directory_symlink(outside, root / "linked");

    seats::migrate_staff_seats();
    EXPECT_FALSE(exists(bad / "mechanics.md"));
    EXPECT_FALSE(exists(bad / ".update_version"));
    EXPECT_EQ(read_file(bad / "character.md"), "---\nname: \xff\xfe\n---\n");
    // An empty folder proves more than a missing mechanics.md would: no file of any kind was
    // created there.
    EXPECT_TRUE(fs::is_empty(root / "no-character"));
    EXPECT_EQ(read_file(root / "plain-file"), "x");
    // A seat reached through a link is migrated where it lives.
    EXPECT_EQ(read_file(outside / "mechanics.md"), seats::templates::mechanics);
    EXPECT_EQ(read_file(outside / ".update_version"), "4");
}

// The old content is longer than the template, so writing over its start without truncating would
// leave a tail of x's and fail the comparison.
TEST_F(MigrateTest, MechanicsIsRewrittenWhole) {
    const auto s = seat("agent-1", std::string("---\nname: A\n---\n") + kRules + "\n");
    write_file(s / "mechanics.md", "edited by hand, and longer than the template " + std::string(8000, 'x'));
    seats::migrate_staff_seats();
    EXPECT_EQ(read_file(s / "mechanics.md"), seats::templates::mechanics);
}

TEST_F(MigrateTest, NothingHappensWithoutHomeOrStaffRoot) {
    seats::migrate_staff_seats();  // no staff root yet
    // Migration must not create the staff folder just by looking for it.
    EXPECT_FALSE(exists(root));
    const auto s = seat("agent-1");
    // root was worked out from the temporary home when the fixture was built, so the check below
    // still looks at the right seat after HOME is gone.
    ScopedEnv no_home("HOME", std::nullopt);
    seats::migrate_staff_seats();
    EXPECT_FALSE(exists(s / "mechanics.md"));
}

// The midwife text carries the rules sentence itself and version 4 is the newest, so both reasons
// for writing an update file are absent. A template that lost the sentence would fail here with an
// appended character.md.
TEST_F(MigrateTest, NewSeatStateIsAFixedPoint) {
    // A seat as creation leaves it needs nothing: no update files, no append.
    const auto s = seat("agent-1", std::string(seats::templates::midwife));
    write_file(s / ".update_version", "4");
    seats::migrate_staff_seats();
    EXPECT_TRUE(updates_in(s).empty());
    EXPECT_EQ(read_file(s / "character.md"), seats::templates::midwife);
}

}  // namespace
}  // namespace qv::test
