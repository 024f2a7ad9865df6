// The catalogue scan over fixture trees in a temporary HOME.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "child_support.h"
#include "hostile_support.h"
#include "roster/scan.h"
#include "roster/sources.h"
#include "test_support.h"

namespace qv::roster {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempHome;
using test::write_file;

// The extra text goes inside the front matter, so each line in it needs its own newline. Without
// one, the closing "---" would run on from the last value.
void skill(const fs::path& dir, const std::string& name, const std::string& extra = "") {
    write_file(dir / "SKILL.md", "---\nname: " + name + "\ndescription: " + name + " does things\n" + extra + "---\nbody\n");
}

// Gives the first match in the scan's order, or null. The pointer leads into the vector passed in,
// so that vector has to be kept in a variable and left unchanged while the pointer is used.
const core::Capability* find(const std::vector<core::Capability>& items, std::string_view type, std::string_view name) {
    for (const auto& c : items)
        if (c.type == type && c.name == name) return &c;
    return nullptr;
}

// find stops at the first match, so tests that care about duplicates count them here.
std::size_t count(const std::vector<core::Capability>& items, std::string_view type, std::string_view name) {
    return static_cast<std::size_t>(
        std::count_if(items.begin(), items.end(), [&](const core::Capability& c) { return c.type == type && c.name == name; }));
}

struct ScanFixture : ::testing::Test {
    TempHome home;
    // Initialised from home, so it has to be declared after it. It keeps its value even when a
    // test takes HOME away.
    fs::path h = home.path();
    StaffSource staff;
    // Each call walks the disk again. An empty folder means a scan without a project.
    std::vector<core::Capability> scan(std::string_view folder = "") { return scan_all(folder, Sources{nullptr, &staff}); }
};

TEST_F(ScanFixture, OneSkillReachedFromTwoHarnessesIsOneItemWithBoth) {
    skill(h / ".claude/skills/shared", "shared");
    fs::create_directories(h / ".agents/skills");
    // Both paths lead to the same SKILL.md, which is what makes the two finds one item.
    fs::create_symlink(h / ".claude/skills/shared", h / ".agents/skills/shared");
    skill(h / ".gemini/skills/solo", "solo");

    const auto items = scan();
    ASSERT_EQ(count(items, "skill", "shared"), 1u);
    const auto* s = find(items, "skill", "shared");
    // Harness names are joined with a middle dot in the order in which the sources found the item.
    // A skill under .agents/skills counts for codex.
    EXPECT_EQ(s->harness, "claude \u00b7 codex");
    EXPECT_EQ(s->path, (h / ".claude/skills/shared/SKILL.md").string());  // the first source wins
    EXPECT_EQ(s->description, "shared does things");
    EXPECT_EQ(s->pack, "");
    EXPECT_EQ(find(items, "skill", "solo")->harness, "gemini");
}

// A skill directly under the skills folder has no pack. One level deeper, the folder in between
// names the pack, and a nested "skills" or ".agents/skills" folder gives the pack the name of the
// folder that holds it. That is why "deep" belongs to "pk2" and not to its nearer parent.
TEST_F(ScanFixture, PacksFromGroupFoldersAndNestedSkillsFolders) {
    skill(h / ".claude/skills/group/one", "one");
    skill(h / ".claude/skills/group/two", "two");
    skill(h / ".claude/skills/alone", "alone");
    skill(h / ".codex/skills/pk/skills/inner", "inner");
    skill(h / ".codex/skills/pk2/.agents/skills/deep/x", "deep");  // one group level below the nested folder
    const auto items = scan();
    EXPECT_EQ(find(items, "skill", "one")->pack, "group");
    EXPECT_EQ(find(items, "skill", "two")->pack, "group");
    EXPECT_EQ(find(items, "skill", "alone")->pack, "");
    EXPECT_EQ(find(items, "skill", "inner")->pack, "pk");
    ASSERT_NE(find(items, "skill", "deep"), nullptr);
    EXPECT_EQ(find(items, "skill", "deep")->pack, "pk2");
}

// None of these paths exists, so the root comes from the text of the path alone. It is the first
// folder below the first "skills" folder, provided that another folder lies between it and the
// file. In "/h/skills/group/deeper/s/SKILL.md" that is "group", however deep the skill is, while
// in "/h/.claude/skills/s/SKILL.md" the folder "s" holds the file itself and there is no pack.
TEST(PackRoot, Layouts) {
    struct Case {
        const char* path;
        std::optional<std::string> root;
    } cases[] = {
        {"/h/.claude/skills/group/s/SKILL.md", "/h/.claude/skills/group"},
        {"/h/.claude/skills/s/SKILL.md", std::nullopt},
        {"/h/skills/pack/skills/s/SKILL.md", "/h/skills/pack"},
        {"/h/skills/pack/.agents/skills/s/SKILL.md", "/h/skills/pack"},
        {"/h/.claude/skills/group", std::nullopt},
        {"/h/skills/group/deeper/s/SKILL.md", "/h/skills/group"},
        {"/no/such/layout/file.md", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = derive_pack_root(c.path);
        // The path is turned into a string inside the optional, so that "no root" stays distinct
        // from an empty root.
        EXPECT_EQ(r ? std::optional<std::string>(r->string()) : std::nullopt, c.root) << c.path;
    }
}

TEST_F(ScanFixture, PluginRootsGivePluginsAndThePackOfWhatTheyHold) {
    // Claude Code's installed plugins.
    const fs::path tools = h / "plug/tools/1.0";
    // The "\n" is a JSON escape for a line break; only the first line of the description is kept.
    write_file(tools / ".claude-plugin/plugin.json", R"({"description":"Line one\nline two","author":"Ann"})");
    skill(tools / "skills/tskill", "tskill");
    // This skill names its own author, which must win over the plugin's "Ann". The skill "tskill"
    // names none and takes "Ann".
    skill(tools / "skills/owned", "owned", "author: Own\n");
    // With no front matter the file name gives the item's name and the heading its description.
    write_file(tools / "agents/helper.md", "# Helper agent\n");
    write_file(tools / "commands/run.md", "Run it\n");
    const fs::path bare = h / "plug/bare";
    fs::create_directories(bare);
    // The plugin's name is the part of the key before the first "@", so "tools@market@x" becomes
    // "tools". An empty install list or an installPath that is not text gives no item, and the
    // other entries are still read.
    write_file(h / ".claude/plugins/installed_plugins.json",
               R"({"plugins":{"tools@market@x":[{"installPath":")" + tools.string() + R"("}],"bare":[{"installPath":")" +
                   bare.string() + R"("}],"none@m":[],"odd@m":[{"installPath":7}]}})");
    // Codex's plugin cache: the version folder with a manifest is the root.
    const fs::path plug = h / ".codex/plugins/cache/mkt/plug";
    // This version has no manifest, so although it sorts first it must lose to v2.
    fs::create_directories(plug / "v1");
    // The manifest has no description, so the marketplace folder's name "mkt" stands in for it.
    // The author is the owner in the URL.
    write_file(plug / "v2/.codex-plugin/plugin.json", R"({"author":{"url":"https://github.com/octo/p"}})");
    skill(plug / "v2/skills/cx", "cx");
    write_file(plug / "v2/skills/cx/agents/cxa.md", "---\nname: cxa\n---\n");
    // Neither version has a manifest, and the first by name is taken.
    fs::create_directories(h / ".codex/plugins/cache/mkt/plain/a");
    fs::create_directories(h / ".codex/plugins/cache/mkt/plain/b");
    // A Gemini extension.
    write_file(h / ".gemini/extensions/ext1/gemini-extension.json", R"({"name":"E","description":"gem ext"})");
    skill(h / ".gemini/extensions/ext1/skills/gs", "gs");

    const auto items = scan();
    const auto* p = find(items, "plugin", "tools");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->description, "Line one");
    EXPECT_EQ(p->author, "Ann");
    EXPECT_EQ(p->harness, "claude");
    EXPECT_EQ(p->path, tools.string());
    // An installed plugin without a manifest is still listed, with the fixed description "plugin".
    EXPECT_EQ(find(items, "plugin", "bare")->description, "plugin");
    EXPECT_EQ(find(items, "plugin", "none"), nullptr);
    EXPECT_EQ(find(items, "plugin", "odd"), nullptr);

    const auto* t = find(items, "skill", "tskill");
    EXPECT_EQ(t->pack, "tools");
    EXPECT_EQ(t->author, "Ann");
    EXPECT_EQ(find(items, "skill", "owned")->author, "Own");
    EXPECT_EQ(find(items, "agent", "helper")->description, "Helper agent");
    EXPECT_EQ(find(items, "agent", "helper")->pack, "tools");
    EXPECT_EQ(find(items, "command", "run")->pack, "tools");

    const auto* cp = find(items, "plugin", "plug");
    ASSERT_NE(cp, nullptr);
    EXPECT_EQ(cp->path, (plug / "v2").string());
    EXPECT_EQ(cp->description, "mkt");
    EXPECT_EQ(cp->author, "octo");
    EXPECT_EQ(find(items, "skill", "cx")->pack, "plug");
    EXPECT_EQ(find(items, "agent", "cxa")->harness, "codex");
    EXPECT_EQ(find(items, "plugin", "plain")->path, (h / ".codex/plugins/cache/mkt/plain/a").string());

    EXPECT_EQ(find(items, "plugin", "ext1")->description, "gem ext");
    EXPECT_EQ(find(items, "skill", "gs")->pack, "ext1");
}

