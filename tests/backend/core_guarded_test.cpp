// Reads and writes of files in folders the program does not own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/guarded.h"
#include "hostile_support.h"
#include "test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::Hostile;

// For writes where a missing folder must not be the cause of a refusal.
guarded::WriteOptions with_dirs() {
    guarded::WriteOptions o;
    o.make_dirs = true;
    return o;
}

// A project folder to work in and a file beside it that must stay untouched. The file sits one
// level above proj, so "../victim.sh" seen from proj reaches it.
struct Folders {
    // Declared first because proj and outside are built from its path, and members are initialised
    // in the order of their declaration.
    test::TempDir tmp{"qv-guarded"};
    fs::path proj = tmp.path() / "proj";
    fs::path outside = tmp.path() / "victim.sh";
    Folders() {
        fs::create_directories(proj);
        // The stream is a temporary, closed at the end of the statement, so the text is on disk
        // before a test reads it.
        std::ofstream(outside) << "# the user's start-up file\n";
    }
};

// Both ways of reading must refuse the same entries: by full path held to a folder, and by a name
// relative to a root. A huge regular file counts as hostile here, although the create test further
// down accepts it as present.
TEST(GuardedRead, RefusesEveryHostileEntryAtOnce) {
    for (Hostile h : test::all_hostile()) {
        SCOPED_TRACE(test::hostile_name(h));
        // A new pair of folders for each kind, so that one hostile entry does not stand in the way
        // of the next at the same name.
        Folders f;
        test::make_hostile(h, f.proj / "TODO.md", f.outside);
        const auto by_path = guarded::read(f.proj / "TODO.md", guarded::kBoardFileCap, f.proj);
        EXPECT_FALSE(by_path.ok());
        EXPECT_FALSE(by_path.reason.empty());
        const auto in_root = guarded::read_in(f.proj, "TODO.md", guarded::kBoardFileCap);
        EXPECT_FALSE(in_root.ok());
        EXPECT_FALSE(in_root.reason.empty());
    }
}

TEST(GuardedRead, TakesRegularFilesAndLinksThatStayInside) {
    Folders f;
    std::ofstream(f.proj / "Tasks.json") << "[]";
    fs::create_directories(f.proj / "docs");
    // The target is relative to docs, so it leads back to proj/Tasks.json and stays inside the
    // project.
    fs::create_symlink("../Tasks.json", f.proj / "docs" / "alias.json");

    // The folder given last is the one the resolved file must lie in; here the link passes that
    // test.
    auto r = guarded::read(f.proj / "docs" / "alias.json", 1024, f.proj);
    ASSERT_TRUE(r.ok()) << r.reason;
    EXPECT_EQ(r.bytes, "[]");
    // Held to the folder only when asked: the user's own file by its path.
    EXPECT_TRUE(guarded::read(f.outside, 1024).ok());
    // read_in follows no link below the root, even one that stays inside.
    auto in = guarded::read_in(f.proj, "docs/alias.json", 1024);
    EXPECT_FALSE(in.ok());
    // The reason names the last part of the path, not the whole path.
    EXPECT_EQ(in.reason, "alias.json is a link");

    // Here the folder is missing as well as the file, and that still counts as missing, the same
    // answer as for an absent file in an existing folder.
    const auto missing = guarded::read_in(f.proj, "nothing/here.md", 1024);
    EXPECT_TRUE(missing.missing());
    EXPECT_TRUE(guarded::read(f.proj / "none.json", 1024).missing());
}

TEST(GuardedRead, CapIsExact) {
    Folders f;
    std::ofstream(f.proj / "a") << std::string(100, 'x');
    // A file of 100 bytes fits a cap of 100 and is refused at 99, so the cap is the largest size
    // allowed.
    EXPECT_TRUE(guarded::read(f.proj / "a", 100).ok());
    const auto r = guarded::read(f.proj / "a", 99);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.reason, "a is larger than 99 bytes");
    // 16u << 20 is 16777216 bytes, told in whole MiB, while the 99 above is told in bytes.
    EXPECT_EQ(guarded::size_words(16u << 20), "16 MiB");
}

