// The catalogue's door on the recording shell, its guards, and the opener.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_support.h"
#include "core/door.h"
#include "platform/shell.h"
#include "core/url_host.h"
#include "roster/door.h"
#include "roster/marketplace_hosts.h"
#include "roster/open.h"
#include "roster/scan.h"
#include "roster/sources.h"
#include "test_support.h"

namespace qv::roster {
namespace {

namespace fs = std::filesystem;
using test::main_caller;
using test::read_file;
using test::ScopedEnv;
using test::TempHome;
using test::wait_until;
using test::write_file;

TEST(MarketplaceGuard, HostTable) {
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://github.com/anthropics/claude-plugins-official", true},
        {"https://developers.openai.com/codex", true},
        {"https://claude-plugins.dev", true},
        {"https://skills.sh/", true},
        {"https://mcp.so", true},
        {"https://glama.ai/mcp/servers", true},
        {"https://smithery.ai?q=1", true},
        {"https://user:pw@github.com/x", true},      // user information before an allowed host
        {"https://github.com:8443/x", true},         // a port after it
        {"https://evil.example@github.com/", true},  // the host is what follows the last "@"
        {"http://github.com/", false},
        {"HTTPS://github.com/", false},
        {"https://GitHub.com/", false},
        {"https://www.github.com/", false},
        {"https://github.com./", false},
        {"https://github.com.evil.example/", false},
        {"https://github.com@evil.example/", false},  // the allowed host only as user information
        {"https://evil.example#@github.com/", false},
        {"https://evil.example?@github.com/", false},
        {"https://evil.example\\@github.com/", false},
        {"https://evil.example/@github.com/", false},
        {"https://git hub.com/", false},
        {"https://github.com/\n", false},
        {"https://github.com/a\tb", false},
        {"https://github.com/\x7f", false},
        {"https://github.com/\xc2\x85", false},  // NEXT LINE
        {"https://github.com/\xe2\x80\xa8", false},
        {"https://github.com/\xff", false},
        {"https://", false},
        {"https://@", false},
        {"https://:443", false},
        {" https://github.com/", false},
        {"", false},
        {"javascript:alert(1)//https://github.com", false},
    };
    for (const auto& c : cases) EXPECT_EQ(marketplace_url_allowed(c.url), c.allowed) << c.url;
    // The allowed hosts are exactly these seven.
    EXPECT_EQ(marketplace_hosts().size(), 7u);
    // Each listed host has to pass its own guard. An entry written as "mcp.so:443" would fail
    // here, because the port is dropped before the comparison.
    for (auto host : marketplace_hosts()) EXPECT_TRUE(marketplace_url_allowed("https://" + std::string(host) + "/"));
}

// Three parents up from tests/backend/roster_door_test.cpp is the repository root. Moving this
// file to another depth changes the count, and a relative __FILE__ makes the path depend on the
// working directory.
const fs::path kRepo = fs::path(__FILE__).parent_path().parent_path().parent_path();

TEST(MarketplaceGuard, EmbeddedHostsAreTheListThePageBundles) {
    // The build embeds src/roster/marketplace_hosts.json; the page imports the
    // same file. Read it here as the page does and compare, in order.
    const auto list = nlohmann::json::parse(read_file(kRepo / "src" / "roster" / "marketplace_hosts.json"));
    // Iterating over a JSON object would quietly visit its values, so the shape is settled before
    // the loop.
    ASSERT_TRUE(list.is_array());
    std::vector<std::string> from_file;
    // at() and get() throw on an entry without a text "host", so a malformed entry fails the test
    // instead of being skipped.
    for (const auto& entry : list) from_file.push_back(entry.at("host").get<std::string>());
    const std::vector<std::string> embedded(marketplace_hosts().begin(), marketplace_hosts().end());
    // Comparing vectors checks order and duplicates as well as membership.
    EXPECT_EQ(embedded, from_file);
}

// Two readers in two languages share one table, so a change to the host rule has to reach both
// readers and the table together.
TEST(MarketplaceGuard, HostReadingAgreesWithThePage) {
    // The page's marketplaceHost (ui/roster/marketplace.js) is tested against
    // this same table: [url, host or null].
    const auto cases = nlohmann::json::parse(read_file(kRepo / "tests" / "backend" / "marketplace_url_hosts.json"));
    ASSERT_TRUE(cases.is_array());
    // With an empty table the loop below would pass without checking anything.
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        const auto url = c.at(0).get<std::string>();
        const auto host = url_host::host_of(url, "https://");
        if (c.at(1).is_null()) {
            EXPECT_EQ(host, std::nullopt) << url;
        } else {
            // An empty optional equals no string, so a URL that gives no host at all fails here
            // too.
            EXPECT_EQ(host, c.at(1).get<std::string>()) << url;
        }
    }
}

