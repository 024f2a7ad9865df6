// Tool connections in a temporary HOME: the user id, connections.json, the
// seat tool pointers, the agents' configuration files and the guards, driven
// through the door on the recording shell.
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <regex>

#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include "build_config.h"
#include "core/door.h"
#include "platform/shell.h"
#include "seats_support.h"
#include "tools/door.h"
#include "tools/state.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Gives the permission bits without the file type. A path that cannot be examined gives 0, so a
// missing file fails a comparison with 0600 instead of passing unnoticed.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Wraps a 0 in the given number of levels: nested(2, "[", "]") is "[[0]]", and with "{\"a\":" and
// "}" it is {"a":{"a":0}}. It builds text in a loop, so 100000 levels cost no stack here.
std::string nested(std::size_t levels, const std::string& open, const std::string& close) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += open;
    text += "0";
    for (std::size_t i = 0; i < levels; ++i) text += close;
    return text;
}

// A directory iterator promises no order, so the names are sorted before a test compares them with
// a fixed list.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// True only if the reply has an error text containing both fragments, usually the file's name and
// the cause. The type is checked first because get_ref throws when the value is not a string.
bool mentions(const json& reply, const std::string& a, const std::string& b) {
    if (!reply.contains("error") || !reply["error"].is_string()) return false;
    const auto& error = reply["error"].get_ref<const std::string&>();
    return error.find(a) != std::string::npos && error.find(b) != std::string::npos;
}

// Sets up the tools door on a fake shell. A test fires a page event, the worker is drained, and
// the emitted reply is taken back as text, so a test sees both the exact answer and the files left
// under the temporary HOME.
class ToolsTest : public SeatsTest {
protected:
    // The order of these members matters: the registrar is built from the shell, and the
    // constructor then hands both the registrar and the worker to attach.
    platform::FakeShell shell;
    core::SerialWorker worker{"tools-test"};
    core::Registrar registrar{shell};
    platform::Caller caller = main_caller();
    fs::path user = home.path() / ".quillvane" / "user";

    ToolsTest() {
        // Attaching here means the events are registered before a test body runs. The door gets
        // this fixture's worker, which is what lets fire_text wait for it.
        tools::attach(registrar, tools::DoorOptions{&worker});
    }

    // Fires one event and answers the payload of the one reply (or "" when
    // none came).
    std::string fire(const std::string& event, const json& payload) { return fire_text(event, payload.dump()); }
    // Takes the payload as raw text, so a test can send what a json value cannot hold, such as
    // repeated keys or broken syntax. An empty result means that no reply came.
    std::string fire_text(const std::string& event, const std::string& payload) {
        shell.fire_page_event(caller, event, payload);
        // Handlers may leave work on the worker, so it has to finish before the replies are
        // collected; otherwise a late reply could be missed or counted for the next event.
        worker.drain();
        auto out = shell.take_emitted();
        if (out.empty()) return "";
        // These are EXPECT and not ASSERT because a fatal check can only be used in a function
        // that returns void.
        EXPECT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].event, event + "-result");
        return out[0].payload;
    }
};

// Vector equality checks the order as well as the names, so an event added, dropped or moved fails
// here.
TEST_F(ToolsTest, RegistersItsSixEventsInOrder) {
    EXPECT_EQ(registrar.events(),
              (std::vector<std::string>{"open-composio-connect", "composio-status", "composio-connection-save",
                                        "composio-tools-toggle", "composio-configs-write", "composio-fanout-seats"}));
}

// Follows the id through its life: made on first use, returned unchanged afterwards, read
// leniently after a hand edit, and made anew when the file holds no id.
TEST_F(ToolsTest, UserIdIsRandomPrivateAndKept) {
    const auto id = tools::ensure_composio_user_id();
    ASSERT_TRUE(id);
    // regex_match has to cover the whole string, so this also pins the length at exactly 32
    // lowercase hexadecimal digits.
    EXPECT_TRUE(std::regex_match(*id, std::regex("[0-9a-f]{32}"))) << *id;
    EXPECT_EQ(read_file(user / "id"), *id);  // no line end
    EXPECT_EQ(mode_of(user / "id"), 0600u);
    EXPECT_EQ(mode_of(user), 0700u);
    EXPECT_EQ(tools::ensure_composio_user_id(), id);
    EXPECT_EQ(names_in(user), std::vector<std::string>{"id"});  // no temporary file left

    // A hand-edited file with a line end gives the id without it.
    write_file(user / "id", "  00ff00ff00ff00ff00ff00ff00ff00ff\n");
    // White space is trimmed on both sides: the file has two spaces in front and a line end
    // behind.
    EXPECT_EQ(tools::ensure_composio_user_id(), "00ff00ff00ff00ff00ff00ff00ff00ff");

    // An empty file is replaced by a new id; no two ids are alike.
    write_file(user / "id", " \n");
    // The file is not of zero length; it holds a space and a line end, which count as empty once
    // trimmed.
    const auto fresh = tools::ensure_composio_user_id();
    ASSERT_TRUE(fresh);
    EXPECT_NE(*fresh, *id);
    EXPECT_EQ(read_file(user / "id"), *fresh);
    EXPECT_EQ(mode_of(user / "id"), 0600u);

    ScopedEnv no_home("HOME", std::nullopt);
    // Without HOME there is no place to keep an id, so the result is empty; an id that could not
    // be stored would differ on each call.
    EXPECT_FALSE(tools::ensure_composio_user_id());
}

