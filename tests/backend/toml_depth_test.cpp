// The agents' TOML files are measured before they are parsed: dotted keys
// have no nesting limit in the parser, and a deep one overflows the stack.
#include <gtest/gtest.h>

#include <string>

#include "core/toml_depth.h"
#include "roster/toml_json.h"

namespace qv {
namespace {

std::string repeat(std::string_view part, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += part;
    return out;
}

// A key's depth is added to that of its header: [a.a.a.a.a] gives five and b.b.b.b four more, nine
// in all, which is over a limit of 8. Under a new header [c] the same key makes only five. The
// inline case reaches seven levels, namely x, y, a, b, the two arrays and c, so it passes at 7 and
// fails at 6.
TEST(TomlDepth, MeasuresKeysHeadersAndInlineValuesTogether) {
    struct Case {
        const char* label;
        std::string text;
        std::size_t limit;
        bool within;
    };
    const Case cases[] = {
        {"a configuration as agents write it",
         "# settings\nmodel = \"o3\"\nratio = 0.5\nwhen = 1979-05-27T07:32:00.999Z\n"
         "[mcp_servers.github]\nurl = \"https://a.b.c.d.e/f\"\nargs = [\"--x.y.z\", 1.5, 2.5]\n"
         "[mcp_servers.github.http_headers]\n\"x.api.key\" = 'k.k.k'\n[[profiles]]\nname = \"p\"\n",
         4, true},
        {"dots in strings and comments are not keys", "a = \"" + repeat(".", 500) + "\" # " + repeat(".", 500) + "\n", 2,
         true},
        {"dots in multi-line strings", "a = \"\"\"\n" + repeat("x.", 300) + "\"\"\"\nb = '''" + repeat(".", 300) + "'''\n", 2,
         true},
        {"a dotted key at the limit", repeat("a.", 7) + "a = 1\n", 8, true},
        {"a dotted key past it", repeat("a.", 8) + "a = 1\n", 8, false},
        {"a header counts under its keys", "[" + repeat("a.", 4) + "a]\n" + repeat("b.", 3) + "b = 1\n", 8, false},
        {"a new header starts afresh", "[" + repeat("a.", 4) + "a]\n[c]\n" + repeat("b.", 3) + "b = 1\n", 8, true},
        {"inline tables and arrays add to their key", "x.y = { a.b = [[{ c = 1 }]] }\n", 6, false},
        {"the same, shallow enough", "x.y = { a.b = [[{ c = 1 }]] }\n", 7, true},
        {"a values array resets at each comma", "v = [" + repeat("1.5, ", 1000) + "2.5]\n", 3, true},
        {"a hundred thousand dotted parts in a header", "[" + repeat("a.", 100000) + "a]\n", core::kTomlMaxDepth, false},
        {"the same in an inline table", "x = {" + repeat("a.", 1000000) + "a = 1}\n", core::kTomlMaxDepth, false},
        {"an unended string", "a = \"" + repeat(".", 100), 2, true},
    };
    // An unended string counts as within the limit: this check only measures depth, and the scan
    // has to stop at the end of the text.
    for (const auto& c : cases) EXPECT_EQ(core::toml_depth_within(c.text, c.limit), c.within) << c.label;
}

TEST(TomlDepth, TheRostersReaderRefusesADeepFileWithoutParsingIt) {
    // The header has 100001 parts. An empty result, rather than a crash, shows that the depth was
    // checked before the parser saw the text.
    EXPECT_FALSE(roster::toml_to_json("[" + repeat("a.", 100000) + "a]\nx = 1\n").has_value());
    // An ordinary file must still come through with its nesting intact, so refusing everything
    // would not pass.
    const auto ok = roster::toml_to_json("[mcp_servers.github]\nurl = \"u\"\n");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ((*ok)["mcp_servers"]["github"]["url"], "u");
}

}  // namespace
}  // namespace qv
