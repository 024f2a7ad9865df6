// The OpenClaw and staff-seat sources with their caches.
#include <gtest/gtest.h>

#include <atomic>

#include "child_support.h"
#include "roster/scan.h"
#include "roster/sources.h"
#include "shared/seat_layout.h"
#include "test_support.h"

namespace qv::roster {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;
using test::TempHome;
using test::write_file;
using test::write_script;

// A fake `openclaw` on a PATH of its own and a clock the test moves.
struct OpenClawFixture : ::testing::Test {
    TempHome home;
    fs::path bin = home.path() / "bin";
    // Each run of the fake program appends one line here, holding its arguments and the PATH it
    // saw, so tests can count runs and check how the program was launched.
    fs::path runs_file = home.path() / "runs";
    // Starts 1000 hours past the clock's epoch and moves only when a test adds to it, so cache age
    // never depends on how long the test takes.
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1000h;
    std::unique_ptr<OpenClawSource> source;

    // Installs the fake program. It logs the run first, then executes `extra`, drains stdin and
    // prints `output`; a run that hangs in `extra` is therefore still counted. `output` sits
    // inside single quotes in the script, so it must not contain one itself. The full path to cat
    // is needed because the PATH from make() holds no system folders.
    void fake(const std::string& output, const std::string& extra = "") {
        std::error_code ec;
        fs::remove(bin / "openclaw", ec);
        write_script(bin / "openclaw",
                     "printf '%s|%s\\n' \"$*\" \"$PATH\" >> '" + runs_file.string() + "'\n" + extra +
                         "/bin/cat > /dev/null\nprintf '%s' '" + output + "'");
    }
    void make(std::chrono::milliseconds limit = 10s) {
        OpenClawSource::Options o;
        // Captures the fixture rather than a copy of the time, so a later `now += 10s` reaches a
        // source that is already built.
        o.now = [this] { return now; };
        o.launch_path = [this](std::string_view h) {
            EXPECT_EQ(h, "openclaw");
            // The first entry does not exist, so the program has to be found in the second one.
            // The whole string must also arrive as the child's PATH, which the run log confirms.
            return "/nonexistent-node:" + bin.string();
        };
        o.time_limit = limit;
        source = std::make_unique<OpenClawSource>(o);
    }
    // Uses a fresh Collection on each call, so items from an earlier scan cannot hide an empty
    // result.
    std::vector<core::Capability> collect() {
        Collection out;
        source->collect(out);
        return out.items;
    }
    std::size_t run_count() {
        std::string s = read_file(runs_file);
        return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
    }
};

TEST_F(OpenClawFixture, RunsTheListCommandAtMostOncePer30Seconds) {
    fake(R"([{"id":"a","identityName":"Alpha","model":"gpt-x","agentDir":"/x/a"}])");
    make();
    auto first = collect();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(read_file(runs_file), "agents list --json|/nonexistent-node:" + bin.string() + "\n");
    // 10 s after the first run the stored list still answers. The next step makes it 31 s, past
    // the 30 s limit, and the count goes to 2.
    now += 10s;
    EXPECT_EQ(collect(), first);
    EXPECT_EQ(run_count(), 1u);
    now += 21s;
    EXPECT_EQ(collect(), first);
    EXPECT_EQ(run_count(), 2u);
}

TEST_F(OpenClawFixture, ItemsFromTheListAndFailedRunsLeaveTheCache) {
    fake(R"([{"id":"a","identityName":"Alpha","model":"gpt-x","agentDir":"/x/a"},)"
         R"({"id":"b","identityName":"","model":""},{"id":"c"},{"id":"a","identityName":"again"}])");
    make();
    const auto items = collect();
    // Four entries give three items: the second "a" is dropped and the first keeps its name.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], [] {
        auto c = core::capability("openclaw", "agent", "Alpha", "gpt-x", "", "/x/a", "openclaw");
        c.handle = "a";
        return c;
    }());
    // An empty identityName falls back to the id. An empty model gives an empty description, while
    // a missing model, as in "c", gives the default text.
    EXPECT_EQ(items[1].name, "b");
    EXPECT_EQ(items[1].description, "");
    EXPECT_EQ(items[1].path, "");
    EXPECT_EQ(items[2].description, "openclaw agent");

    // Stale: the refresh prints no array, so this scan has no agents and the
    // old list stays unused; the next scan asks again.
    now += 31s;
    fake("{\"not\":\"an array\"}");
    EXPECT_TRUE(collect().empty());
    EXPECT_TRUE(collect().empty());
    // One good run plus two failed ones. The clock did not move between the failed scans, so a
    // failure is not held for 30 seconds the way a good list is.
    EXPECT_EQ(run_count(), 3u);
}