// Toggles tools on and off for a seat and checks the answer, the pointer file and the status list
// together, then repeats the toggle where nothing may be written.
TEST_F(ToolsTest, StatusToggleAndPointerFiles) {
    const auto s = seat("agent-1");
    const std::string dir = s.string();
    // Slack is switched on before gmail on purpose: the status below must list gmail first, which
    // shows that its order does not come from the order of enabling.
    for (const char* tool : {"slack", "gmail"})
        EXPECT_EQ(fire("composio-tools-toggle", {{"dir", dir}, {"tool", tool}, {"enabled", true}}),
                  R"({"dir":)" + json(dir).dump() + R"(,"tool":")" + tool + R"(","enabled":true})")
            << tool;
    // The pointer file holds no connection data, only a reference to the gmail key of the user's
    // connections.json. The whole text is compared, including the missing final line end.
    EXPECT_EQ(read_file(s / "tools" / "gmail.json"),
              "{\n  \"origin\": \"marketplace\",\n  \"ref\": \"user/connections.json#gmail\"\n}");
    EXPECT_EQ(mode_of(s / "tools" / "gmail.json"), 0600u);

    // Unknown tools neither write nor remove; the request is echoed.
    write_file(s / "tools" / "mytool.json", "{}");
    EXPECT_EQ(fire("composio-tools-toggle", {{"dir", dir}, {"tool", "mytool"}, {"enabled", false}}),
              R"({"dir":)" + json(dir).dump() + R"(,"tool":"mytool","enabled":false})");
    // The toggle asked for removal and the file exists, so only the check for a known tool keeps
    // it in place.
    EXPECT_TRUE(exists(s / "tools" / "mytool.json"));
    fire("composio-tools-toggle", {{"dir", dir}, {"tool", "../x"}, {"enabled", true}});
    // Joined to the tools folder, "../x" would name x.json in the seat itself, so that is where a
    // stray file would show up.
    EXPECT_FALSE(exists(s / "x.json"));

    const auto status = json::parse(fire("composio-status", {{"dir", dir}}));
    EXPECT_EQ(status["dir"], dir);
    // This test never sets up an id, yet the status has to carry a well-formed one.
    EXPECT_TRUE(std::regex_match(status["user_id"].get<std::string>(), std::regex("[0-9a-f]{32}")));
    EXPECT_EQ(status["connections"], json::object());
    EXPECT_EQ(status["enabled_tools"], json::array({"gmail", "slack"}));  // table order

    fire("composio-tools-toggle", {{"dir", dir}, {"tool", "gmail"}, {"enabled", false}});
    EXPECT_FALSE(exists(s / "tools" / "gmail.json"));
    EXPECT_EQ(json::parse(fire("composio-status", {{"dir", dir}}))["enabled_tools"], json::array({"slack"}));

    // Outside the staff root: answered, nothing made.
    const auto outside = home.path() / "elsewhere";
    fs::create_directories(outside);
    // A folder that is no seat still gets a full status answer, with an empty tool list, so the
    // page is not left waiting.
    const auto other = json::parse(fire("composio-status", {{"dir", outside.string()}}));
    EXPECT_EQ(other["enabled_tools"], json::array());
    fire("composio-tools-toggle", {{"dir", outside.string()}, {"tool", "gmail"}, {"enabled", true}});
    EXPECT_FALSE(exists(outside / "tools"));

    // A tools folder that is a link elsewhere is not written through.
    const auto s2 = seat("agent-2");
    // The path lies inside the seat by its text but leads outside it once the link is followed, so
    // comparing path text alone would let the write through.
    fs::create_directory_symlink(outside, s2 / "tools");
    fire("composio-tools-toggle", {{"dir", s2.string()}, {"tool", "gmail"}, {"enabled", true}});
    EXPECT_FALSE(exists(outside / "gmail.json"));

    // Keys in declared order.
    EXPECT_TRUE(fire("composio-status", {{"dir", dir}}).starts_with(R"({"dir":)"));
}