TEST_F(ScanFixture, McpServersOfEveryConfigurationFile) {
    const fs::path project = h / "work/app";
    fs::create_directories(project);
    // The project is entered twice, with and without a trailing slash, and only the key equal to
    // the requested text is read. In the list of connectors "Gmail" becomes an item, "one" gives
    // way to the server of that name, and the number is passed over.
    write_file(h / ".claude.json",
               R"({"mcpServers":{"one":{"command":"x"}},"projects":{")" + project.string() +
                   R"(":{"mcpServers":{"proj":{"url":"https://p/mcp"}}},")" + project.string() +
                   R"(/":{"mcpServers":{"slash":{}}}},"claudeAiMcpEverConnected":["Gmail","one",3]})");
    write_file(project / ".mcp.json", R"({"mcpServers":{"b":{"type":"http"},"a":{}}})");
    write_file(h / ".gemini/settings.json", R"({"mcpServers":{"g1":{"command":"gsrv","args":["--x"]}}})");
    // The date has no JSON counterpart, and its presence must not cost the file its servers.
    write_file(h / ".codex/config.toml",
               "model = \"m\"\nwhen = 1979-05-27T07:32:00Z\n[mcp_servers.docs]\ncommand = \"npx\"\n"
               "args = [\"-y\", \"docs-mcp\"]\n[mcp_servers.remote]\nurl = \"https://r/mcp\"\n");

    const auto items = scan(project.string());
    EXPECT_EQ(find(items, "mcp", "one")->description, "x");
    EXPECT_EQ(count(items, "mcp", "one"), 1u);  // the server hides the connector of the same name
    EXPECT_EQ(find(items, "mcp", "proj")->harness, "claude");
    EXPECT_EQ(find(items, "mcp", "slash"), nullptr);  // keyed by the folder text exactly
    const auto* gmail = find(items, "mcp", "Gmail");
    ASSERT_NE(gmail, nullptr);
    EXPECT_EQ(gmail->path, (h / ".claude.json").string());
    // The wording is left open; there just has to be some.
    EXPECT_FALSE(gmail->description.empty());
    const auto* a = find(items, "mcp", "a");
    const auto* b = find(items, "mcp", "b");
    // Fatal, because both pointers are followed below.
    ASSERT_TRUE(a && b);
    // Servers from the project's own .mcp.json carry "project" as their harness, while the project
    // entry in .claude.json counts as claude.
    EXPECT_EQ(a->harness, "project");
    EXPECT_EQ(a->path, (project / ".mcp.json").string());
    EXPECT_EQ(b->path, a->path);
    EXPECT_EQ(a->description, "mcp server");
    EXPECT_EQ(b->description, "http");
    EXPECT_EQ(find(items, "mcp", "g1")->description, "gsrv --x");
    EXPECT_EQ(find(items, "mcp", "docs")->description, "npx -y docs-mcp");
    EXPECT_EQ(find(items, "mcp", "docs")->harness, "codex");
    EXPECT_EQ(find(items, "mcp", "remote")->description, "https://r/mcp");

    // Without the project: neither its .mcp.json nor its .claude.json entry.
    const auto global = scan();
    // This server is written in the home folder's .claude.json, but under the project's key, so it
    // has to go when the project does.
    EXPECT_EQ(find(global, "mcp", "proj"), nullptr);
    EXPECT_EQ(find(global, "mcp", "a"), nullptr);
    EXPECT_NE(find(global, "mcp", "docs"), nullptr);
}