TEST(UrlHost, OtherSchemePrefixes) {
    EXPECT_EQ(url_host::host_of("http://a.example:80/x", "http://"), "a.example");
    EXPECT_EQ(url_host::host_of("https://a.example", "http://"), std::nullopt);
}

// A root needs both a known harness name and an existing folder. The folder .openclaw exists but
// its name is not accepted, while "gemini" is accepted elsewhere but has no folder here.
TEST(HarnessRoot, OnlyTheThreeConfigurationFoldersThatExist) {
    TempHome home;
    fs::create_directories(home.path() / ".claude");
    fs::create_directories(home.path() / ".openclaw");
    // A plain file where the folder should be: the name exists on disk, yet it must not count as a
    // root.
    write_file(home.path() / ".codex", "a file");
    EXPECT_EQ(harness_root("claude"), home.path() / ".claude");
    EXPECT_EQ(harness_root("codex"), std::nullopt);
    EXPECT_EQ(harness_root("gemini"), std::nullopt);
    EXPECT_EQ(harness_root("openclaw"), std::nullopt);
    EXPECT_EQ(harness_root(""), std::nullopt);
    // The .claude folder is still on disk, so only the absence of HOME can change the answer
    // below.
    ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(harness_root("claude"), std::nullopt);
}

// A path is admitted when it resolves to a scanned item's file or to the pack folder that holds
// one. What comes back is the resolved path, not the text that was asked for, so the opener acts
// on the file that was checked.
TEST(KnownSource, ItemsTheirLinksAndTheirPacksOnly) {
    TempHome home;
    const fs::path h = home.path();
    write_file(h / ".claude/skills/group/one/SKILL.md", "---\nname: one\n---\n");
    write_file(h / ".claude/skills/group/notes.txt", "x");
    write_file(h / "elsewhere.txt", "x");
    // The link lies outside every scanned folder. It is admitted because of where it leads, not
    // where it is.
    fs::create_symlink(h / ".claude/skills/group/one/SKILL.md", h / "link.md");
    StaffSource staff;
    const auto items = scan_all("", Sources{nullptr, &staff});
    const std::string skill_md = (h / ".claude/skills/group/one/SKILL.md").string();
    // The temporary folder may itself be reached through a link, so the expected value is resolved
    // the same way.
    const std::string real = fs::canonical(skill_md).string();
    EXPECT_EQ(known_source(skill_md, items), real);
    EXPECT_EQ(known_source((h / "link.md").string(), items), real);
    EXPECT_EQ(known_source((h / ".claude/skills/group").string(), items),
              fs::canonical(h / ".claude/skills/group").string());
    // Lying inside an admitted pack is not enough: the pack folder may be opened, but a file in it
    // that is no item may not.
    EXPECT_EQ(known_source((h / ".claude/skills/group/notes.txt").string(), items), std::nullopt);
    EXPECT_EQ(known_source((h / "elsewhere.txt").string(), items), std::nullopt);
    // This folder contains the pack, but it is neither an item nor a pack root.
    EXPECT_EQ(known_source((h / ".claude/skills").string(), items), std::nullopt);
    EXPECT_EQ(known_source("", items), std::nullopt);
}