// Covers both sides of saving: a readable file is parsed, changed and printed again, while an
// unreadable one is left alone and the answer carries the error.
TEST_F(ToolsTest, ConnectionSaveKeepsWhatItCannotRead) {
    auto saved = fire("composio-connection-save", {{"app", "slack"}, {"connection_id", "c2"}, {"status", "ACTIVE"}});
    fire("composio-connection-save", {{"app", "gmail"}, {"connection_id", "c1"}, {"status", "ACTIVE"}});
    // This reply was taken before gmail was saved, so it lists slack alone.
    EXPECT_EQ(saved, R"({"connections":{"slack":{"connection_id":"c2","status":"ACTIVE"}}})");
    // Slack was saved first but gmail stands first in the file, since keys are sorted on writing.
    // The indent is two spaces and there is no final line end.
    EXPECT_EQ(read_file(user / "connections.json"),
              "{\n  \"gmail\": {\n    \"connection_id\": \"c1\",\n    \"status\": \"ACTIVE\"\n  },\n"
              "  \"slack\": {\n    \"connection_id\": \"c2\",\n    \"status\": \"ACTIVE\"\n  }\n}");
    EXPECT_EQ(mode_of(user / "connections.json"), 0600u);

    // Another JSON type is passed on and written back unchanged; a byte-order
    // mark stays, and the keys are written in byte order.
    write_file(user / "connections.json", "[1,2]");
    EXPECT_EQ(fire("composio-connection-save", {{"app", "x"}, {"connection_id", "c"}, {"status", "ACTIVE"}}),
              R"({"connections":[1,2]})");
    // An array has no place for a named connection, so x is not added; only the layout of the file
    // changes.
    EXPECT_EQ(read_file(user / "connections.json"), "[\n  1,\n  2\n]");
    write_file(user / "connections.json", "\xEF\xBB\xBF{\"z\":{\"status\":\"ACTIVE\",\"connection_id\":\"c9\",\"n\":1.5}}");
    fire("composio-connection-save", {{"app", "a"}, {"connection_id", "c"}, {"status", "ACTIVE"}});
    // Unlike .mcp.json, this file is printed anew: the members of z were written as status,
    // connection_id, n and come back sorted. The extra member n survives.
    EXPECT_EQ(read_file(user / "connections.json"),
              "\xEF\xBB\xBF{\n  \"a\": {\n    \"connection_id\": \"c\",\n    \"status\": \"ACTIVE\"\n  },\n"
              "  \"z\": {\n    \"connection_id\": \"c9\",\n    \"n\": 1.5,\n    \"status\": \"ACTIVE\"\n  }\n}");

    // What the reader refuses is answered as if empty, left byte for byte,
    // and the answer says why nothing was saved.
    struct Case {
        // The texts are cut short, repeat a key, are empty, nest too deep, or hold a number that
        // would not survive. 12345678901234567890123 is above the largest 64-bit value,
        // 18446744073709551615, so it would be read as a floating-point number and printed with
        // other digits.
        std::string content;
        std::string why;
    } cases[] = {
        {"{\"gmail\": ", "not valid JSON"},
        {R"({"a":1,"a":2})", "not valid JSON"},
        {"", "not valid JSON"},
        {std::string(100000, '['), "nested deeper than 256 levels"},
        {nested(100000, "{\"a\":", "}"), "nested deeper than 256 levels"},
        {R"({"gmail":{"connection_id":"c","status":"ACTIVE","n":12345678901234567890123}})",
         "number that would change"},
    };
    // The answer shows the new connection on its own, as if the file had been empty, although
    // nothing was stored. The error beside it is what tells the two cases apart.
    const json expected = {{"x", {{"connection_id", "c"}, {"status", "ACTIVE"}}}};
    for (const auto& c : cases) {
        // The nested object text is 600001 characters long, so failure messages show only the
        // first 40.
        const auto label = c.content.substr(0, 40);
        write_file(user / "connections.json", c.content);
        const auto reply = json::parse(
            fire("composio-connection-save", {{"app", "x"}, {"connection_id", "c"}, {"status", "ACTIVE"}}));
        EXPECT_EQ(reply["connections"], expected) << label;
        EXPECT_TRUE(mentions(reply, "connections.json", c.why)) << label << " " << reply.dump();
        EXPECT_EQ(read_file(user / "connections.json"), c.content) << label;
        // A status asked afterwards reads the refused file again and reports no connections. The
        // folder need not be a seat for this, because connections belong to the user.
        EXPECT_EQ(json::parse(fire("composio-status", {{"dir", "/tmp"}}))["connections"], json::object()) << label;
    }

    // One that cannot be read at all: the same.
    fs::remove(user / "connections.json");
    // A folder under the file's name makes reading fail for every account, whereas taking away
    // permissions would not stop root.
    fs::create_directory(user / "connections.json");
    const auto reply =
        json::parse(fire("composio-connection-save", {{"app", "x"}, {"connection_id", "c"}, {"status", "ACTIVE"}}));
    EXPECT_TRUE(mentions(reply, "connections.json", "cannot be read")) << reply.dump();
    EXPECT_TRUE(fs::is_directory(user / "connections.json"));
}