TEST(GuardedWrite, NeverWritesThroughALinkOrOutOfTheFolder) {
    struct Case {
        const char* name;
        fs::path relative;
        // Puts the trap in place before the calls under test. The dot-dot and absolute rows need
        // none, as their paths alone lead out of the folder.
        std::function<void(Folders&)> arrange;
    };
    const std::vector<Case> cases{
        {"file is a link out", ".quillvane/board-synthesis.log",
         [](Folders& f) {
             fs::create_directories(f.proj / ".quillvane");
             fs::create_symlink(f.outside, f.proj / ".quillvane" / "board-synthesis.log");
         }},
        {"folder on the way is a link out", ".codex/config.toml",
         [](Folders& f) { fs::create_directory_symlink(f.tmp.path(), f.proj / ".codex"); }},
        {"dot-dot", "../victim.sh", [](Folders&) {}},
        {"absolute", "/tmp/qv-guarded-absolute", [](Folders&) {}},
        {"named pipe", "Tasks.json", [](Folders& f) { ASSERT_EQ(::mkfifo((f.proj / "Tasks.json").c_str(), 0644), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folders f;
        c.arrange(f);
        const std::string before = test::slurp(f.outside);
        // With folders allowed to be made, the refusal has to come from the link, the pipe or the
        // path itself.
        const auto w = guarded::write_in(f.proj, c.relative, "hello\n", with_dirs());
        EXPECT_FALSE(w.ok);
        EXPECT_FALSE(w.reason.empty());
        const auto a = guarded::append_in(f.proj, c.relative, "hello\n", 0600, true);
        EXPECT_FALSE(a.ok);
        // Removal is held to the same rule: a link is refused too, not unlinked.
        const auto r = guarded::remove_in(f.proj, c.relative);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.reason.empty());
        EXPECT_EQ(test::slurp(f.outside), before);
        EXPECT_TRUE(fs::exists(f.outside));
    }
}

TEST(GuardedRemove, RemovesOnlyTheFolderOwnRegularFile) {
    Folders f;
    fs::create_directories(f.proj / ".codex");
    std::ofstream(f.proj / ".codex" / "config.toml") << "x = 1\n";
    // Removing succeeds when the file is gone afterwards, so a repeated call is no error.
    EXPECT_TRUE(guarded::remove_in(f.proj, ".codex/config.toml").ok);
    EXPECT_FALSE(fs::exists(f.proj / ".codex" / "config.toml"));
    // Gone already, or a folder on the way missing: nothing to do.
    EXPECT_TRUE(guarded::remove_in(f.proj, ".codex/config.toml").ok);
    EXPECT_TRUE(guarded::remove_in(f.proj, "nothing/here.toml").ok);
    // A pipe or a folder of that name stays.
    ASSERT_EQ(::mkfifo((f.proj / "pipe").c_str(), 0644), 0);
    // A refusal, unlike a missing name: something is there and it must be left alone.
    EXPECT_EQ(guarded::remove_in(f.proj, "pipe").reason, "pipe is not a regular file");
    EXPECT_TRUE(fs::exists(f.proj / "pipe"));
}

TEST(GuardedWrite, ReplacesKeepsModeMakesFoldersAndCleansUp) {
    Folders f;
    auto w = guarded::write_in(f.proj, ".quillvane/x/Tasks.json", "[1]", with_dirs());
    ASSERT_TRUE(w.ok) << w.reason;
    EXPECT_EQ(test::slurp(f.proj / ".quillvane/x/Tasks.json"), "[1]");
    ::chmod((f.proj / ".quillvane/x/Tasks.json").c_str(), 0640);
    // No make_dirs this time: the first write already made both folders. The mode set by hand in
    // between must survive the replacement.
    ASSERT_TRUE(guarded::write_in(f.proj, ".quillvane/x/Tasks.json", "[2]").ok);
    struct stat st {};
    ASSERT_EQ(::stat((f.proj / ".quillvane/x/Tasks.json").c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(test::slurp(f.proj / ".quillvane/x/Tasks.json"), "[2]");

    // Without make_dirs a missing folder is refused.
    EXPECT_FALSE(guarded::write_in(f.proj, "missing/Tasks.json", "[]").ok);

    // The first append makes the file, the second adds to its end.
    ASSERT_TRUE(guarded::append_in(f.proj, "log", "a").ok);
    ASSERT_TRUE(guarded::append_in(f.proj, "log", "b").ok);
    EXPECT_EQ(test::slurp(f.proj / "log"), "ab");

    // A leftover temporary is known by its name: a dot, the file's name, ".qv-" and six
    // characters. AbC123 fits and is removed; toolong1 has eight characters and stays.
    std::ofstream(f.proj / ".Tasks.json.qv-AbC123") << "half";
    std::ofstream(f.proj / ".Tasks.json.qv-toolong1") << "not ours";
    EXPECT_EQ(guarded::remove_stale_in(f.proj, "Tasks.json"), 1);
    EXPECT_TRUE(fs::exists(f.proj / ".Tasks.json.qv-toolong1"));
}

TEST(GuardedCreate, MakesAMissingFileAndLeavesWhateverIsThere) {
    Folders f;
    auto made = guarded::create_in(f.proj, "Tasks.json", "[]");
    ASSERT_TRUE(made.ok) << made.reason;
    EXPECT_EQ(test::slurp(f.proj / "Tasks.json"), "[]");
    // An existing file is found, not replaced.
    std::ofstream(f.proj / "Tasks.json", std::ios::trunc) << "[7]";
    // Finding a file counts as success. Its content was changed to [7] first, so an overwrite with
    // [] would show.
    EXPECT_TRUE(guarded::create_in(f.proj, "Tasks.json", "[]").ok);
    EXPECT_EQ(test::slurp(f.proj / "Tasks.json"), "[7]");
    // No temporary is left beside it.
    int entries = 0;
    // The comparison adds 1 for each name other than Tasks.json, so zero means nothing was left
    // over.
    for (const auto& e : fs::directory_iterator(f.proj)) entries += e.path().filename() != "Tasks.json";
    EXPECT_EQ(entries, 0);

    for (Hostile h : test::all_hostile()) {
        SCOPED_TRACE(test::hostile_name(h));
        Folders g;
        test::make_hostile(h, g.proj / "Tasks.json", g.outside);
        // Taken after the hostile entry is made, so that the later comparison shows what create_in
        // did and not what the set-up did.
        const std::string before = test::slurp(g.outside);
        const auto r = guarded::create_in(g.proj, "Tasks.json", "[]");
        // A huge regular file is a file that is there; everything else is refused.
        if (h == Hostile::huge_file) {
            EXPECT_TRUE(r.ok);
        } else {
            EXPECT_FALSE(r.ok);
            EXPECT_FALSE(r.reason.empty());
        }
        EXPECT_EQ(test::slurp(g.outside), before);
    }
}

}  // namespace
}  // namespace qv