TEST_F(ScanFixture, MemoryCommandsAndAgents) {
    const fs::path project = h / "repo/sub";
    // The repository's top is here, one level above the project, so the search through ancestors
    // includes repo and goes no further.
    fs::create_directories(h / "repo/.git");
    write_file(h / ".claude/CLAUDE.md", "x");
    write_file(h / ".codex/AGENTS.md", "x");
    write_file(project / "CLAUDE.md", "x");
    write_file(project / "AGENTS.md", "x");
    // The name in the front matter is used for a topic; plain.md has none and is named after its
    // file.
    write_file(h / ".codex/memories/topic.md", "---\nname: Topic T\ndescription: why\n---\n");
    write_file(h / ".codex/memories/plain.md", "no front matter");
    // MEMORY.md is not taken as a topic, and neither is a file whose extension is in capitals.
    write_file(h / ".codex/memories/MEMORY.md", "index");
    write_file(h / ".codex/memories/upper.MD", "not a topic");
    write_file(claude_project_memory(h, project.string()) / "fact.md", "x");
    write_file(h / ".claude/commands/deploy.md", "---\ndescription: ships it\n---\nbody");
    // A leading underscore hides a command only while it is in the item's name. The front matter
    // of _named.md replaces that name with "Named", so the command is listed.
    write_file(h / ".claude/commands/_private.md", "x");
    write_file(h / ".claude/commands/_named.md", "---\nname: Named\n---\n");
    // Subfolders are walked, and ".markdown" is accepted besides ".md".
    write_file(h / ".claude/commands/sub/nested.markdown", "x");
    // The description is the first heading, not the first line: "intro" is passed over, then the
    // indent, both "#" marks and the trailing spaces go, which leaves "Reviewer".
    write_file(h / ".claude/agents/rev.md", "intro\n  # # Reviewer  \n# later\n");
    write_file(h / ".claude/agents/notes.txt", "not markdown");
    // Project skills of the folder and its ancestors up to the repository.
    skill(h / "repo/.agents/skills/anc", "anc");
    skill(h / ".agents/skills/home-level", "home-level");
    fs::create_directories(h / "outer");
    skill(project / ".claude/skills/pskill", "pskill");

    const auto items = scan(project.string());
    // Each "/" and "." of the project path becomes "-", so "/a.b/c" gives the folder "-a-b-c".
    EXPECT_EQ(claude_project_memory("/h", "/a.b/c").string(), "/h/.claude/projects/-a-b-c/memory");
    const auto* um = find(items, "memory", "User memory");
    ASSERT_NE(um, nullptr);
    // The claude and codex files share one name but stay two items, because they are different
    // files.
    EXPECT_EQ(count(items, "memory", "User memory"), 2u);
    EXPECT_EQ(count(items, "memory", "Project memory"), 2u);
    EXPECT_EQ(find(items, "memory", "Topic T")->description, "why");
    EXPECT_NE(find(items, "memory", "plain"), nullptr);
    EXPECT_EQ(find(items, "memory", "MEMORY"), nullptr);
    EXPECT_EQ(find(items, "memory", "upper"), nullptr);
    EXPECT_EQ(find(items, "memory", "fact")->harness, "claude");

    EXPECT_EQ(find(items, "command", "deploy")->description, "ships it");
    EXPECT_EQ(find(items, "command", "_private"), nullptr);
    EXPECT_NE(find(items, "command", "Named"), nullptr);
    EXPECT_NE(find(items, "command", "nested"), nullptr);
    EXPECT_EQ(find(items, "agent", "rev")->description, "Reviewer");
    EXPECT_EQ(find(items, "agent", "notes"), nullptr);
    EXPECT_EQ(find(items, "skill", "anc")->harness, "codex");
    EXPECT_EQ(find(items, "skill", "pskill")->harness, "claude");

    // The order: by type (bytes), then pack, then name.
    for (std::size_t i = 1; i < items.size(); ++i) {
        const auto& a = items[i - 1];
        const auto& b = items[i];
        // "<=" allows neighbours with equal keys, such as the two items called "User memory".
        EXPECT_TRUE(std::tie(a.type, a.pack, a.name) <= std::tie(b.type, b.pack, b.name)) << a.name << " / " << b.name;
    }
    EXPECT_EQ(items.front().type, "agent");
}