// Takes .mcp.json through adding, removing and deleting, then through requests that must leave
// both configuration files unwritten.
TEST_F(ToolsTest, ClaudeConfigMergesAndDeletes) {
    const auto s = seat("agent-1");
    const std::string dir = s.string();
    const json mcp = {{"type", "http"}, {"url", "https://mcp.example/u/1"}, {"headers", {{"x-api-key", "k"}}}};
    // The folder is printed through json so that it is quoted and escaped just as in the real
    // reply.
    const std::string ok = R"({"dir":)" + json(dir).dump() + R"(,"ok":true})";

    write_file(s / ".mcp.json", R"({"zeta":1,"mcpServers":{"other":{"command":"x"}}})");
    EXPECT_EQ(fire("composio-configs-write", {{"dir", dir}, {"mcp", mcp}}), ok);
    // Compares values first, which ignores the order of members; the text comparison after it then
    // pins the order and spacing.
    EXPECT_EQ(json::parse(read_file(s / ".mcp.json")),
              json::parse(R"({"mcpServers":{"composio":)" + mcp.dump() + R"(,"other":{"command":"x"}},"zeta":1})"));
    // The user's text stays as written; the entry joins it in the same style.
    EXPECT_EQ(read_file(s / ".mcp.json"), R"({"zeta":1,"mcpServers":{"other":{"command":"x"},"composio":)" + mcp.dump() + "}}");
    EXPECT_EQ(mode_of(s / ".mcp.json"), 0600u);

    // Removing composio keeps the user's other server.
    EXPECT_EQ(fire("composio-configs-write", {{"dir", dir}, {"mcp", nullptr}}), ok);
    EXPECT_EQ(json::parse(read_file(s / ".mcp.json")), json::parse(R"({"mcpServers":{"other":{"command":"x"}},"zeta":1})"));

    // A file that holds only composio goes away; "mcp" absent means none.
    write_file(s / ".mcp.json", R"({"mcpServers":{"composio":{}}})");
    EXPECT_EQ(fire("composio-configs-write", {{"dir", dir}}), ok);
    // With composio gone nothing of the user's is left, so the file is deleted instead of being
    // kept as an empty object.
    EXPECT_FALSE(exists(s / ".mcp.json"));

    // Makes sure that no Codex file exists before the refused request, so its absence afterwards
    // proves that none was written. A file that is already missing is no error for fs::remove.
    fs::remove(s / ".codex" / "config.toml");

    // A description that would run a local program is refused whole.
    const auto local = json::parse(fire("composio-configs-write", {{"dir", dir}, {"mcp", {{"command", "sh"}, {"url", "https://x"}}}}));
    // The description also has a url, but the command alone is enough to refuse it.
    EXPECT_EQ(local["ok"], false);
    EXPECT_EQ(local["error"], "the tool description names a local program to run; only servers reached by URL are written");
    EXPECT_FALSE(exists(s / ".mcp.json"));
    EXPECT_FALSE(exists(s / ".codex" / "config.toml"));

    // Outside the staff root, and the staff root itself: not a seat.
    EXPECT_EQ(fire("composio-configs-write", {{"dir", "/tmp"}, {"mcp", mcp}}),
              R"({"dir":"/tmp","ok":false,"error":"not a staff seat: the folder is not a seat in the staff folder"})");
    // The staff root lies within the staff folder but is not a seat in it, so a check for "inside
    // the root" that accepts the root itself would fail here.
    EXPECT_EQ(json::parse(fire("composio-configs-write", {{"dir", root.string()}, {"mcp", mcp}}))["ok"], false);
    EXPECT_FALSE(exists(root / ".mcp.json"));
    EXPECT_FALSE(exists(root / ".codex" / "config.toml"));
}

