// The ASCII text rules several features share for program output and small
// files: trimming and the small decimal numbers.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/text.h"

namespace qv::core {
namespace {

TEST(TrimAscii, Table) {
    struct Case {
        std::string in;
        std::string want;
    } cases[] = {
        {"", ""},
        {" \t\n\r\f\v", ""},
        {"abc", "abc"},
        {"  /usr/bin/node \n", "/usr/bin/node"},
        {"\r\nsk-key\r\n", "sk-key"},
        {"a b\tc", "a b\tc"},                          // inner white space stays
        {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},    // U+00A0 is not ASCII white space
        {std::string("\0x\0", 3), std::string("\0x\0", 3)},  // nor is NUL
        {"\x1C" "x", "\x1C" "x"},                      // nor the separators
    };
    for (const auto& c : cases) EXPECT_EQ(trim_ascii(c.in), c.want) << testing::PrintToString(c.in);
}

TEST(ParseU32, Table) {
    struct Case {
        const char* in;
        std::optional<std::uint32_t> want;
    } cases[] = {
        {"0", 0u},
        {"7", 7u},
        {"+12", 12u},
        {"007", 7u},
        {"4294967295", 4294967295u},
        {"+4294967295", 4294967295u},
        {"4294967296", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"++1", std::nullopt},
        {"-1", std::nullopt},
        {"-", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1x", std::nullopt},
        {"0x10", std::nullopt},
        {"\xD9\xA1", std::nullopt},  // an Arabic-Indic digit
    };
    for (const auto& c : cases) EXPECT_EQ(parse_u32(c.in), c.want) << c.in;
}

TEST(AsciiCase, OnlyAsciiCapitalsFold) {
    EXPECT_EQ(lower_ascii("XTerm-256Color"), "xterm-256color");
    // Bytes beyond ASCII stay as they are ("É" in UTF-8).
    EXPECT_EQ(lower_ascii("\xC3\x89" "A"), "\xC3\x89" "a");
    struct Case {
        std::string_view a, b;
        bool same;
    };
    const Case cases[] = {
        {"FILE", "file", true}, {"LocalHost", "localhost", true}, {"", "", true},
        {"file", "files", false}, {"\xC3\x89", "\xC3\xA9", false}, {"[", "{", false},
    };
    for (const auto& c : cases) EXPECT_EQ(equals_ignoring_ascii_case(c.a, c.b), c.same) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace qv::core