TEST_F(OpenClawFixture, NotInstalledRunsNothing) {
    make();
    EXPECT_TRUE(collect().empty());
    EXPECT_EQ(run_count(), 0u);
    fs::create_directories(bin / "openclaw");  // a folder is not a program
    EXPECT_TRUE(collect().empty());
}

TEST_F(OpenClawFixture, AHangingCommandIsStoppedAtItsTimeLimit) {
    // The sleep far outlasts the 300 ms limit, so the scan comes back empty although the script
    // would have printed a valid list in the end.
    fake("[{\"id\":\"late\"}]", "/bin/sleep 60\n");
    make(300ms);
    EXPECT_TRUE(collect().empty());
    EXPECT_EQ(run_count(), 1u);
}

TEST_F(OpenClawFixture, AgentsWithoutAFolderStayApartInTheMerge) {
    fake(R"([{"id":"a"},{"id":"b"}])");
    make();
    // Neither agent has an agentDir, so both paths are empty; the merge must not take two equal
    // empty paths for one item. The staff source is left out with a null pointer.
    const auto items = scan_all("", Sources{source.get(), nullptr});
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].handle, "a");
    EXPECT_EQ(items[1].handle, "b");
    EXPECT_EQ(items[0].harness, "openclaw");
}

// --- Staff seats ---------------------------------------------------------------

struct StaffFixture : ::testing::Test {
    TempHome home;
    fs::path root = home.path() / ".quillvane/staff";
    StaffSource source;

    fs::path seat(const std::string& name, const std::string& character) {
        write_file(root / name / "character.md", character);
        return root / name;
    }
    std::vector<core::Capability> collect() {
        Collection out;
        source.collect(out);
        return out.items;
    }
    // Pushes the file time 2 s ahead, so a rewrite shows up even where two writes fall within one
    // tick of the file system's clock.
    static void touch_later(const fs::path& f) {
        fs::last_write_time(f, fs::last_write_time(f) + 2s);
    }
};

TEST_F(StaffFixture, SeatItemWithPendingUpdatesAndScope) {
    // The scope starts with ~ and must come out under the home folder; the blank lines after the
    // body must not pile up before the pending-updates note.
    const auto s = seat("agent-1", "---\nname: Unnamed\ndescription: new\nface: \xf0\x9f\xa6\x8a\nscope: ~/work\n---\nPersona\n\n");
    for (const char* f : {"update010.md", "update002.md", "update.md", "updateX1.md", "Update3.md", "update4.txt"})
        write_file(s / f, "x");
    seat("agent-2", "---\nname: Bo\nscope: ~/.quillvane/staff/agent-2/\n---\n");
    seat("agent-3", "---\nname: Cy\nscope: ~\n---\n");
    seat("agent-4", "---\nname: Di\nscope: /srv/x\n---\n");
    seat("broken", "no front matter");
    fs::create_directories(root / "not-a-seat");

    const auto items = collect();
    // Of six folders, "broken" has no front matter and "not-a-seat" has no character.md, so four
    // remain.
    ASSERT_EQ(items.size(), 4u);
    const auto& a = items[0];
    EXPECT_EQ(a.harness, "");
    EXPECT_EQ(a.type, "agent");
    EXPECT_EQ(a.name, "Unnamed");
    EXPECT_EQ(a.description, "new");
    EXPECT_EQ(a.author, "Staff");
    EXPECT_EQ(a.path, (s / "character.md").string());
    EXPECT_EQ(a.source_format, "markdown");
    EXPECT_EQ(a.dir, s.string());
    EXPECT_FALSE(a.born);
    EXPECT_FALSE(a.avatar);
    EXPECT_EQ(a.face, "\xf0\x9f\xa6\x8a");
    EXPECT_EQ(a.scope, (home.path() / "work").string());
    // Only lower-case "update", digits and ".md" count as pending, which leaves two of the six
    // files, sorted by name and not in the order written.
    EXPECT_EQ(a.character_body, "Persona\n\nPending updates: update002.md, update010.md \u2014 process per "
                                "mechanics.md's Updates section before anything else this session.");
    EXPECT_GE(a.created_ms, 0);
    EXPECT_TRUE(items[1].born);
    EXPECT_EQ(items[1].scope, "");  // names the seat itself
    EXPECT_EQ(items[2].scope, home.path().string() + "/");
    EXPECT_EQ(items[3].scope, "/srv/x");
    EXPECT_EQ(items[3].character_body, "");
}