// The door on the recording shell, with a scan that the test can hold.
struct DoorFixture : ::testing::Test {
    TempHome home;
    platform::FakeShell shell;
    // The registrar is built on the shell, so it has to be declared after it.
    core::Registrar registrar{shell};
    StaffSource staff;

    std::mutex mu;
    std::condition_variable cv;
    // While true, a scan stops just after it has been counted, which lets a test send more
    // requests with a scan known to be in progress.
    bool hold = false;
    // Scans begun, counted before the wait, so a held scan is already included.
    int scans = 0;
    int running = 0;
    // The highest number of scans that were inside the callback's counted section at one time.
    int max_running = 0;
    std::string scan_fails;  // not empty: the scan throws this
    // Copied into the options when the door is attached, so a replacement has to be set before
    // that.
    std::function<std::optional<std::thread>(std::function<void()>)> start_thread;

    // Kept out of the constructor so that a test can lay out files and set the fields first.
    void attach_door() {
        DoorOptions o;
        o.scan = [this](std::string_view folder) {
            {
                // The lock covers the bookkeeping only. The inner block ends before scan_all, so
                // real scans can overlap.
                std::unique_lock lock(mu);
                ++scans;
                max_running = std::max(max_running, ++running);
                // The predicate covers both a spurious wake-up and a hold that was never set, in
                // which case the scan goes straight on.
                cv.wait(lock, [this] { return !hold; });
                --running;
                // Thrown after the count has gone down, and the lock is released as the exception
                // leaves the block.
                if (!scan_fails.empty()) throw std::runtime_error(scan_fails);
            }
            return scan_all(folder, Sources{nullptr, &staff});
        };
        o.start_thread = start_thread;
        attach(registrar, std::move(o));
    }
    void fire(std::string_view event, const std::string& payload) {
        // A fatal assertion in a helper ends only the helper, so the test that called it goes on
        // and is still marked failed.
        ASSERT_TRUE(shell.fire_page_event(main_caller(), event, payload));
    }
    std::vector<platform::FakeShell::Emitted> results() { return shell.emitted_named("skills-list-result"); }
    std::vector<std::string> opened_now() { return shell.opened(); }
    void release() {
        {
            // Changing hold under the lock means a scan cannot test the predicate, miss the change
            // and then sleep through the notification.
            std::lock_guard lock(mu);
            hold = false;
        }
        // Several scans may be held at once, and one notification could wake just one of them.
        cv.notify_all();
    }
    int scans_now() {
        std::lock_guard lock(mu);
        return scans;
    }
};

TEST_F(DoorFixture, RegistersTheFourListenersInOrder) {
    attach_door();
    const std::vector<std::string> expected = {"skills-list", "open-capability-source", "open-harness-root",
                                               "open-marketplace"};
    EXPECT_EQ(registrar.events(), expected);
    EXPECT_EQ(shell.listener_order(), expected);
    // The names are taken by the first attach, so a second one on the same registrar must throw
    // instead of adding listeners.
    EXPECT_THROW(attach(registrar), core::DuplicateName);
}

