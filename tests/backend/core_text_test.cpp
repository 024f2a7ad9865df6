// The ASCII text rules several features share for program output and small
// files.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qv::core
