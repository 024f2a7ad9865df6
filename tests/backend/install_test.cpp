// Hook installation in a temporary HOME: the scripts, the .zshrc block, the
// agents' hook configuration, the status read back, and the three roads in
// (the commands and the consent flow of "enable-tracking").
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "core/files.h"
#include "install/install.h"
#include "shared/paths.h"
#include "install/templates.h"
#include "app/commands.h"
#include "tracker/tracking_consent.h"
#include "app/doors.h"
#include "install/door.h"
#include "test_support.h"
#include "tracking_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The leading line feed belongs to the block: it ends a last line that has none, so "export
// EDITOR=vi" does not run into the marker. Tests compare whole files with this text, so a changed
// byte in the installed block must be changed here too.
const std::string kBlock =
    "\n# >>> quillvane >>>\n"
    "[ -f \"$HOME/.quillvane/hooks.zsh\" ] && source \"$HOME/.quillvane/hooks.zsh\"\n"
    "# <<< quillvane <<<\n";

// Follows symbolic links, as stat does, so for a link it gives the mode of the target. The struct
// starts zeroed, so a path that cannot be read gives 0, which matches none of the modes expected
// below.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    // Drops the file type and keeps the permission, set-id and sticky bits: 0100600 becomes 0600.
    return st.st_mode & 07777;
}

// How many groups of an event name the script.
int system_groups(const json& root, const std::string& event, const std::string& script) {
    // A group is matched on its serialized text, so one that names the script in several commands
    // still counts once. The event must exist: root is const, and a const lookup cannot add a
    // missing member.
    int n = 0;
    for (const auto& g : root["hooks"][event])
        if (g.dump().find(script) != std::string::npos) ++n;
    return n;
}

// Text that does not parse throws and so fails the test. This json type sorts members by name, so
// a check of the order in a file needs the raw text or ordered_json.
json read_json(const fs::path& p) { return json::parse(test::read_file(p)); }

TEST(Install, FreshHomeGetsEverythingWithPrivateData) {
    test::TempHome home;
    const auto status = install::run_install();
    EXPECT_TRUE(status.shell);
    EXPECT_TRUE(status.claude);
    EXPECT_TRUE(status.codex);

    // The folder and the event log are open to their owner alone, while the two agent scripts must
    // be executable. The log has to exist, empty, right after the installation.
    EXPECT_EQ(mode_of(shared::data_dir()), 0700u);
    EXPECT_EQ(mode_of(shared::events_path()), 0600u);
    EXPECT_EQ(fs::file_size(shared::events_path()), 0u);
    EXPECT_EQ(mode_of(shared::claude_hook_path()), 0755u);
    EXPECT_EQ(mode_of(shared::codex_hook_path()), 0755u);
    // The scripts are compared with what their generators return, so rewording a script does not
    // break this test; the first line of the Codex script is the one piece of text spelled out
    // here.
    EXPECT_EQ(test::read_file(shared::hooks_path()), install::zsh_hook_script());
    EXPECT_EQ(test::read_file(shared::claude_hook_path()), install::agent_hook_script("Claude", "claude"));
    EXPECT_EQ(test::read_file(shared::codex_hook_path()), install::agent_hook_script("Codex", "codex"));
    EXPECT_TRUE(test::read_file(shared::codex_hook_path()).starts_with("#!/bin/sh\n"));
    // A missing .zshrc is created holding a line feed and the block.
    EXPECT_EQ(test::read_file(home.path() / ".zshrc"), kBlock);
    // No temporary file is left behind.
    for (auto& e : fs::directory_iterator(shared::data_dir()))
        EXPECT_EQ(e.path().filename().string().find(".qv-"), std::string::npos) << e.path();
}