TEST_F(DoorFixture, SkillsListAnswersWithTheFolderAsRequested) {
    write_file(home.path() / ".claude/skills/s/SKILL.md", "---\nname: s\ndescription: d\n---\n");
    attach_door();
    fire("skills-list", "{}");
    // The answer comes from the scan's own thread, so it has to be waited for.
    ASSERT_TRUE(wait_until([&] { return results().size() == 1; }));
    const auto first = results()[0].payload;
    // The text is compared whole, which fixes the key order and shows that unset optional keys are
    // left out.
    EXPECT_EQ(first, R"({"folder":"","skills":[{"harness":"claude","type":"skill","name":"s","description":"d",)"
                     R"("author":"","path":")" +
                         (home.path() / ".claude/skills/s/SKILL.md").string() +
                         R"(","source_format":"markdown","pack":"","born":false,"created_ms":0,"avatar":false}]})");
    // An invalid request scans the empty folder all the same.
    for (const char* bad : {"[1]", "{\"folder\":3}", "{\"folder\":\"a\",\"folder\":\"b\"}", "{} x", "null"}) {
        // Emptying the record first makes a size of one mean the new answer and not the previous
        // one.
        shell.take_emitted();
        fire("skills-list", bad);
        ASSERT_TRUE(wait_until([&] { return results().size() == 1; })) << bad;
        EXPECT_EQ(results()[0].payload, first) << bad;
    }
    shell.take_emitted();
    // The trailing slash must come back as it was sent. The folder does not exist, so only the
    // skill from the home folder is listed.
    const std::string missing = (home.path() / "missing/").string();
    fire("skills-list", nlohmann::json{{"folder", missing}}.dump());
    ASSERT_TRUE(wait_until([&] { return results().size() == 1; }));
    const auto payload = nlohmann::json::parse(results()[0].payload);
    EXPECT_EQ(payload["folder"], missing);
    EXPECT_EQ(payload["skills"].size(), 1u);
}

TEST_F(DoorFixture, ARequestForAFolderBeingScannedJoinsThatScan) {
    write_file(home.path() / ".claude/skills/s/SKILL.md", "---\nname: s\n---\n");
    attach_door();
    // Set before the first request, so that its scan cannot finish early.
    hold = true;
    fire("skills-list", R"({"folder":"/a"})");
    // From here the scan of "/a" is surely in progress, so the requests below meet it and do not
    // start their own.
    ASSERT_TRUE(wait_until([&] { return scans_now() == 1; }));
    // The listener returned while the scan waits: the bridge thread is free.
    fire("skills-list", R"({"folder":"/a"})");
    // This request joins the scan too, but the path is no scanned item, so nothing is opened for
    // it.
    fire("open-capability-source", R"({"path":"/etc/passwd","folder":"/a"})");
    fire("open-capability-source",
         nlohmann::json{{"path", (home.path() / ".claude/skills/s/SKILL.md").string()}, {"folder", "/a"}}.dump());
    fire("skills-list", R"({"folder":"/b"})");
    ASSERT_TRUE(wait_until([&] { return scans_now() == 2; }));
    release();
    // Three list requests give two answers, because the two for "/a" share one. Of the two open
    // requests only the skill's goes through.
    ASSERT_TRUE(wait_until([&] { return results().size() == 2 && opened_now().size() == 1; }));
    EXPECT_EQ(scans_now(), 2);
    std::vector<std::string> folders;
    for (const auto& e : results()) folders.push_back(nlohmann::json::parse(e.payload)["folder"]);
    // The two scans run side by side and may finish in either order.
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(opened_now(), std::vector<std::string>{fs::canonical(home.path() / ".claude/skills/s/SKILL.md").string()});

    // Once it has ended, the next request scans again.
    fire("skills-list", R"({"folder":"/a"})");
    // The record was not emptied, so this is the two earlier answers plus one.
    ASSERT_TRUE(wait_until([&] { return results().size() == 3; }));
    EXPECT_EQ(scans_now(), 3);
}

TEST_F(DoorFixture, ManyFoldersAtOnceQueueBehindFourScans) {
    attach_door();
    hold = true;
    // Seven different folders against a limit of four leaves three waiting.
    for (int i = 0; i < 7; ++i) fire("skills-list", nlohmann::json{{"folder", "/f" + std::to_string(i)}}.dump());
    fire("skills-list", R"({"folder":"/f6"})");  // joins the queued scan
    ASSERT_TRUE(wait_until([&] { return scans_now() == 4; }));
    release();
    // Eight requests for seven folders give seven answers.
    ASSERT_TRUE(wait_until([&] { return results().size() == 7; }));
    EXPECT_EQ(scans_now(), 7);
    std::lock_guard lock(mu);
    // Exactly four: a lower figure would mean scans run one after another, a higher one that the
    // limit was passed.
    EXPECT_EQ(max_running, 4);
}