// The search goes up from a/b and takes in the folder that holds .git, then stops. The skill
// beside the repository lies one level too high.
TEST_F(ScanFixture, AncestorsStopAtTheRepository) {
    skill(h / "outer/.agents/skills/beyond", "beyond");
    skill(h / "outer/repo/.agents/skills/inside", "inside");
    write_file(h / "outer/repo/.git", "gitdir: elsewhere");  // a file counts too
    fs::create_directories(h / "outer/repo/a/b");
    // The trailing slash must not upset the walk up through the parents.
    const auto items = scan((h / "outer/repo/a/b/").string());
    EXPECT_NE(find(items, "skill", "inside"), nullptr);
    EXPECT_EQ(find(items, "skill", "beyond"), nullptr);
}

// The project has a skill of its own, yet without HOME the scan gives nothing at all instead of
// the project's part.
TEST_F(ScanFixture, WithoutHomeNothingEvenWithAProject) {
    skill(h / "p/.claude/skills/s", "s");
    ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_TRUE(scan((h / "p").string()).empty());
}

// A folder that cannot be a project is no error: the items from the home folder are still listed
// and only the project's part is absent.
TEST_F(ScanFixture, AMissingOrFileFolderScansWithoutAProject) {
    skill(h / ".claude/skills/g", "g");
    write_file(h / "file", "x");
    for (const std::string& folder : {std::string(), (h / "missing").string(), (h / "file").string()}) {
        const auto items = scan(folder);
        EXPECT_NE(find(items, "skill", "g"), nullptr) << folder;
        EXPECT_EQ(find(items, "memory", "Project memory"), nullptr) << folder;
    }
}