TEST(Install, AgentConfigurationIsWrittenSortedAndPretty) {
    test::TempHome home;
    install::run_install();
    const std::string text = test::read_file(shared::settings_path());
    ASSERT_TRUE(text.ends_with("}\n"));
    // Pins the layout of the raw text: an indent of two spaces, Notification first, and "command"
    // before "type".
    EXPECT_NE(text.find("{\n  \"hooks\": {\n    \"Notification\": [\n      {\n        \"hooks\": [\n          {\n"
                        "            \"command\": \"sh \\\"$HOME/.quillvane/claude-hook.sh\\\" waiting notify\",\n"
                        "            \"type\": \"command\"\n          }\n        ]\n      }\n    ],"),
              std::string::npos)
        << text;
    const auto root = json::parse(text);
    std::vector<std::string> events;
    for (auto& [k, v] : root["hooks"].items()) events.push_back(k);
    // The parsed value is sorted whatever the file holds, so this comparison pins the set of
    // events. That Notification comes first in the file itself is shown by the text search above.
    EXPECT_EQ(events, (std::vector<std::string>{"Notification", "PostToolUse", "PreCompact", "PreToolUse",
                                                "SessionEnd", "SessionStart", "Stop", "SubagentStop",
                                                "UserPromptSubmit"}));
    // A fresh file gets exactly one group for each event of the table, holding the command built
    // from that table entry.
    for (const auto& e : install::CLAUDE_EVENTS) {
        ASSERT_EQ(root["hooks"][std::string(e.event)].size(), 1u);
        EXPECT_EQ(root["hooks"][std::string(e.event)][0]["hooks"][0]["command"],
                  install::hook_command("claude-hook.sh", e));
    }
    // The loop compares with hook_command itself, so this literal pins the form of its result: the
    // script path in double quotes, for the shell to expand $HOME, then the two words of the
    // entry.
    EXPECT_EQ(install::hook_command("claude-hook.sh", install::CLAUDE_EVENTS[2]),
              "sh \"$HOME/.quillvane/claude-hook.sh\" working tool");
    const auto codex = read_json(shared::codex_config_path());
    EXPECT_EQ(codex["hooks"].size(), install::CODEX_EVENTS.size());
    EXPECT_EQ(codex["hooks"]["PermissionRequest"][0]["hooks"][0]["command"],
              "sh \"$HOME/.quillvane/codex-hook.sh\" waiting perm");
}

TEST(Install, ZshrcBlockIsAppendedOnceAndHonoursZdotdir) {
    test::TempHome home;
    const fs::path zshrc = home.path() / ".zshrc";
    test::write_text(zshrc, "export EDITOR=vi");  // no final line feed
    install::run_install();
    EXPECT_EQ(test::read_file(zshrc), "export EDITOR=vi" + kBlock);
    // The second run finds the block already there and must add nothing.
    install::run_install();
    EXPECT_EQ(test::read_file(zshrc), "export EDITOR=vi" + kBlock);

    // The opening marker alone makes the block count as present. The source line and the closing
    // marker are both absent here, yet nothing is appended and the user's edit stays.
    const std::string marked = "# >>> quillvane >>>\nmy own edits\n";
    test::write_text(zshrc, marked);
    install::run_install();
    EXPECT_EQ(test::read_file(zshrc), marked);

    const fs::path zdot = home.path() / "zdot";
    fs::create_directories(zdot);
    ::setenv("ZDOTDIR", zdot.c_str(), 1);
    // The run has to happen while ZDOTDIR is set, since both the file written and the status
    // returned depend on it. The variable is process-wide, so it is cleared before the checks.
    const auto status = install::run_install();
    ::unsetenv("ZDOTDIR");
    EXPECT_EQ(test::read_file(zdot / ".zshrc"), kBlock);
    EXPECT_TRUE(status.shell);
}

TEST(Install, UnreadableZshrcIsLeftAlone) {
    test::TempHome home;
    const fs::path zshrc = home.path() / ".zshrc";
    // The byte E9 is a whole letter in Latin-1, but in UTF-8 it opens a longer sequence that the
    // quote after it cannot continue, so the file is not valid UTF-8.
    const std::string latin1 = "alias x='caf\xE9'\n";
    test::write_text(zshrc, latin1);
    const auto status = install::run_install();
    EXPECT_EQ(test::read_file(zshrc), latin1);
    // The three parts succeed or fail on their own: the shell reads as not installed, and the
    // agents are still set up.
    EXPECT_FALSE(status.shell);
    EXPECT_TRUE(status.claude);
}

