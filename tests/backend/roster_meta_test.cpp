// The record's JSON form and the small readers of agent files.
#include <gtest/gtest.h>

#include "child_support.h"
#include "core/json_decode.h"
#include "core/capability.h"
#include "roster/collect.h"
#include "core/front_matter.h"
#include "test_support.h"

namespace qv::roster {
namespace {

using test::TempHome;
using test::write_file;

std::optional<core::Meta> fm(const std::string& text) { return core::read_frontmatter_text(text); }

// The opening line must be "---" once trimmed, and a key counts only in lower case at the start of
// a line with the colon right after it. The first non-empty value wins, and a block that yields no
// name gives nothing, whatever else it holds. After a header such as ">-" the value is the next
// non-blank indented line: "first" is taken and "second" is dropped. If an unindented key follows
// the header, the description stays empty and that key is read normally.
TEST(FrontMatter, ReadsTheFiveKeysOfTheLeadingBlock) {
    struct Case {
        const char* what;
        std::string text;
        std::optional<core::Meta> expected;
    } cases[] = {
        {"all keys", "---\nname: Ada\ndescription: counts\nauthor: me\nface: 🦊\nscope: ~/w\n---\nbody",
         core::Meta{"Ada", "counts", "me", "🦊", "~/w"}},
        {"crlf lines", "---\r\nname: Ada\r\n---\r\n", core::Meta{"Ada", "", "", "", ""}},
        {"opening line with spaces", "  ---  \nname: A\n---\n", core::Meta{"A", "", "", "", ""}},
        {"opening line with more text", "--- x\nname: A\n---\n", std::nullopt},
        {"no closing line takes the rest", "---\nname: A\ndescription: d", core::Meta{"A", "d", "", "", ""}},
        {"later empty name replaced", "---\nname:\nname: B\n---", core::Meta{"B", "", "", "", ""}},
        {"first non-empty name wins", "---\nname: A\nname: B\n---", core::Meta{"A", "", "", "", ""}},
        {"indented, capitalised or spaced keys ignored", "---\n name: A\nName: B\nname : C\nname: D\n---",
         core::Meta{"D", "", "", "", ""}},
        {"unicode white space indents too", "---\n\u00a0name: A\nname: D\n---", core::Meta{"D", "", "", "", ""}},
        {"publisher and creator fill author", "---\nname: A\npublisher: P\ncreator: C\n---", core::Meta{"A", "", "P", "", ""}},
        {"creator after empty author", "---\nname: A\nauthor:\ncreator: C\n---", core::Meta{"A", "", "C", "", ""}},
        {"no name", "---\ndescription: d\nauthor: a\n---", std::nullopt},
        {"empty block", "---\n---\nname: A", std::nullopt},
        {"empty text", "", std::nullopt},
        {"no block", "name: A\n", std::nullopt},
        {"folded description takes one line", "---\nname: A\ndescription: >-\n  first\n  second\n---",
         core::Meta{"A", "first", "", "", ""}},
        {"literal header with blank line", "---\nname: A\ndescription: |2+\n\n   one\n---", core::Meta{"A", "one", "", "", ""}},
        {"lone header before next key", "---\nname: A\ndescription: |\nface: x\n---", core::Meta{"A", "", "", "x", ""}},
        {"header at the end", "---\nname: A\ndescription: >\n---", core::Meta{"A", "", "", "", ""}},
        {"pipe and word is no header", "---\nname: A\ndescription: | word\n---", core::Meta{"A", "| word", "", "", ""}},
        {"quotes stripped", "---\nname: \"'A'\"\ndescription: 'it''s'\n---", core::Meta{"A", "it''s", "", "", ""}},
    };
    // The whole record is compared, so a value that lands in the wrong field fails as well.
    for (const auto& c : cases) EXPECT_EQ(fm(c.text), c.expected) << c.what;
}

// Quotes need not match or come in pairs: "'x" loses its single quote and a double quote may face
// a single one. Those inside stay, so "don't" is unchanged. White space is trimmed again after the
// quotes are gone, which turns "' padded '" into "padded".
TEST(FrontMatter, UnquoteStripsQuotesAtEachEndIndependently) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"  'x'  ", "x"}, {"\"x\"", "x"}, {"\"'x'", "x"}, {"'x", "x"}, {"don't", "don't"},
        {"\"a \" b\"", "a \" b"}, {"\"\"", ""}, {"' padded '", "padded"}, {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(core::unquote(c.in), c.out) << c.in;
}

// Trimming has to go by whole code points. U+00A0 is the bytes C2 A0 and U+0085 is C2 85, so each
// must go as a pair, while the é in "é é" (C3 A9) must keep both its bytes at either end.
TEST(FrontMatter, TrimsUnicodeWhiteSpaceAtEitherEnd) {
    struct Case {
        std::string in;
        std::string start, end, both;
    } cases[] = {
        {"", "", "", ""},
        {" \t\r\n\v\f", "", "", ""},
        {"  a b  ", "a b  ", "  a b", "a b"},
        // U+00A0, U+3000, U+2028 and U+0085 are white space ...
        {"\xC2\xA0x\xE3\x80\x80", "x\xE3\x80\x80", "\xC2\xA0x", "x"},
        {"\xE2\x80\xA8\xC2\x85x\xC2\x85", "x\xC2\x85", "\xE2\x80\xA8\xC2\x85x", "x"},
        // ... U+200B and U+FEFF are not; nor is é around a space.
        {"\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF",
         "\xE2\x80\x8Bx\xEF\xBB\xBF"},
        {"\xC3\xA9 \xC3\xA9", "\xC3\xA9 \xC3\xA9", "\xC3\xA9 \xC3\xA9", "\xC3\xA9 \xC3\xA9"},
    };
    for (const auto& c : cases) {
        // PrintToString escapes the bytes, since the white space under test would be invisible in
        // a failure message.
        EXPECT_EQ(core::trim_start(c.in), c.start) << testing::PrintToString(c.in);
        EXPECT_EQ(core::trim_end(c.in), c.end) << testing::PrintToString(c.in);
        EXPECT_EQ(core::trim(c.in), c.both) << testing::PrintToString(c.in);
    }
}

TEST(PluginManifest, TakesTheFirstThatParsesAndReadsTheAuthor) {
    TempHome home;
    const auto root = home.path() / "p";
    write_file(root / ".claude-plugin/plugin.json", "{ not json");
    write_file(root / ".codex-plugin/plugin.json",
               R"({"name":" n ","description":" d ","author":{"name":" Ann ","url":"https://github.com/octo/repo.git"}})");
    // Valid but last in the order, so "later" must not show up in the result.
    write_file(root / "gemini-extension.json", R"({"name":"later"})");
    EXPECT_EQ(core::read_plugin_manifest(root), (core::Meta{"n", "d", "octo", "", ""}));

    struct Case {
        const char* author;
        const char* expected;
    } cases[] = {
        {R"(" Bob ")", "Bob"},
        {R"({"name":"Ann","url":"https://example.com"})", "Ann"},
        {R"({"name":"Ann","url":"https://example.com/"})", "Ann"},
        {R"({"name":"Ann","url":"git@github.com:octo/r.git"})", "octo"},
        {R"({"url":"octo/repo"})", "octo"},
        {R"({"name":7})", ""},
        {"42", ""},
    };
    // A second folder with no other manifest, so that the Gemini file is the one read for every
    // row.
    const auto other = home.path() / "q";
    for (const auto& c : cases) {
        // The row is pasted in as raw JSON, which lets it be a string, an object or a number.
        write_file(other / "gemini-extension.json", std::string(R"({"author":)") + c.author + "}");
        auto m = core::read_plugin_manifest(other);
        // An author that cannot be used leaves the field empty but does not discard the manifest.
        ASSERT_TRUE(m) << c.author;
        EXPECT_EQ(m->author, c.expected) << c.author;
    }
    // Any JSON value counts as a manifest, even one that is not an object.
    write_file(other / "gemini-extension.json", "[1]");
    EXPECT_EQ(core::read_plugin_manifest(other), core::Meta{});
    // No manifest at all gives an empty optional, unlike "[1]" above, which gives an empty record.
    EXPECT_FALSE(core::read_plugin_manifest(home.path() / "none"));
}

TEST(PluginManifest, OwnerOfARepositoryAddress) {
    struct Case {
        const char* url;
        std::optional<std::string> owner;
    } cases[] = {
        {"https://github.com/octo/repo", "octo"}, {"https://github.com/octo/repo.git.git", "octo"},
        {"https://github.com", std::nullopt},     {"https://github.com//octo", "octo"},
        {"git@github.com:octo/r", "octo"},        {"git@github.com", std::nullopt},
        {"github:octo/r", "octo"},                {"octo/repo", "octo"},
        {"  ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(core::url_owner(c.url), c.owner) << c.url;
}

// The sources are tried in order: url, command with its arguments, type, then the fixed text "mcp
// server". A value that is not a string is passed over, so {"url":5,"type":"sse"} gives "sse", and
// the 3 among the arguments is dropped to leave "npx -y srv". An empty type is still a string and
// gives an empty description.
TEST(McpServers, DescriptionTable) {
    struct Case {
        const char* server;
        const char* description;
    } cases[] = {
        {R"({"url":"https://x/mcp","command":"c"})", "https://x/mcp"},
        {R"({"command":"npx","args":["-y","srv",3]})", "npx -y srv"},
        {R"({"command":"npx","args":[]})", "npx"},
        {R"({"command":"npx","args":"not an array"})", "npx"},
        {R"({"type":"stdio"})", "stdio"},
        {R"({"type":""})", ""},
        {R"({"url":5,"type":"sse"})", "sse"},
        {R"({})", "mcp server"},
        {R"("just text")", "mcp server"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mcp_description(nlohmann::json::parse(c.server)), c.description) << c.server;
}

TEST(McpServers, OneItemPerServerInNameOrderOncePerKey) {
    Collection out;
    // Names sort by bytes, so "B" (0x42) comes before "a" (0x61), and the two that differ only in
    // case remain separate servers.
    const auto servers = nlohmann::json::parse(R"({"b":{"type":"x"},"a":{},"B":{}})");
    push_mcp_servers(servers, "claude", "/h/.claude.json", out);
    // The path plays no part in what makes a server the same, so the path from the first call
    // stays.
    push_mcp_servers(servers, "claude", "/h/other.json", out);  // same keys: nothing new
    // A value that is not an object adds nothing and is no error.
    push_mcp_servers(nlohmann::json::array(), "claude", "/h/x", out);
    // Fatal, because the lines below index into the list.
    ASSERT_EQ(out.items.size(), 3u);
    EXPECT_EQ(out.items[0].name, "B");
    EXPECT_EQ(out.items[1].name, "a");
    EXPECT_EQ(out.items[2].name, "b");
    EXPECT_EQ(out.items[2].path, "/h/.claude.json");
    EXPECT_EQ(out.items[2].source_format, "mcp");
}

// The text is compared exactly, so moving a key fails even if the values are right. Optional keys,
// once set, appear between "pack" and "born" and not at the end, while "author" and "pack" are
// written even when empty.
TEST(CapabilityJson, DeclaredOrderAndOptionalKeysOnlyWhenSet) {
    core::Capability c = core::capability("claude", "skill", "n", "d", "", "/p/SKILL.md", "markdown");
    EXPECT_EQ(json_decode::dump(to_json(c)),
              R"({"harness":"claude","type":"skill","name":"n","description":"d","author":"","path":"/p/SKILL.md",)"
              R"("source_format":"markdown","pack":"","born":false,"created_ms":0,"avatar":false})");
    c.handle = "h";
    c.dir = "/s";
    c.scope = "/w";
    c.character_body = "b";
    c.face = "f";
    c.born = true;
    // The time is signed, and a negative value must be written as it is.
    c.created_ms = -5;
    EXPECT_EQ(json_decode::dump(to_json(c)),
              R"({"harness":"claude","type":"skill","name":"n","description":"d","author":"","path":"/p/SKILL.md",)"
              R"("source_format":"markdown","pack":"","handle":"h","dir":"/s","scope":"/w","character_body":"b",)"
              R"("face":"f","born":true,"created_ms":-5,"avatar":false})");
    // A path that is not UTF-8 becomes text with a replacement character.
    EXPECT_EQ(core::capability("", "skill", "n", "", "", std::string("/a\xff"), "markdown").path, "/a\xef\xbf\xbd");
}

// White space around the document is allowed, but a second document, trailing text, a repeated key
// or an empty file gives nothing. Any kind of JSON value will do, including a bare string. By
// default nlohmann's parser accepts repeated keys, so strictness here is more than a plain parse.
TEST(ReadJson, OneStrictDocumentOrNothing) {
    TempHome home;
    const auto f = home.path() / "f.json";
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {" {\"a\":1} \n", true}, {"[1] [2]", false}, {"{\"a\":1} x", false},
        {"{\"a\":1,\"a\":2}", false}, {"", false}, {"\"s\"", true},
    };
    for (const auto& c : cases) {
        write_file(f, c.text);
        EXPECT_EQ(core::read_json(f).has_value(), c.ok) << c.text;
    }
    // A file that cannot be read gives an empty result, the same as one that does not parse.
    EXPECT_FALSE(core::read_json(home.path() / "missing.json"));
    EXPECT_FALSE(core::read_json(home.path()));  // a folder
}

// The key lets one file reached by different paths be recognised as the same file.
TEST(CanonicalKey, ResolvesLinksOrKeepsTheText) {
    TempHome home;
    write_file(home.path() / "real/f", "x");
    std::filesystem::create_symlink(home.path() / "real", home.path() / "link");
    const auto real = std::filesystem::canonical(home.path() / "real/f").string();
    EXPECT_EQ(core::canonical_key((home.path() / "link/f").string()), real);
    // The link is followed before the "..": link leads to real, its parent is the home folder, and
    // the second link leads to real again.
    EXPECT_EQ(core::canonical_key((home.path() / "link/../link/f").string()), real);
    // A path that cannot be resolved keeps its own text, so it still has a usable key.
    EXPECT_EQ(core::canonical_key(std::string_view("relative/missing")), "relative/missing");
}

}  // namespace
}  // namespace qv::roster