// Adds, replaces and removes the entry in a file full of things that printing it anew would alter,
// and compares every byte after each step.
TEST_F(ToolsTest, ClaudeConfigIsWrittenBackAsTheUserWroteIt) {
    const auto s = seat("agent-1");
    const std::string dir = s.string();
    const fs::path file = s / ".mcp.json";
    const std::string ok = R"({"dir":)" + json(dir).dump() + R"(,"ok":true})";
    // The user's own file: a byte-order mark, members out of byte order, a
    // fraction, a 64-bit unsigned number, text beyond ASCII, and a server
    // after the place a new entry goes.
    const std::string head =
        "\xEF\xBB\xBF{\n"
        "  \"zeta\": 1.5,\n"
        "  \"mcpServers\": {\n"
        "    \"zulu\": {\n"
        "      \"url\": \"https://z\",\n"
        "      \"headers\": {\n"
        "        \"b\": \"2\",\n"
        "        \"a\": \"1\"\n"
        "      }\n"
        "    },\n"
        "    \"alpha\": {\n"
        "      \"command\": \"run\",\n"
        "      \"args\": [\n"
        "        \"-x\",\n"
        "        18446744073709551615\n"
        "      ]\n"
        "    }";
    // The text is cut right after the last server, which is where a new member goes. The expected
    // file is therefore head, entry and tail joined, with no byte of either part changed.
    const std::string tail =
        "\n  },\n"
        "  \"big\": -123456789012345678,\n"
        "  \"\u00e9t\u00e9\": \"\u2713\"\n"
        "}\n";
    const std::string mine = head + tail;
    write_file(file, mine);

    // The comma comes first because head ends without one. The requests give url before type, but
    // keys are sorted, so type is printed first, indented to match the user's servers.
    const auto entry = [](const std::string& url) {
        return ",\n    \"composio\": {\n      \"type\": \"http\",\n      \"url\": \"" + url + "\"\n    }";
    };
    EXPECT_EQ(fire("composio-configs-write", {{"dir", dir}, {"mcp", {{"url", "https://m/1"}, {"type", "http"}}}}), ok);
    EXPECT_EQ(read_file(file), head + entry("https://m/1") + tail);
    EXPECT_EQ(mode_of(file), 0600u);

    // A newer description replaces the entry where it stands.
    EXPECT_EQ(fire("composio-configs-write", {{"dir", dir}, {"mcp", {{"url", "https://m/2"}, {"type", "http"}}}}), ok);
    // Had the second write added a member instead of replacing one, two entries would stand
    // between head and tail.
    EXPECT_EQ(read_file(file), head + entry("https://m/2") + tail);

    // A sync that brings no description (the page sends null, or nothing)
    // takes only the entry away: the user's file is as it was, byte for byte.
    EXPECT_EQ(fire("composio-configs-write", {{"dir", dir}, {"mcp", nullptr}}), ok);
    // The comma that came with the entry has to go too, or the last server would be followed by
    // one and the file would no longer be valid JSON.
    EXPECT_EQ(read_file(file), mine);
    // Puts an entry back so that the next request, which leaves out "mcp", has something to
    // remove. Its reply is not of interest here.
    fire("composio-configs-write", {{"dir", dir}, {"mcp", {{"url", "https://m/3"}}}});
    EXPECT_EQ(fire_text("composio-configs-write", R"({"dir":)" + json(dir).dump() + "}"), ok);
    EXPECT_EQ(read_file(file), mine);

    // An entry the user moved between servers stays there.
    const std::string middle =
        "{\n  \"mcpServers\": {\n    \"b\": {},\n    \"composio\": {\n      \"url\": \"old\"\n    },\n"
        "    \"a\": {}\n  }\n}\n";
    write_file(file, middle);
    fire("composio-configs-write", {{"dir", dir}, {"mcp", {{"url", "new"}}}});
    // "old" occurs once in the text, as the url, so the replacement yields the same file with only
    // that value changed and the entry still between b and a.
    EXPECT_EQ(read_file(file), std::regex_replace(middle, std::regex("old"), "new"));
}