TEST(Install, UsersSettingsAndHooksAreKept) {
    test::TempHome home;
    // In these initializers a list of pairs that each start with a string becomes an object and
    // any other list an array, hence the extra braces around groups. Stop holds a group of the
    // user's, PermissionRequest one of the system's, and PreToolUse one of each.
    const json user = {
        {"model", "opus"},
        {"env", {{"B", "2"}, {"A", "1"}}},
        {"hooks",
         {{"Stop", {{{"hooks", {{{"type", "command"}, {"command", "say done"}}}}}}},
          // Left by an older version under an event it no longer uses.
          {"PermissionRequest", {{{"hooks", {{{"type", "command"}, {"command", "sh ~/.quillvane/claude-hook.sh x"}}}}}}},
          {"PreToolUse",
           {{{"matcher", "Bash"}, {"hooks", {{{"type", "command"}, {"command", "sh ~/.quillvane/claude-hook.sh old"}}}}},
            {{"hooks", {{{"type", "command"}, {"command", "my-guard"}}}}}}}}},
    };
    test::write_text(shared::settings_path(), user.dump(4));
    install::run_install();
    // Installing twice shows that the groups of the first run are replaced and not added to.
    install::run_install();
    const auto root = read_json(shared::settings_path());
    EXPECT_EQ(root["model"], "opus");
    EXPECT_EQ(root["env"], (json{{"A", "1"}, {"B", "2"}}));
    // The user's group keeps its place and the system's is appended after it.
    ASSERT_EQ(root["hooks"]["Stop"].size(), 2u);
    EXPECT_EQ(root["hooks"]["Stop"][0]["hooks"][0]["command"], "say done");
    // Its one group was the system's; once that is removed the event would be an empty list, so
    // the whole member goes.
    EXPECT_FALSE(root["hooks"].contains("PermissionRequest"));
    // The old system group is dropped although it has a matcher, so "my-guard" moves from index 1
    // to 0 and the new group follows: [old, my-guard] becomes [my-guard, new].
    ASSERT_EQ(root["hooks"]["PreToolUse"].size(), 2u);
    EXPECT_EQ(root["hooks"]["PreToolUse"][0]["hooks"][0]["command"], "my-guard");
    for (const auto& e : install::CLAUDE_EVENTS)
        EXPECT_EQ(system_groups(root, std::string(e.event), "claude-hook.sh"), 1) << e.event;
}