TEST_F(ScanFixture, SymbolicLinkLoopsEnd) {
    write_file(h / ".claude/agents/a.md", "# A\n");
    // Through this link a.md is also loop/a.md, loop/loop/a.md and so on. It must be listed once.
    fs::create_symlink(h / ".claude/agents", h / ".claude/agents/loop");
    // A link to itself resolves to nothing, so asking about it fails and the walk has to carry on.
    fs::create_symlink("loop2", h / ".claude/agents/loop2");  // a link to itself
    skill(h / ".claude/skills/g/skills/s", "s");
    // Leads from inside a pack back to the top of the skills folder, where the walk would start
    // over.
    fs::create_symlink(h / ".claude/skills", h / ".claude/skills/g/skills/back");
    fs::create_directories(h / ".claude/skills/p/skills");
    fs::create_symlink(h / ".claude/skills/p", h / ".claude/skills/p/skills/self");
    // Coming back at all is half of the test; the counts below are the other half.
    const auto items = scan();
    EXPECT_EQ(count(items, "agent", "a"), 1u);
    EXPECT_EQ(count(items, "skill", "s"), 1u);
}

// Every hostile kind of entry in the folders the walks go through. A link
// to "/" or to another tree is not walked; a link inside is walked once; a
// file or a skill folder linked in from elsewhere is still taken.
TEST_F(ScanFixture, WalksFollowNoLinkOutOfTheirFolder) {
    const fs::path outside = h / "elsewhere";
    write_file(outside / "tree/foreign.md", "# Foreign\n");
    write_file(outside / "tree/deeper/foreign2.md", "# Foreign\n");
    // A single skill folder linked straight into the skills folder is taken, as the name says.
    skill(outside / "solo", "linked-in");
    // A linked folder that merely groups skills, or a linked pack, is not walked, so neither of
    // these two names may appear.
    skill(outside / "group/s2", "foreign-grouped");
    skill(outside / "pack/skills/s3", "foreign-packed");

    const fs::path commands = h / ".claude/commands";
    const fs::path agents = h / ".claude/agents";
    const fs::path skills = h / ".claude/skills";
    for (const auto& dir : {commands, agents}) {
        // Every entry is given a name ending in ".md", so the extension alone does not rule it
        // out.
        for (auto kind : test::all_hostile())
            test::make_hostile(kind, dir / (std::string(test::hostile_name(kind)) + ".md"),
                               outside / ("user-file-" + dir.filename().string()));
        test::make_hostile(test::Hostile::link_to_root, dir / "everything", {});
        test::make_hostile(test::Hostile::link_loop, dir / "loop", {});
        fs::create_directory_symlink(outside / "tree", dir / "tree");
        write_file(dir / "sub/inside.md", "# Inside\n");
        fs::create_directory_symlink(dir / "sub", dir / "alias");    // a link inside
        // The target is relative to the folder that holds the link, so it is sub itself. With
        // alias, inside.md can be reached by three routes and is expected once.
        fs::create_directory_symlink("../sub", dir / "sub/up-again");  // and back to itself
        write_file(dir / "own.md", "# Own\n");
    }
    test::make_hostile(test::Hostile::link_to_root, skills / "everything", {});
    test::make_hostile(test::Hostile::link_loop, skills / "loop", {});
    fs::create_directory_symlink(outside / "solo", skills / "solo");
    fs::create_directory_symlink(outside / "group", skills / "group");
    fs::create_directory_symlink(outside / "pack", skills / "pack");
    skill(skills / "mine", "mine");
    fs::create_directories(skills / "g/skills");
    fs::create_directory_symlink(skills / "mine", skills / "g/skills/again");  // inside: once

    const auto items = scan();
    std::vector<std::string> seen;
    // Duplicates stay in the list, so an item found twice fails the comparison just as an
    // unexpected one does.
    for (const auto& c : items) seen.push_back(c.type + ":" + c.name);
    std::sort(seen.begin(), seen.end());
    const std::vector<std::string> expected = {
        "agent:inside", "agent:own", "agent:user",  // the outside file linked in as one file
        "command:inside", "command:own", "command:user",
        "skill:linked-in", "skill:mine",
    };
    EXPECT_EQ(seen, expected);
    // Only the tree folder is excluded, because the single file and the solo skill linked in from
    // elsewhere are expected.
    for (const auto& c : items) EXPECT_FALSE(c.path.starts_with(outside.string() + "/tree")) << c.path;
}