// Each unusable file must give an error that names the file and the cause, stay byte for byte, and
// not keep the Codex file from being written.
TEST_F(ToolsTest, ClaudeConfigRefusesWhatItCannotTakeAndSaysWhy) {
    const auto s = seat("agent-1");
    const std::string dir = s.string();
    const fs::path file = s / ".mcp.json";
    const json mcp = {{"type", "http"}, {"url", "https://mcp.example/u/1"}};
    struct Case {
        std::string content;
        // The run of 100000 opening brackets is never closed, yet the depth is the expected cause,
        // so the reader has to stop at the limit before it meets the missing end. The last text
        // hides its depth below a valid mcpServers.
        std::string why;
    } cases[] = {
        {"[1]", "top level is not an object"},
        {R"({"mcpServers":[]})", "\"mcpServers\" is not an object"},
        {"{ not json", "not valid JSON"},
        {R"({"a":1,"a":1})", "not valid JSON"},
        {"", "not valid JSON"},
        {std::string(100000, '['), "nested deeper than 256 levels"},
        {"{\"mcpServers\":{\"x\":" + nested(100000, "[", "]") + "}}", "nested deeper than 256 levels"},
    };
    for (const auto& c : cases) {
        const auto label = c.content.substr(0, 40);
        write_file(file, c.content);
        // Each round starts without the Codex file, so finding it afterwards shows that this very
        // request wrote it.
        fs::remove(s / ".codex" / "config.toml");
        const auto reply = json::parse(fire("composio-configs-write", {{"dir", dir}, {"mcp", mcp}}));
        EXPECT_EQ(reply["ok"], false) << label;
        EXPECT_TRUE(mentions(reply, ".mcp.json", c.why)) << label << " " << reply.dump();
        EXPECT_TRUE(mentions(reply, ".mcp.json", "left as it is")) << label;
        EXPECT_EQ(read_file(file), c.content) << label;
        // The Codex file is written all the same.
        EXPECT_TRUE(exists(s / ".codex" / "config.toml")) << label;
        // Removing the entry is refused the same way.
        EXPECT_EQ(json::parse(fire("composio-configs-write", {{"dir", dir}, {"mcp", nullptr}}))["ok"], false) << label;
        // Checked a second time because the removal request has run since.
        EXPECT_EQ(read_file(file), c.content) << label;
    }

    fs::remove(file);
    // A folder in the file's place must be reported and left standing, not replaced by a file.
    fs::create_directory(file);
    const auto reply = json::parse(fire("composio-configs-write", {{"dir", dir}, {"mcp", mcp}}));
    EXPECT_EQ(reply["ok"], false);
    EXPECT_TRUE(mentions(reply, ".mcp.json", "not a regular file")) << reply.dump();
    EXPECT_TRUE(fs::is_directory(file));
}

// Numbers that a parsed value could not hold are no reason to refuse any
// more: the user's text around the entry is kept as written.
TEST_F(ToolsTest, ClaudeConfigKeepsNumbersAsWritten) {
    const auto s = seat("agent-1");
    const std::string dir = s.string();
    // The first number is too large for a 64-bit integer; the second has more digits than a double
    // holds and would be read as 1.0. A connections.json with the first one is refused, because
    // that file is printed anew from its values.
    for (const std::string number : {"12345678901234567890123", "1.00000000000000001"}) {
        const std::string before = R"({"mcpServers":{"x":{"n":)" + number + "}}}";
        write_file(s / ".mcp.json", before);
        const auto reply = json::parse(fire("composio-configs-write", {{"dir", dir}, {"mcp", {{"url", "u"}}}}));
        EXPECT_EQ(reply["ok"], true) << reply.dump();
        // The new member follows x in compact form, and the digits are exactly those written to
        // the file before.
        EXPECT_EQ(read_file(s / ".mcp.json"), R"({"mcpServers":{"x":{"n":)" + number + R"(},"composio":{"url":"u"}}})");
    }
}