// The rewrite changes only the system's own groups: the user's key order,
// values and byte-order mark stay; what it cannot keep exactly, it leaves.
TEST(Install, RewriteKeepsWhatItDoesNotOwn) {
    using ojson = nlohmann::ordered_json;
    // ordered_json iterates in the order of the file, which is what the checks below compare; the
    // sorted type would hide a change of order.
    auto keys = [](const ojson& o) {
        std::vector<std::string> out;
        for (auto& [k, v] : o.items()) out.push_back(k);
        return out;
    };
    {
        test::TempHome home;
        // Numbers may change their spelling but not their value: 2.50 may come back as 2.5 and 1e3
        // as 1000.0. The last one is the largest unsigned 64-bit integer, which neither a signed
        // integer nor a double can hold exactly.
        test::write_text(shared::settings_path(),
                         "{\"zeta\": 1, \"alpha\": {\"b\": [2.50, 1e3], \"a\": 1}, \"model\": \"m\", "
                         "\"big\": 18446744073709551615}");
        ASSERT_TRUE(install::run_install().claude);
        const auto root = ojson::parse(test::read_file(shared::settings_path()));
        // The new "hooks" member goes after the user's own, whose order is unchanged at both
        // levels.
        EXPECT_EQ(keys(root), (std::vector<std::string>{"zeta", "alpha", "model", "big", "hooks"}));
        EXPECT_EQ(keys(root["alpha"]), (std::vector<std::string>{"b", "a"}));
        EXPECT_EQ(root["alpha"]["b"], ojson::parse("[2.5, 1000.0]"));
        EXPECT_EQ(root["big"].get<std::uint64_t>(), 18446744073709551615u);
    }
    {
        test::TempHome home;
        test::write_text(shared::settings_path(), "\xEF\xBB\xBF{\"x\": 1}");
        ASSERT_TRUE(install::run_install().claude);
        const std::string text = test::read_file(shared::settings_path());
        // The three bytes of the mark come first again, followed by the indented text with the
        // user's member ahead of the hooks.
        ASSERT_TRUE(text.starts_with("\xEF\xBB\xBF{\n  \"x\": 1,\n  \"hooks\": {")) << text;
    }
    {
        // The system's own leftovers of an odd shape are removed.
        test::TempHome home;
        // Stop holds an object where a list belongs. It names the system's script, so it may be
        // replaced; the same shape with "say done" is the last of the texts below, and there the
        // file is left.
        test::write_text(shared::codex_config_path(), R"({"hooks": {"Stop": {"command": "codex-hook.sh"}}})");
        ASSERT_TRUE(install::run_install().codex);
        EXPECT_EQ(read_json(shared::codex_config_path())["hooks"]["Stop"].size(), 1u);
    }
    const char* left[] = {
        R"({"n": 12345678901234567890123})",       // would become 1.2345678901234568e+22
        R"({"n": [1.00000000000000001]})",         // would become 1.0
        R"({"hooks": [1, 2]})",                    // not an object: not understood
        R"({"hooks": "off", "x": 1})",
        R"({"hooks": {"PreToolUse": 7}})",         // an event of the user's that is not a list
        R"({"hooks": {"Stop": {"command": "say done"}}})",
    };
    // Each text gets a home of its own. A refusal must leave every byte of the file, report this
    // agent as not installed, and not hold back the other agent or the shell.
    for (const char* text : left) {
        test::TempHome home;
        test::write_text(shared::settings_path(), text);
        const auto status = install::run_install();
        EXPECT_EQ(test::read_file(shared::settings_path()), text);
        EXPECT_FALSE(status.claude) << text;
        EXPECT_TRUE(status.codex && status.shell);
    }
}

// A kill -9 between creating and renaming a temporary file left it forever;
// the next installation removes those of its own targets, nothing else.
TEST(Install, StaleTemporariesOfAKilledInstallationAreRemoved) {
    test::TempHome home;
    const fs::path claude = home.path() / ".claude", codex = home.path() / ".codex", data = shared::data_dir();
    // The pattern removed is a dot, the name of a target, ".qv-" and six letters or digits. There
    // is one file here for each of the five targets that are replaced through such a temporary.
    const fs::path stale[] = {claude / ".settings.json.qv-a1B2c3",   codex / ".hooks.json.qv-XyZ789",
                              data / ".hooks.zsh.qv-000000",         data / ".claude-hook.sh.qv-aaaaaa",
                              data / ".codex-hook.sh.qv-bbbbbb"};
    // Near misses that must survive: five or seven characters at the end, a name that is no
    // target, no leading dot, a hyphen among the six, and the event log, which the installation
    // does not clean up after.
    const fs::path kept[] = {claude / ".settings.json.qv-a1B2c",     claude / ".settings.json.qv-a1B2c3d",
                             claude / ".other.json.qv-a1B2c3",       claude / "settings.json.qv-a1B2c3",
                             claude / ".settings.json.qv-a1B2-3",    data / ".events.jsonl.qv-abcdef",
                             data / "notes.txt"};
    for (const auto& p : stale) test::write_text(p, "partial");
    for (const auto& p : kept) test::write_text(p, "mine");
    // Both names fit the pattern, as "dir123" and "link12" have six characters. They stay because
    // one is a folder and the other a link: only regular files are removed.
    fs::create_directories(codex / ".hooks.json.qv-dir123");
    fs::create_symlink(data / "notes.txt", data / ".hooks.zsh.qv-link12");

    const auto status = install::run_install();
    EXPECT_TRUE(status.shell && status.claude && status.codex);
    // symlink_status looks at the name itself and not at what a link points to, so a link left
    // dangling would still be seen as existing.
    for (const auto& p : stale) EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
    for (const auto& p : kept) EXPECT_EQ(test::read_file(p), "mine") << p;
    EXPECT_TRUE(fs::is_directory(codex / ".hooks.json.qv-dir123"));
    EXPECT_TRUE(fs::is_symlink(data / ".hooks.zsh.qv-link12"));
}

