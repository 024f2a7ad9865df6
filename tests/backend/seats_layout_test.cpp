/*
 * Checks the rules that decide which folders count as seats and how the small texts inside them
 * are read. The folder tests build real trees with links, siblings and missing parts under the
 * staff root and compare the resolved answers. The text rules, such as frontmatter, update names,
 * update levels and line splitting, need no folders and mostly run from tables of input and
 * expected result. An empty optional stands for a refusal throughout.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>

#include "shared/seat_layout.h"
#include "core/text.h"
#include "seats/text.h"
#include "seats_support.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;
using shared::seat_root_dir;

class SeatRootDirTest : public SeatsTest {};

TEST_F(SeatRootDirTest, AnswersTheCanonicalFolderOnlyInsideTheStaffRoot) {
    const auto a = seat("agent-1");
    const auto b = seat("agent-2");
    fs::create_directories(a / "memory");
    fs::create_directories(home.path() / "elsewhere");
    // Its path begins with the same letters as the staff root, so a plain comparison of text
    // prefixes would wrongly let it in.
    fs::create_directories(home.path() / ".quillvane" / "staff-sibling");
    // The two links run in opposite directions: this one leads out of the root and is refused, the
    // next leads in from outside and is accepted. What counts is where a path ends up.
    fs::create_directory_symlink(home.path() / "elsewhere", root / "escape");
    fs::create_directory_symlink(b, home.path() / "to-seat");

    // Answers come back with links resolved, so the expected paths start from the resolved root in
    // case the temporary folder is itself behind a link.
    const fs::path canon_root = fs::canonical(root);
    // Dots and a closing slash are resolved away, so agent-1/../agent-2 answers agent-2. A
    // relative path is refused even when it spells out a seat. The last row hides a zero byte
    // after a valid seat path; a C call would stop reading there and see only the seat.
    struct Case {
        std::string dir;
        std::optional<fs::path> want;
    } cases[] = {
        // Only a seat: not the staff root, not a folder inside a seat.
        {root.string(), std::nullopt},
        {root.string() + "/", std::nullopt},
        {(a / "memory").string(), std::nullopt},
        {a.string(), canon_root / "agent-1"},
        {(a / ".." / "agent-2").string(), canon_root / "agent-2"},
        {(a / "." / "").string(), canon_root / "agent-1"},
        // A link from outside into the root resolves into it.
        {(home.path() / "to-seat").string(), canon_root / "agent-2"},
        {(root / "agent-9").string(), std::nullopt},
        {(root / "escape").string(), std::nullopt},
        {(root / "..").string(), std::nullopt},
        {(home.path() / ".quillvane" / "staff-sibling").string(), std::nullopt},
        {home.path().string(), std::nullopt},
        {"", std::nullopt},
        {".quillvane/staff/agent-1", std::nullopt},
        {std::string(a.string()) + std::string(1, '\0') + "x", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(seat_root_dir(c.dir), c.want) << c.dir;
}

TEST_F(SeatRootDirTest, NothingWithoutHomeOrStaffRoot) {
    EXPECT_EQ(seat_root_dir(root.string()), std::nullopt);  // the root does not exist yet
    const auto a = seat("agent-1");
    // Takes HOME away while the seat stays on disk, so the empty answers below come from the
    // missing variable alone.
    ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(seat_root_dir(a.string()), std::nullopt);
    EXPECT_EQ(shared::staff_root(), std::nullopt);
    EXPECT_TRUE(shared::seat_folders().empty());
}

// The text /a/bc begins with /a/b, but its second component is bc and not b, so it lies outside. A
// folder counts as within itself, and a slash at the end of the outer path makes no difference.
TEST(SeatPathWithin, ComparesWholeComponents) {
    EXPECT_TRUE(shared::path_within("/a/b", "/a/b"));
    EXPECT_TRUE(shared::path_within("/a/b/c", "/a/b"));
    EXPECT_TRUE(shared::path_within("/a/b/c", "/a/b/"));
    EXPECT_FALSE(shared::path_within("/a/bc", "/a/b"));
    EXPECT_FALSE(shared::path_within("/a", "/a/b"));
}

TEST_F(SeatsTest, SeatFoldersAreFoldersHoldingARegularCharacterFile) {
    seat("agent-1");
    fs::create_directories(root / "no-character");
    write_file(root / "plain-file", "x");
    // The right name on the wrong kind of entry: a folder called character.md does not make a
    // seat.
    fs::create_directories(root / "character-is-dir" / "character.md");
    const auto outside = home.path() / "outside-seat";
    fs::create_directories(outside);
    write_file(outside / "character.md", "---\nname: X\n---\n");
    // A linked folder is listed when its target holds a character file, even outside the root.
    // Being listed is thus no proof that a seat may be changed: set_seat_name refuses such a link.
    fs::create_directory_symlink(outside, root / "linked");

    auto found = shared::seat_folders();
    // A directory is read in no fixed order, so the result is sorted before it is compared.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<fs::path>{root / "agent-1", root / "linked"}));
}

TEST(StripStaffFrontmatter, Table) {
    // Marker lines may have blanks around them. What follows the closing one is joined again with
    // plain newlines and without a final one, so an empty line and body give a newline and then
    // body. Text without a complete block comes back untouched, final newline included.
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"---\nname: A\n---\n\nbody\n", "\nbody"},
        {"---\nname: A\n---\nline 1\nline 2", "line 1\nline 2"},
        {"---\r\nname: A\r\n---\r\nline 1\r\nline 2\r\n", "line 1\nline 2"},
        {"  ---  \nname: A\n --- \nbody", "body"},
        {"---\nname: A\n", "---\nname: A\n"},      // no closing line
        {"---", "---"},                            // only the opening line
        {"text\n---\nname: A\n---\n", "text\n---\nname: A\n---\n"},
        {"", ""},
        {"---\n---\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(shared::strip_staff_frontmatter(c.in), c.want) << c.in;
}

TEST(PendingUpdateNames, Table) {
    // At least one digit and nothing but digits may stand between update and .md, in any number.
    // Case matters in both parts.
    struct Case {
        const char* name;
        bool want;
    } cases[] = {
        {"update001.md", true}, {"update1.md", true},   {"update123456.md", true}, {"update.md", false},
        {"updateA1.md", false}, {"Update1.md", false},  {"update1.txt", false},    {"update1.md.bak", false},
        {"update-1.md", false}, {"xupdate1.md", false}, {"update1.MD", false},
    };
    for (const auto& c : cases) EXPECT_EQ(shared::is_pending_update_name(c.name), c.want) << c.name;
}

TEST_F(SeatsTest, PendingUpdatesAreSortedByName) {
    const auto s = seat("agent-1");
    // Written out of order on purpose, with two names that must be left out. The order is that of
    // text, which agrees with the numbers here because they are padded to three digits.
    for (const char* n : {"update010.md", "update002.md", "update.md", "update3.txt", "update001.md"})
        write_file(s / n, "x");
    EXPECT_EQ(shared::pending_updates(s), (std::vector<std::string>{"update001.md", "update002.md", "update010.md"}));
}

TEST_F(SeatsTest, BirthTimeIsMillisecondsOrZero) {
    const auto s = seat("agent-1");
    EXPECT_EQ(shared::birth_ms(root / "missing"), 0);
    struct statx stx {};
    ASSERT_EQ(::statx(AT_FDCWD, s.c_str(), 0, STATX_BTIME, &stx), 0);
    const std::int64_t got = shared::birth_ms(s);
    // statx sets this bit only if the file system supplied a birth time; without it the time field
    // means nothing.
    if (!(stx.stx_mask & STATX_BTIME)) {
        EXPECT_EQ(got, 0);  // this file system keeps no birth time
    } else {
        // The nanoseconds are cut down, not rounded: 5 s and 1999999 ns give 5001.
        EXPECT_EQ(got, static_cast<std::int64_t>(stx.stx_btime.tv_sec) * 1000 + stx.stx_btime.tv_nsec / 1000000);
        const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        EXPECT_GT(got, 0);
        EXPECT_LE(got, now_ms);
    }
}

TEST(UpdateLevel, Table) {
    // Blanks around the number and a single plus sign are accepted. 4294967295 is the largest
    // value that 32 bits hold, so one more is refused and does not wrap round to 0.
    struct Case {
        const char* text;
        std::optional<std::uint32_t> want;
    } cases[] = {
        {"4", 4u},          {" 3 \n", 3u},       {"+4", 4u},      {"17", 17u},         {"0", 0u},
        {"4294967295", 4294967295u},              {"4294967296", std::nullopt},         {"+", std::nullopt},
        {"-1", std::nullopt}, {"-", std::nullopt}, {"abc", std::nullopt}, {"", std::nullopt}, {"4 4", std::nullopt},
        {"++4", std::nullopt}, {"0x4", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(seats::parse_update_level(c.text), c.want) << c.text;
}

TEST(SeatLines, SplitLikeTextLines) {
    // A newline ends a line and does not begin another, so a closing one adds no empty entry, and
    // two newlines alone give two empty lines. The views point into the text passed in, which is a
    // literal here and so outlives them.
    EXPECT_EQ(core::lines_of("a\nb\n"), (std::vector<std::string_view>{"a", "b"}));
    EXPECT_EQ(core::lines_of("a\r\nb"), (std::vector<std::string_view>{"a", "b"}));
    EXPECT_EQ(core::lines_of("\n\n"), (std::vector<std::string_view>{"", ""}));
    EXPECT_TRUE(core::lines_of("").empty());
}

}  // namespace
}  // namespace qv::test