// The entry sits two objects down in .mcp.json, so its own depth adds to theirs. A description
// without a bound could give a file that the next write refuses to read.
TEST_F(ToolsTest, DescriptionsAreBoundedSoTheFileStaysReadable) {
    const auto s = seat("agent-1");
    const std::string dir = s.string();
    // Puts the description into the payload as text, so that very deep or unclosed ones can be
    // sent without first building a json value.
    const auto write = [&](const std::string& mcp) {
        return fire_text("composio-configs-write", R"({"dir":)" + json(dir).dump() + R"(,"mcp":)" + mcp + "}");
    };

    // As deep as .mcp.json can take it: written, and read back by the next write.
    const auto deepest = nested(tools::kDescriptionMaxDepth, "[", "]");
    EXPECT_EQ(json::parse(write(deepest))["ok"], true);
    EXPECT_EQ(json::parse(read_file(s / ".mcp.json"))["mcpServers"]["composio"], json::parse(deepest));
    // This write has to read the file holding the deepest entry, so it succeeds only if that file
    // is still within the reader's limit.
    EXPECT_EQ(json::parse(write(R"({"url":"https://m"})"))["ok"], true);
    EXPECT_EQ(json::parse(read_file(s / ".mcp.json"))["mcpServers"]["composio"]["url"], "https://m");

    // One level more is refused whole, with the reason; nothing changes.
    const auto before = read_file(s / ".mcp.json");
    // Both files are remembered because a refused description must not reach either of them,
    // unlike a bad file, which stops only its own write.
    const auto codex_before = read_file(s / ".codex" / "config.toml");
    // This depth is still decoded, so the page gets an answer with a reason. The far deeper
    // payloads below get none, which fire_text shows as an empty string.
    const auto reply = json::parse(write(nested(tools::kDescriptionMaxDepth + 1, "[", "]")));
    EXPECT_EQ(reply["ok"], false);
    EXPECT_TRUE(mentions(reply, "description", "nested deeper than")) << reply.dump();
    EXPECT_EQ(read_file(s / ".mcp.json"), before);
    EXPECT_EQ(read_file(s / ".codex" / "config.toml"), codex_before);

    // Far deeper is not even decoded: dropped without an answer.
    EXPECT_EQ(write(nested(100000, "{\"a\":", "}")), "");
    EXPECT_EQ(write(std::string(100000, '[')), "");
    EXPECT_EQ(read_file(s / ".mcp.json"), before);
}

// Checks how a description is carried over into Codex terms and that other settings live through
// it. Values are read back with the TOML parser here.
TEST_F(ToolsTest, CodexConfigMergesAndDeletes) {
    const auto s = seat("agent-1");
    const std::string dir = s.string();
    const fs::path cfg = s / ".codex" / "config.toml";
    // Headers become http_headers, and only text values are taken: x-api-key stays, while x-n with
    // its number 5 is left out, as is type.
    const json mcp = {{"url", "https://mcp.example/u/1"}, {"headers", {{"x-api-key", "k"}, {"x-n", 5}}}, {"type", "http"}};

    write_file(cfg, "# mine\nmodel = \"o3\"\n[mcp_servers.other]\nurl = \"https://o\"\n");
    EXPECT_EQ(json::parse(fire("composio-configs-write", {{"dir", dir}, {"mcp", mcp}}))["ok"], true);
    EXPECT_EQ(mode_of(cfg), 0600u);
    auto doc = toml::parse(read_file(cfg));
    EXPECT_EQ(doc["model"].value<std::string>(), "o3");
    EXPECT_EQ(doc["mcp_servers"]["other"]["url"].value<std::string>(), "https://o");
    EXPECT_EQ(doc["mcp_servers"]["composio"]["url"].value<std::string>(), "https://mcp.example/u/1");
    EXPECT_EQ(doc["mcp_servers"]["composio"]["http_headers"]["x-api-key"].value<std::string>(), "k");
    EXPECT_FALSE(doc["mcp_servers"]["composio"]["http_headers"]["x-n"]);
    EXPECT_FALSE(doc["mcp_servers"]["composio"]["type"]);

    // Headers without a text value still give the table; no url, no entry.
    fire("composio-configs-write", {{"dir", dir}, {"mcp", {{"headers", {{"n", 1}}}}}});
    doc = toml::parse(read_file(cfg));
    // This one is an ASSERT because the next line uses the pointer, which is null if the table is
    // missing.
    ASSERT_TRUE(doc["mcp_servers"]["composio"]["http_headers"].as_table());
    EXPECT_TRUE(doc["mcp_servers"]["composio"]["http_headers"].as_table()->empty());
    EXPECT_FALSE(doc["mcp_servers"]["composio"]["url"]);

    fire("composio-configs-write", {{"dir", dir}, {"mcp", nullptr}});
    doc = toml::parse(read_file(cfg));
    EXPECT_FALSE(doc["mcp_servers"]["composio"]);
    // Removal takes composio alone; the other server from the first step is still there after
    // three writes.
    EXPECT_TRUE(doc["mcp_servers"]["other"]);

    write_file(cfg, "[mcp_servers.composio]\nurl = \"u\"\n");
    EXPECT_EQ(json::parse(fire("composio-configs-write", {{"dir", dir}, {"mcp", nullptr}}))["ok"], true);
    // The file held nothing but the composio table, so it is deleted, as .mcp.json is in the same
    // case.
    EXPECT_FALSE(exists(cfg));

    // A header of a hundred thousand dotted parts would overflow the stack
    // inside the TOML parser: it is refused before parsing.
    std::string deep_header = "[mcp_servers";
    for (int i = 0; i < 100000; ++i) deep_header += ".a";
    deep_header += "]\nurl = \"u\"\n";
    // The three texts fail in different ways: valid TOML of the wrong type, broken syntax, and too
    // deep a header. Each must stay as it is, with the reason in the reply.
    for (const std::string& content : {std::string("mcp_servers = 3\n"), std::string("[broken\n"), deep_header}) {
        write_file(cfg, content);
        const auto reply = json::parse(fire("composio-configs-write", {{"dir", dir}, {"mcp", mcp}}));
        EXPECT_EQ(reply["ok"], false) << content.substr(0, 80);
        EXPECT_TRUE(mentions(reply, "config.toml", "left as it is")) << reply.dump().substr(0, 400);
        EXPECT_EQ(read_file(cfg), content);
        // The Claude Code file is written all the same.
        EXPECT_TRUE(exists(s / ".mcp.json"));
    }
}

// Checks the URL guard on its own and then through the event, so that the door is shown to use the
// same verdict.
TEST_F(ToolsTest, ConnectUrlGuard) {
    const std::string host(config::kToolsConnectHost);
    EXPECT_EQ(host, "connect.composio.dev");
    // Comparing the length as well pins the constant to the 20 characters of the name, with
    // nothing behind them.
    EXPECT_EQ(host.size(), 20u);
    struct Case {
        std::string url;
        bool allowed;
    } cases[] = {
        {"https://" + host + "/link/abc", true},
        {"https://" + host, true},
        {"https://user:pw@" + host + ":8443/x", true},
        {"http://" + host + "/x", false},
        {"HTTPS://" + host + "/x", false},
        {"https://CONNECT.composio.dev/x", false},
        {"https://evil" + host + "/x", false},
        {"https://" + host + ".evil.example/x", false},
        {"https://" + host + "@evil.example/x", false},
        {"https://evil.example#@" + host + "/", false},
        {"https://" + host + "/x y", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tools::composio_url_allowed(c.url), c.allowed) << c.url;
        // The list of opened URLs grows over the whole loop, so each row counts from the size
        // before its own event.
        const auto before = shell.opened().size();
        EXPECT_EQ(fire("open-composio-connect", {{"url", c.url}}), "");  // never answered
        // What is admitted reaches the shell's opener as it came.
        const auto opened = shell.opened();
        // Fatal, because back() on an empty list is undefined when an allowed URL was not opened.
        ASSERT_EQ(opened.size(), before + (c.allowed ? 1u : 0u)) << c.url;
        if (c.allowed) {
            EXPECT_EQ(opened.back(), c.url);
        }
    }
}

// A folder in the staff root is listed when its tools folder holds a file with the app's name;
// nothing else about the folder is asked.
TEST_F(ToolsTest, FanOutListsSeatsWithTheTool) {
    const auto a = seat("agent-1");
    const auto b = seat("agent-2");
    fs::create_directories(root / "not-a-seat" / "tools");  // no character.md: still listed
    // The content is not even JSON, so the listing depends on the file being there and not on what
    // it says.
    write_file(a / "tools" / "gmail.json", "x");
    write_file(root / "not-a-seat" / "tools" / "gmail.json", "x");
    fs::create_directories(b / "tools" / "gmail.json");  // a folder, not a file
    // A plain file directly in the staff root has no tools folder; the walk has to step over it
    // without failing.
    write_file(root / "stray.json", "");

    auto reply = json::parse(fire("composio-fanout-seats", {{"app", "gmail"}}));
    EXPECT_EQ(reply["app"], "gmail");
    auto dirs = reply["dirs"].get<std::vector<std::string>>();
    // The reply may list the folders in any order, so they are sorted before the comparison.
    std::sort(dirs.begin(), dirs.end());
    EXPECT_EQ(dirs, (std::vector<std::string>{a.string(), (root / "not-a-seat").string()}));

    EXPECT_EQ(fire("composio-fanout-seats", {{"app", "slack"}}), R"({"app":"slack","dirs":[]})");
    // Names that are empty, made of dots, or contain a separator or a NUL find no seat. The length
    // 6 is given because a string built from the literal alone would end at the NUL and become
    // "gm".
    for (const std::string& app : std::vector<std::string>{"", ".", "..", "../agent-1/tools/gmail", "a\\b", std::string("gm\0ail", 6)}) {
        EXPECT_EQ(tools::seats_with_composio_tool(app), std::vector<std::string>{}) << app;
    }
    // Without HOME: no seats.
    ScopedEnv no_home("HOME", std::nullopt);
    // The event is still answered, with an empty list, so the page can tell no seats from no
    // reply.
    EXPECT_EQ(fire("composio-fanout-seats", {{"app", "gmail"}}), R"({"app":"gmail","dirs":[]})");
}

TEST_F(ToolsTest, UndecodablePayloadsAreDropped) {
    const auto s = seat("agent-1");
    // Each payload breaks one rule: a missing dir, a repeated key, text where a boolean belongs, a
    // missing status, a number as dir, an array in place of an object, and text after the end of
    // the object. They go through fire_text because several are not valid JSON.
    for (const auto& [event, payload] : std::vector<std::pair<std::string, std::string>>{
             {"composio-status", "{}"},
             {"composio-status", R"({"dir":"a","dir":"b"})"},
             {"composio-tools-toggle", R"({"dir":"x","tool":"gmail","enabled":"yes"})"},
             {"composio-connection-save", R"({"app":"gmail","connection_id":"c"})"},
             {"composio-configs-write", R"({"dir":5})"},
             {"composio-fanout-seats", R"(["gmail"])"},
             {"composio-fanout-seats", R"({"app":"gmail"} x)"},
         }) {
        EXPECT_EQ(fire_text(event, payload), "") << event << " " << payload;
    }
    // The save request without a status must be dropped whole, not stored with a part missing.
    EXPECT_FALSE(exists(user / "connections.json"));
}

}  // namespace
}  // namespace qv::test