TEST(Install, FilesThatDoNotParseAreLeftByteForByte) {
    // Broken syntax, a top level that is not an object, a repeated member and text after the value
    // are each refused, and Codex alone reads as not installed.
    struct Case {
        const char* text;
    } cases[] = {{"{ not json"}, {"[1, 2]"}, {R"({"hooks": {}, "hooks": {}})"}, {"{} trailing"}};
    for (const auto& c : cases) {
        test::TempHome home;
        test::write_text(shared::codex_config_path(), c.text);
        const auto status = install::run_install();
        EXPECT_EQ(test::read_file(shared::codex_config_path()), c.text);
        EXPECT_FALSE(status.codex) << c.text;
        EXPECT_TRUE(status.claude);
        EXPECT_TRUE(status.shell);
    }
    // Only white space counts as empty.
    test::TempHome home;
    // A file of white space is taken as one without settings, so the installation goes ahead
    // instead of leaving it alone.
    test::write_text(shared::settings_path(), " \n\t");
    EXPECT_TRUE(install::run_install().claude);
}

// Deep nesting once crashed the serializer (a recursion per level) and made
// the indented rewrite grow with the square of the depth.
TEST(Install, DeeplyNestedFilesAreLeftByteForByteAndReadAsNotInstalled) {
    // Wraps the number 1 in the given count of objects: two levels give {"a":{"a":1}}.
    auto deep = [](std::size_t levels) {
        std::string text;
        for (std::size_t i = 0; i < levels; ++i) text += "{\"a\":";
        text += "1";
        text.append(levels, '}');
        return text;
    };
    struct Case {
        bool codex;
        std::string text;
    } cases[] = {
        {false, R"({"model":"opus","deep":)" + deep(3000) + "}"},
        {false, R"({"hooks":{"Stop":[)" + deep(60000) + "]}}"},
        {true, R"({"hooks":{"UserPromptSubmit":[)" + deep(60000) + "]}}"},
    };
    for (const auto& c : cases) {
        test::TempHome home;
        const fs::path path = c.codex ? shared::codex_config_path() : shared::settings_path();
        test::write_text(path, c.text);
        // The status is read before installing too, because it parses the same file and must
        // survive the depth on its own.
        const auto before = install::current_status();
        EXPECT_FALSE(c.codex ? before.codex : before.claude);
        const auto status = install::run_install();
        EXPECT_EQ(test::read_file(path), c.text);
        EXPECT_FALSE(c.codex ? status.codex : status.claude);
        EXPECT_TRUE(c.codex ? status.claude : status.codex);
        EXPECT_TRUE(status.shell);
    }
}

TEST(Install, SymlinkedConfigurationKeepsItsLink) {
    test::TempHome home;
    const fs::path real = home.path() / "dotfiles" / "claude-settings.json";
    test::write_text(real, R"({"theme": "dark"})");
    // The owner's read and write bits make 0600, the mode that the target must still have after
    // the rewrite.
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(shared::settings_path().parent_path());
    fs::create_symlink(real, shared::settings_path());
    install::run_install();
    // A rename over the link's own name would put a regular file in its place, so the new text has
    // to reach the target while the link stays.
    EXPECT_TRUE(fs::is_symlink(shared::settings_path()));
    EXPECT_EQ(read_json(real)["theme"], "dark");
    EXPECT_TRUE(read_json(real)["hooks"].contains("Stop"));
    EXPECT_EQ(mode_of(real), 0600u);
}

