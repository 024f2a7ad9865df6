// The edits of a seat's .mcp.json and .codex/config.toml: only the
// "composio" entry changes, every other byte stays as the user wrote it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tools/config_text.h"

namespace qv {
namespace {

using json = nlohmann::json;
using Action = tools::TextEdit::Action;

// Builds an entry that holds nothing but a url, so a row's expected text gains one header line and
// one url line, or a single inline table.
toml::table entry_with_url(const std::string& url) {
    toml::table t;
    t.insert("url", url);
    return t;
}

// Builds an entry with a nested header table. A toml::table keeps its keys sorted, so http_headers
// comes out before url although url was inserted first, and the expected text shows the nested
// table inline: http_headers = { x-api-key = "k1" }.
toml::table entry_with_headers() {
    toml::table t = entry_with_url("https://mcp.example/s");
    toml::table h;
    h.insert("x-api-key", "k1");
    t.insert("http_headers", std::move(h));
    return t;
}

// One row of the table below. A before without a value stands for a file that does not exist, and
// an entry without a value asks for the composio table to be taken out. For unchanged and remove
// the loop does not look at after, so those rows leave it empty.
struct TomlCase {
    const char* name;
    std::optional<std::string> before;
    std::optional<toml::table> entry;
    Action action;
    std::string after;  // the whole text for write, part of the reason for refuse
};

// Runs the edit as a plain function from old text and entry to an action, a new text and a reason;
// no file is touched. Whole texts are compared, so one lost space or comment fails a row.
TEST(CodexConfigEdit, ChangesOnlyTheComposioTable) {
    // This text carries what parsing and printing again would lose: comments, the spaces before
    // one of them, and a single-quoted string. It has no composio table, so it serves the append,
    // removal and nothing-to-remove rows alike.
    const std::string user =
        "# my codex settings\n"
        "model = \"o3\"   # the one I like\n"
        "approval_policy = 'never'\n"
        "\n"
        "[mcp_servers.other]\n"
        "# a server of mine\n"
        "url = \"https://other\"\n";
    // Appending puts an empty line before the new header. Removal takes the table alone, so that
    // empty line stays: user + "\n" + table goes back to user + "\n", not to user. A comment
    // inside the old table ("# stale") goes with it, while the empty line and comment ahead of the
    // next header are kept.
    const TomlCase cases[] = {
        {"no file, nothing to remove", std::nullopt, std::nullopt, Action::unchanged, ""},
        {"no file: a new one of our own", std::nullopt, entry_with_url("https://a"), Action::write,
         "[mcp_servers.composio]\nurl = \"https://a\"\n"},
        {"no table yet: appended after the user's text", user, entry_with_url("https://a"), Action::write,
         user + "\n[mcp_servers.composio]\nurl = \"https://a\"\n"},
        {"no final line end: one is added before ours", "model = \"o3\"", entry_with_url("https://a"), Action::write,
         "model = \"o3\"\n\n[mcp_servers.composio]\nurl = \"https://a\"\n"},
        {"comments and other tables around ours stay",
         "# top\n[mcp_servers.composio]\nurl = \"https://old\" # stale\n\n# next one is mine\n[profiles.fast]\nmodel = "
         "\"o4\" # fast\n",
         entry_with_headers(), Action::write,
         "# top\n[mcp_servers.composio]\nhttp_headers = { x-api-key = \"k1\" }\nurl = \"https://mcp.example/s\"\n\n# "
         "next one is mine\n[profiles.fast]\nmodel = \"o4\" # fast\n"},
        {"our sub-table goes with ours",
         "[mcp_servers.composio]\nurl = \"https://old\"\n[mcp_servers.composio.http_headers]\na = \"b\"\n[tui]\nx = 1\n",
         entry_with_url("https://a"), Action::write, "[mcp_servers.composio]\nurl = \"https://a\"\n[tui]\nx = 1\n"},
        {"removed: the user's text stays", user + "\n[mcp_servers.composio]\nurl = \"https://a\"\n", std::nullopt,
         Action::write, user + "\n"},
        {"removed: nothing of the user's left", "[mcp_servers.composio]\nurl = \"https://a\"\n", std::nullopt,
         Action::remove, ""},
        {"removed: a comment of the user's keeps the file", "# keep me\n[mcp_servers.composio]\nurl = \"https://a\"\n",
         std::nullopt, Action::write, "# keep me\n"},
        {"nothing to remove", user, std::nullopt, Action::unchanged, ""},
        {"an inline table is replaced in place",
         "[mcp_servers]\ncomposio = { url = \"https://old\" } # ours\nother = { url = \"https://o\" }\n",
         entry_with_url("https://a"), Action::write,
         "[mcp_servers]\ncomposio = { url = \"https://a\" } # ours\nother = { url = \"https://o\" }\n"},
        {"an inline table is removed with its line", "[mcp_servers]\ncomposio = { url = \"https://old\" }\nother = 1\n",
         std::nullopt, Action::write, "[mcp_servers]\nother = 1\n"},
        {"Windows line ends are kept and used", "a = 1\r\n", entry_with_url("https://a"), Action::write,
         "a = 1\r\n\r\n[mcp_servers.composio]\r\nurl = \"https://a\"\r\n"},
        {"a multi-line string holding a header is not taken for one",
         "notes = \"\"\"\n[mcp_servers.composio]\n\"\"\"\n", entry_with_url("https://a"), Action::write,
         "notes = \"\"\"\n[mcp_servers.composio]\n\"\"\"\n\n[mcp_servers.composio]\nurl = \"https://a\"\n"},
        {"dotted keys cannot be edited faithfully", "[mcp_servers]\ncomposio.url = \"https://old\"\n",
         entry_with_url("https://a"), Action::refuse, "dotted keys"},
        {"dotted keys from the top", "mcp_servers.composio.url = \"https://old\"\n", std::nullopt, Action::refuse,
         "dotted keys"},
        {"mcp_servers written inline", "mcp_servers = { other = { url = \"x\" } }\n", entry_with_url("https://a"),
         Action::refuse, "inline"},
        {"mcp_servers is not a table", "mcp_servers = 3\n", entry_with_url("https://a"), Action::refuse, "not a table"},
        {"not TOML", "this is = = not toml\n", entry_with_url("https://a"), Action::refuse, "not valid TOML"},
        {"not TOML says where", "a = 1\nb = = 2\n", entry_with_url("https://a"), Action::refuse, "(line 2: "},
    };
    for (const auto& c : cases) {
        // Puts the row's name into each failure message, since every row fails at the same source
        // lines.
        SCOPED_TRACE(c.name);
        const auto e = tools::edit_codex_toml(c.before, c.entry);
        // A wrong action ends the whole test at this row, because text and reason mean something
        // else under another action. The text and reason checks below let later rows run.
        ASSERT_EQ(e.action, c.action) << e.reason << "\n" << e.text;
        if (c.action == Action::write) {
            EXPECT_EQ(e.text, c.after);
        }
        if (c.action == Action::refuse) {
            EXPECT_NE(e.reason.find(c.after), std::string::npos) << e.reason;
        }
    }
}

// Same reading as TomlCase: no before is a missing file, no entry is a removal, and after is the
// full text for write or a fragment of the reason for refuse.
struct JsonCase {
    const char* name;
    std::optional<std::string> before;
    std::optional<json> entry;
    Action action;
    std::string after;
};

// Checks that the new member takes on the style around it: a file indented by four spaces gets a
// member indented by four, and a file on one line gets the compact {"url":"u"}. Values elsewhere
// keep their spelling, such as 1.50 with its final zero.
TEST(ClaudeConfigEdit, ChangesOnlyTheComposioMember) {
    // The library sorts object keys, so headers is printed before url in the expected text
    // although it is given second.
    const json mcp = {{"url", "https://a"}, {"headers", {{"k", "v"}}}};
    // A removed member takes one comma with it: the one after it when it stands first, the one
    // before it, line break included, when it stands last. An mcpServers left empty stays as {} if
    // the user has another member; with nothing else in the file the action is remove, even with a
    // final line end.
    const JsonCase cases[] = {
        {"no file: ours, without a final line end", std::nullopt, mcp, Action::write,
         "{\n  \"mcpServers\": {\n    \"composio\": {\n      \"headers\": {\n        \"k\": \"v\"\n      },\n      "
         "\"url\": \"https://a\"\n    }\n  }\n}"},
        {"another server: ours follows it, the rest is as it was",
         "{\n    \"zeta\": 1.50,\n    \"mcpServers\": {\n        \"mine\": {\"command\": \"x\"}\n    }\n}\n",
         json{{"url", "u"}}, Action::write,
         "{\n    \"zeta\": 1.50,\n    \"mcpServers\": {\n        \"mine\": {\"command\": \"x\"},\n        "
         "\"composio\": {\n            \"url\": \"u\"\n        }\n    }\n}\n"},
        {"an older entry is replaced in place",
         "{\"mcpServers\": {\"composio\": {\"url\": \"old\"}, \"b\": 2}, \"a\": [1,2]}", json{{"url", "u"}},
         Action::write, "{\"mcpServers\": {\"composio\": {\"url\":\"u\"}, \"b\": 2}, \"a\": [1,2]}"},
        {"no mcpServers yet", "{\n  \"a\": true\n}", json{{"url", "u"}}, Action::write,
         "{\n  \"a\": true,\n  \"mcpServers\": {\n    \"composio\": {\n      \"url\": \"u\"\n    }\n  }\n}"},
        {"removed first of two", "{\"mcpServers\": {\"composio\": {}, \"b\": 2}}", std::nullopt, Action::write,
         "{\"mcpServers\": {\"b\": 2}}"},
        {"removed last of two", "{\"mcpServers\": {\"b\": 2,\n \"composio\": {}}}", std::nullopt, Action::write,
         "{\"mcpServers\": {\"b\": 2}}"},
        {"removed: nothing else left", "{\"mcpServers\": {\"composio\": {}}}\n", std::nullopt, Action::remove, ""},
        {"removed: the user's other member keeps the file", "{\"mcpServers\": {\"composio\": {}}, \"x\": 1}",
         std::nullopt, Action::write, "{\"mcpServers\": {}, \"x\": 1}"},
        {"a byte-order mark stays", "\xEF\xBB\xBF{\"mcpServers\": {}}", json{{"url", "u"}}, Action::write,
         "\xEF\xBB\xBF{\"mcpServers\": {\"composio\":{\"url\":\"u\"}}}"},
        {"nothing to remove", "{\"x\": 1}", std::nullopt, Action::unchanged, ""},
        {"top level not an object", "[1]", json{{"url", "u"}}, Action::refuse, "not an object"},
        {"mcpServers not an object", "{\"mcpServers\": []}", json{{"url", "u"}}, Action::refuse, "not an object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto e = tools::edit_mcp_json(c.before, c.entry);
        // As in the TOML test, a wrong action stops here and prints the reason and text that came
        // instead.
        ASSERT_EQ(e.action, c.action) << e.reason << "\n" << e.text;
        if (c.action == Action::write) {
            EXPECT_EQ(e.text, c.after);
        }
        if (c.action == Action::refuse) {
            EXPECT_NE(e.reason.find(c.after), std::string::npos) << e.reason;
        }
    }
}

}  // namespace
}  // namespace qv