TEST_F(DoorFixture, OpenersPassOnlyWhatTheirGuardsAdmit) {
    fs::create_directories(home.path() / ".claude");
    attach_door();
    fire("open-harness-root", R"({"harness":"openclaw"})");
    fire("open-harness-root", R"({"harness":"gemini"})");
    fire("open-harness-root", R"({"harness":["claude"]})");
    fire("open-harness-root", R"({"harness":"claude"})");
    // The host ends at "#", which makes it "evil.example".
    fire("open-marketplace", R"({"url":"https://evil.example#@github.com/"})");
    // A repeated key refuses the whole payload, even though its first value would be allowed.
    fire("open-marketplace", R"({"url":"https://github.com/x","url":"https://evil.example"})");
    fire("open-marketplace", R"({"link":"https://github.com/x"})");
    fire("open-marketplace", R"({"url":"https://mcp.so"})");
    fire("open-capability-source", R"({"folder":""})");
    // The harness and marketplace openers decide on the bridge thread.
    EXPECT_EQ(opened_now(), (std::vector<std::string>{(home.path() / ".claude").string(), "https://mcp.so"}));
    EXPECT_EQ(scans_now(), 0);  // the source request without a path was dropped
}

TEST_F(DoorFixture, AScanThatCannotRunAnswersWhyAndNotAnEmptyRoster) {
    write_file(home.path() / ".claude/skills/s/SKILL.md", "---\nname: s\n---\n");
    struct Case {
        const char* name;
        bool thread;             // a thread for the scan is given
        const char* scan_fails;  // what the scan throws; "" for nothing
        const char* error;       // the answer's "error"
        int scans;               // scans that ran
    } cases[] = {
        {"the scan throws", true, "out of memory", "the roster could not be scanned: out of memory", 1},
        {"no thread", false, "", "the roster could not be scanned: no thread for the scan", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own shell and registrar, because listener names can be registered once
        // per registrar and the answers are counted from zero.
        platform::FakeShell fresh;
        core::Registrar r{fresh};
        {
            std::lock_guard lock(mu);
            scans = 0;
            scan_fails = c.scan_fails;
        }
        if (c.thread)
            start_thread = nullptr;
        else
            start_thread = [](std::function<void()>) { return std::optional<std::thread>(); };
        DoorOptions o;
        o.scan = [this](std::string_view folder) {
            {
                std::lock_guard lock(mu);
                ++scans;
                // The text thrown here ends up in the answer after "the roster could not be
                // scanned: ".
                if (!scan_fails.empty()) throw std::runtime_error(scan_fails);
            }
            return scan_all(folder, Sources{nullptr, &staff});
        };
        o.start_thread = start_thread;
        attach(r, std::move(o));
        ASSERT_TRUE(fresh.fire_page_event(main_caller(), "skills-list", R"({"folder":"/a"})"));
        ASSERT_TRUE(wait_until([&] { return fresh.emitted_named("skills-list-result").size() == 1; }));
        const auto answer = nlohmann::json::parse(fresh.emitted_named("skills-list-result")[0].payload);
        // Comparing the whole object also proves that no "skills" key is sent, so a failure cannot
        // pass for an empty roster.
        EXPECT_EQ(answer, (nlohmann::json{{"folder", "/a"}, {"error", c.error}}));
        // Asked again, the folder is scanned again (it is not left waiting)
        // and answered the same way.
        ASSERT_TRUE(fresh.fire_page_event(main_caller(), "skills-list", R"({"folder":"/a"})"));
        ASSERT_TRUE(wait_until([&] { return fresh.emitted_named("skills-list-result").size() == 2; }));
        EXPECT_EQ(fresh.emitted_named("skills-list-result")[1].payload,
                  fresh.emitted_named("skills-list-result")[0].payload);
        // Two requests were made: a throwing scan was entered twice, and without a thread the
        // callback was not entered at all.
        EXPECT_EQ(scans_now(), 2 * c.scans);
    }
}

}  // namespace
}  // namespace qv::roster