TEST(Install, StaleOrIncompleteHooksReadAsNotInstalled) {
    test::TempHome home;
    install::run_install();
    // Each case damages one piece of a complete installation and gives the status expected right
    // after. All cases share one home, so they rely on the loop to repair the damage before the
    // next.
    struct Case {
        std::function<void()> spoil;
        bool shell, claude, codex;
    } cases[] = {
        {[] { test::write_text(shared::claude_hook_path(), "#!/bin/sh\necho old QUILLVANE_PANEL_ID\n"); }, true, false, true},
        {[] { test::write_text(shared::hooks_path(), "# old hook without the bundle id\n"); }, false, true, true},
        {[] {
             auto root = read_json(shared::codex_config_path());
             root["hooks"].erase("PermissionRequest");
             test::write_text(shared::codex_config_path(), root.dump());
         },
         true, true, false},
        {[] {
             auto root = read_json(shared::settings_path());
             // Leaves out the last word of the command, "notify". The script is still named, but a
             // command that differs at all from the current one counts as not installed.
             root["hooks"]["Notification"][0]["hooks"][0]["command"] = "sh \"$HOME/.quillvane/claude-hook.sh\" waiting";
             test::write_text(shared::settings_path(), root.dump());
         },
         true, false, true},
        {[] { fs::remove(shared::zshrc_path()); }, false, true, true},
    };
    for (auto& c : cases) {
        c.spoil();
        const auto s = install::current_status();
        EXPECT_EQ(s.shell, c.shell);
        EXPECT_EQ(s.claude, c.claude);
        EXPECT_EQ(s.codex, c.codex);
        // Installing again must mend any of the damages, and it gives the next case a complete
        // installation to start from.
        const auto again = install::run_install();
        EXPECT_TRUE(again.shell && again.claude && again.codex);
    }
}

TEST(Install, WithoutHomeEverythingLivesUnderTheCurrentFolder) {
    test::TempHome home;
    // Without HOME the paths are taken from the current folder, so that is moved to the temporary
    // home first. Folder and HOME belong to the whole process and are put back before the checks,
    // so that later tests are not affected.
    const auto old = fs::current_path();
    fs::current_path(home.path());
    ::unsetenv("HOME");
    const auto status = install::run_install();
    fs::current_path(old);
    ::setenv("HOME", home.path().c_str(), 1);
    EXPECT_TRUE(status.shell && status.claude && status.codex);
    EXPECT_TRUE(fs::exists(home.path() / ".quillvane" / "hooks.zsh"));
    EXPECT_TRUE(fs::exists(home.path() / ".claude" / "settings.json"));
}

// --- The commands -----------------------------------------------------------

// The handler with the installation's door attached.
struct Handler {
    platform::FakeShell shell;
    // Declared after shell because it is constructed from it, and members are built in the order
    // of their declaration.
    core::Registrar doors{shell};
    Handler() { install::attach(doors); }
};

// Every call builds a new handler, so nothing is carried over in memory between commands; what a
// later call sees of an earlier one comes from the files in the home.
platform::CommandResult dispatch(const platform::Caller& caller, std::string_view name, std::string_view args) {
    Handler h;
    return app::dispatch(h.doors, {}, caller, name, args);
}

TEST(InstallCommands, HooksStatusAnswersTheThreeKeysInOrder) {
    test::TempHome home;
    auto r = dispatch(test::main_caller(), "hooks_status", "");
    ASSERT_TRUE(r.ok);
    // Compared as text, since a parsed object would not show the order of the keys. The empty
    // arguments here and "null" below are both accepted for a command that takes none.
    EXPECT_EQ(r.value, R"({"shell":false,"claude":false,"codex":false})");
    install::run_install();
    r = dispatch(test::main_caller(), "hooks_status", "null");
    EXPECT_EQ(r.value, R"({"shell":true,"claude":true,"codex":true})");
}

TEST(InstallCommands, InstallHooksOnlyFromThePageTheApplicationServes) {
    test::TempHome home;
    // A page served over the web (admitted only where the build names its
    // web host) gets the status and installs nothing.
    const auto web = install::install_hooks("https://quillvane.app/app/");
    EXPECT_FALSE(web.shell || web.claude || web.codex);
    // Not even the data folder may appear, so the refusal has to come before the first write.
    EXPECT_FALSE(fs::exists(shared::data_dir()));

    auto r = dispatch(test::main_caller(), "install_hooks", "");
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, R"({"shell":true,"claude":true,"codex":true})");

    // The scheme comes back in lower case, and empty where there is none. It must start with a
    // letter and may then hold digits, "+", "." and "-"; the colon ends it, with no need of
    // slashes after it.
    struct Case {
        const char* url;
        const char* scheme;
    } cases[] = {{"http://x/", "http"},      {"HTTPS://quillvane.app/app/", "https"}, {"", ""},
                 {"no scheme here", ""},     {"1ab://x", ""},                         {"a+b.c-d:x", "a+b.c-d"}};
    for (const auto& c : cases) EXPECT_EQ(install::url_scheme(c.url), c.scheme) << c.url;
    // A page whose address does not parse only gets the status.
    platform::Caller odd{"main", "not a url", true};
    // The shell reads as installed because of the install_hooks command above, not because of this
    // call.
    EXPECT_EQ(install::install_hooks(odd.url).shell, true);
    EXPECT_EQ(install::url_scheme("quillvane://localhost/index.html"), "quillvane");
}