TEST_F(StaffFixture, RebuildsOnlyWhenTheFingerprintMoves) {
    const auto s = seat("agent-1", "---\nname: Ada\n---\nbody\n");
    EXPECT_EQ(collect().size(), 1u);
    EXPECT_EQ(collect().size(), 1u);
    // The second scan reused the first one's items.
    EXPECT_EQ(source.rebuilds(), 1);
    const auto fp = staff_fingerprint();
    EXPECT_NE(fp, 0u);

    // A new pending update changes neither watched time: seen at the next rebuild.
    write_file(s / "update001.md", "x");
    EXPECT_EQ(collect()[0].character_body, "body");
    EXPECT_EQ(source.rebuilds(), 1);

    write_file(s / "character.md", "---\nname: Ada Lovelace\n---\nbody\n");
    touch_later(s / "character.md");
    auto items = collect();
    EXPECT_EQ(source.rebuilds(), 2);
    EXPECT_EQ(items[0].name, "Ada Lovelace");
    // The update written earlier appears now, because this rebuild reads the seat folder again.
    EXPECT_NE(items[0].character_body.find("update001.md"), std::string::npos);

    write_file(s / "avatar.png", "png");
    EXPECT_TRUE(collect()[0].avatar);
    EXPECT_EQ(source.rebuilds(), 3);

    source.clear();
    collect();
    EXPECT_EQ(source.rebuilds(), 4);
    // Bumping the generation forces a rebuild though no file changed.
    shared::bump_staff_generation();
    collect();
    EXPECT_EQ(source.rebuilds(), 5);

    seat("agent-2", "---\nname: Bo\n---\n");
    EXPECT_EQ(collect().size(), 2u);
    EXPECT_NE(staff_fingerprint(), fp);
}

TEST_F(StaffFixture, ASeatReachedTwiceIsListedOnce) {
    seat("agent-1", "---\nname: Ada\n---\n");
    fs::create_directories(root);
    // The link gives one seat folder two names under the root, and it must still yield one item.
    fs::create_symlink(root / "agent-1", root / "alias");
    EXPECT_EQ(collect().size(), 1u);
}

// A leading ~ becomes the home folder with exactly one slash after it, so "~w" and "~/w" both give
// "/h/w". A result naming the seat itself becomes empty even when spelled differently: "~/s/seat"
// expands to "/h/s/seat", which equals the seat. Relative text passes through unchanged.
TEST(StaffScope, Expansion) {
    struct Case {
        const char* scope;
        const char* expected;
    } cases[] = {
        {"", ""},
        {"~/w", "/h/w"},
        {"~w", "/h/w"},
        {"~", "/h/"},
        {"/abs/dir", "/abs/dir"},
        {"rel", "rel"},
        {"~/s/seat", ""},
        {"/h/s/seat/", ""},
        {"/h/s/./seat", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(expand_scope(c.scope, "/h", "/h/s/seat"), c.expected) << c.scope;
}

}  // namespace
}  // namespace qv::roster