TEST_F(ScanFixture, BadFilesAreSkippedOneByOne) {
    skill(h / ".claude/skills/good", "good");
    // The byte E9 followed by a line break is not UTF-8, so the skill is left out rather than
    // listed with a mended name.
    write_file(h / ".claude/skills/latin1/SKILL.md", "---\nname: caf\xe9\n---\n");
    // Front matter without a name yields no record, so there is no skill.
    write_file(h / ".claude/skills/noname/SKILL.md", "---\ndescription: d\n---\n");
    fs::create_directories(h / ".claude/skills/fifo");
    ASSERT_EQ(::mkfifo((h / ".claude/skills/fifo/SKILL.md").c_str(), 0644), 0);  // would block a plain read
    fs::create_directories(h / ".claude/agents");
    ASSERT_EQ(::mkfifo((h / ".claude/agents/pipe.md").c_str(), 0644), 0);
    // The name has the right extension, but the link's target does not exist.
    fs::create_symlink(h / "nowhere.md", h / ".claude/agents/dangling.md");
    write_file(h / ".claude/agents/bin.md", "\xff\xfe");
    write_file(h / ".claude/agents/ok.md", "# fine\n");
    write_file(h / ".claude.json", "{\"mcpServers\": {\"x\": {}}");  // cut short
    write_file(h / ".codex/config.toml", "[mcp_servers.x\ncommand = 1");
    // A repeated key refuses the whole file, so neither "a" nor "b" is listed.
    write_file(h / ".gemini/settings.json", R"({"mcpServers":{"a":{}},"mcpServers":{"b":{}}})");
    // Valid JSON of the wrong shape: "plugins" is a list here and not an object.
    write_file(h / ".claude/plugins/installed_plugins.json", R"({"plugins":[1,2]})");
    write_file(h / "proj/.mcp.json", R"({"mcpServers":{"kept":{}}})");

    const auto items = scan((h / "proj").string());
    EXPECT_NE(find(items, "skill", "good"), nullptr);
    EXPECT_NE(find(items, "agent", "ok"), nullptr);
    EXPECT_NE(find(items, "mcp", "kept"), nullptr);
    // Only those three survive: every bad file was left out on its own.
    EXPECT_EQ(items.size(), 3u);
}

// The project's CLAUDE.md and AGENTS.md are links to the seat's own character.md, so all three
// resolve to one file and become one item.
TEST_F(ScanFixture, AProjectThatIsASeatMergesItsMemoryIntoTheSeat) {
    const fs::path seat = h / ".quillvane/staff/agent-1";
    write_file(seat / "character.md", "---\nname: Ada\n---\nPersona\n");
    fs::create_symlink("character.md", seat / "CLAUDE.md");
    fs::create_symlink("character.md", seat / "AGENTS.md");
    const auto items = scan(seat.string());
    ASSERT_EQ(count(items, "agent", "Ada"), 1u);
    // The seat's own harness is empty and each merged source is added after a separator, which is
    // why the text begins with one.
    EXPECT_EQ(find(items, "agent", "Ada")->harness, " \u00b7 claude \u00b7 codex");
    // Both memory files went into the seat, so none may be left as an item of its own.
    EXPECT_EQ(find(items, "memory", "Project memory"), nullptr);
}

}  // namespace
}  // namespace qv::roster