// --- Consent flow of "enable-tracking" ------------------------------------------

struct Consent : ::testing::Test {
    // The order of the members matters: the paths are built from home, and tracking is given the
    // shell and app of f, so it must be built after f and destroyed before it.
    test::TempHome home;
    fs::path tools = home.path() / "tools";
    fs::path record = home.path() / "record";
    test::FakeApp f;
    tracker::Tracking tracking{f.shell, app::tracker_links(f.app)};
    Consent() {
        fs::create_directories(record);
        test::write_program(tools / "osascript",
                            "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$QV_RECORD/osascript.tmp\" && "
                            "mv \"$QV_RECORD/osascript.tmp\" \"$QV_RECORD/osascript\"\n"
                            "cat \"$QV_RECORD/answer\"\n");
        ::setenv("QUILLVANE_PLATFORM_TOOLS", tools.c_str(), 1);
        ::setenv("QV_RECORD", record.c_str(), 1);
    }
    // The variables belong to the process, so they are cleared for the tests that follow.
    ~Consent() override {
        ::unsetenv("QUILLVANE_PLATFORM_TOOLS");
        ::unsetenv("QV_RECORD");
    }
};

TEST_F(Consent, TurnOnInstallsAnnouncesAndOpensThePanel) {
    test::write_text(record / "answer", "button returned:Turn on\n");
    tracker::on_enable_tracking(tracking);
    // The flow goes on after the call returns, so the test waits for its last step, the posted
    // one. The hooks event is sent before that, which is why it can be checked at once.
    ASSERT_TRUE(test::wait_until([&] { return f.shell.posted_count() > 0; }));
    const auto hooks = f.shell.emitted_named("hooks");
    ASSERT_EQ(hooks.size(), 1u);
    EXPECT_EQ(hooks[0].payload, R"({"shell":true,"claude":true,"codex":true})");
    // Posted work waits in the fake shell until it is run here, and the event that opens the panel
    // appears only then.
    f.shell.run_posted();
    EXPECT_EQ(f.shell.emitted_named("qv-expand").size(), 1u);
    const std::string args = test::read_file(record / "osascript");
    // The length is given because a string built from the literal alone would stop at the NUL that
    // ends the first argument.
    EXPECT_TRUE(args.starts_with(std::string("-e\0", 3)));
    EXPECT_NE(args.find("with title \"Show your terminal activity?\" buttons {\"Not now\", \"Turn on\"} "
                        "default button \"Turn on\" with icon note"),
              std::string::npos);
}

TEST_F(Consent, NotNowOrNoDialogInstallsNothing) {
    test::write_text(record / "answer", "button returned:Not now\n");
    tracker::on_enable_tracking(tracking);
    // Waits for the record, which proves that the dialog was asked, before checking what followed
    // from it.
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(record / "osascript"); }));
    EXPECT_FALSE(tracker::confirm_enable_tracking());
    ::unsetenv("QUILLVANE_PLATFORM_TOOLS");
    // With the variable cleared the prepared program is no longer used, and having no "Turn on"
    // answer counts as a refusal just as "Not now" does.
    EXPECT_FALSE(tracker::confirm_enable_tracking());
    EXPECT_TRUE(f.shell.emitted_named("hooks").empty());
    EXPECT_FALSE(fs::exists(shared::hooks_path()));
}

}  // namespace
}  // namespace qv
