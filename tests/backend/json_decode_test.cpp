/*
 * Pins how JSON text is accepted, decoded and written back. parse_strict turns a whole text into a
 * value or nothing, and Fields then reads typed members from that value and remembers the first
 * one that does not fit. parse_user_file serves files that are rewritten: besides a state it keeps
 * the order of members, the byte-order mark and whether the numbers survive, and dump_user_file
 * takes the value and the mark back. to_ordered and to_sorted copy between the two kinds of value,
 * and a depth limit runs through all of these except Fields and the dumps.
 */
#include <gtest/gtest.h>

#include "core/json_decode.h"

namespace qv::json_decode {
namespace {

TEST(ParseStrict, AcceptsOneValueWithJsonWhiteSpaceAround) {
    // Space, tab, line feed and carriage return may surround the value, and a lone scalar is a
    // complete text.
    for (const char* text : {"{}", " {\"a\":1}\n", "\t[1,2]\r\n", "null", "3", "\"x\""}) {
        EXPECT_TRUE(parse_strict(text).has_value()) << text;
    }
}

TEST(ParseStrict, RefusesWhatIsNotExactlyOneJsonValue) {
    const char* bad[] = {
        "",                       // nothing
        "{} {}",                  // two values
        "{}x",                    // text after the value
        "{\"a\":1}\u00a0",        // non-JSON white space after
        "{\"a\":1, \"a\":2}",     // a member twice
        "{\"o\":{\"k\":1,\"k\":1}}",  // a member twice in a nested object
        "{'a':1}",                // not JSON
        "{\"a\":1} // note",      // comments are not JSON
        "\"\xff\"",               // invalid UTF-8
        "[1,]",
    };
    // Giving a depth limit must not make the parser more lenient, so each text is refused with and
    // without one.
    for (const char* text : bad) {
        EXPECT_FALSE(parse_strict(text).has_value()) << text;
        EXPECT_FALSE(parse_strict(text, kUserFileMaxDepth).has_value()) << text;
    }
}

TEST(ParseStrict, SameNameInSiblingObjectsIsNotARepeat) {
    // Repeats are judged within one object: "k" occurs four times here, each time in a different
    // one.
    EXPECT_TRUE(parse_strict(R"({"a":{"k":1},"b":{"k":2},"c":[{"k":1},{"k":2}]})").has_value());
}

struct Record {
    // The types set the rules: w and name must be present, while count and cols may be missing and
    // are held to the ranges of their integer types.
    double w = 0;
    std::string name;
    std::optional<std::int64_t> count;
    std::optional<std::uint16_t> cols;
};

// On a member that does not fit, the key goes to failed. Text that does not parse returns earlier
// and leaves failed as it was.
std::optional<Record> decode_record(std::string_view text, std::string* failed = nullptr) {
    auto v = parse_strict(text);
    if (!v) return std::nullopt;
    Record r;
    Fields f(*v);
    // The order of the calls decides which key is reported when several do not fit, as the first
    // failure is the one kept.
    f.required("w", r.w).required("name", r.name).optional("count", r.count).optional("cols", r.cols);
    if (!f.ok()) {
        if (failed) *failed = f.failed_key();
        return std::nullopt;
    }
    return r;
}

TEST(Fields, DecodesDeclaredMembersAndIgnoresUnknownOnes) {
    // The integer 2 is accepted for a double, the unknown "extra" is skipped with all it holds,
    // and null for an optional member means absent.
    auto r = decode_record(R"({"w":2,"name":"x","extra":[1,{"y":2}],"count":null})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->w, 2.0);
    EXPECT_EQ(r->name, "x");
    EXPECT_FALSE(r->count.has_value());
    EXPECT_FALSE(r->cols.has_value());
}

TEST(Fields, NamesTheFirstMemberThatDoesNotFit) {
    // Nothing is converted to make it fit: null does not satisfy a required member, "10" is no
    // number, and 2.0 is no integer although it is whole. -1 and 65536 lie just outside 16
    // unsigned bits. A value that is not an object fails at the first required key, "w".
    struct Case {
        const char* text;
        const char* key;
    } cases[] = {
        {R"({"name":"x"})", "w"},
        {R"({"w":null,"name":"x"})", "w"},
        {R"({"w":"10","name":"x"})", "w"},
        {R"({"w":1,"name":5})", "name"},
        {R"({"w":1,"name":"x","count":1.5})", "count"},
        {R"({"w":1,"name":"x","count":"3"})", "count"},
        {R"({"w":1,"name":"x","cols":-1})", "cols"},
        {R"({"w":1,"name":"x","cols":65536})", "cols"},
        {R"({"w":1,"name":"x","cols":2.0})", "cols"},
        {R"([1,2])", "w"},
        {R"("text")", "w"},
    };
    for (const auto& c : cases) {
        std::string failed;
        EXPECT_FALSE(decode_record(c.text, &failed)) << c.text;
        EXPECT_EQ(failed, c.key) << c.text;
    }
}

TEST(Fields, IntegerRangesAreExact) {
    auto r = decode_record(R"({"w":1,"name":"","cols":65535,"count":-9223372036854775808})");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r->cols, 65535);
    EXPECT_EQ(*r->count, INT64_MIN);
    // One more than the largest signed 64-bit integer: it must be refused, not wrapped round to a
    // negative count.
    EXPECT_FALSE(decode_record(R"({"w":1,"name":"","count":9223372036854775808})"));
}

TEST(Dump, InvalidUtf8IsReplacedNotThrown) {
    // The literal is split because "b" is a hexadecimal digit and would otherwise be read as part
    // of the escape. The library's own dump throws on such a byte by default.
    nlohmann::json j = std::string("a\xff" "b");
    EXPECT_NO_THROW({
        auto s = dump(j);
        EXPECT_NE(s.find("a"), std::string::npos);
    });
}

// --- The user's own files -----------------------------------------------------

std::string nested(std::size_t levels, const std::string& open, const std::string& close) {
    // The number in the middle is not a level: nested(2, "[", "]") gives [[0]], whose depth is 2.
    std::string text;
    text.reserve(levels * (open.size() + close.size()) + 1);
    for (std::size_t i = 0; i < levels; ++i) text += open;
    text += "0";
    for (std::size_t i = 0; i < levels; ++i) text += close;
    return text;
}

TEST(UserFile, NestingBeyondTheLimitIsRefusedNotBuilt) {
    // The limit itself is allowed and one level more is not, for arrays and objects alike. The
    // very deep texts must be turned down while being read, with a state that differs from that of
    // invalid text.
    struct Case {
        std::size_t levels;
        const char* open;
        const char* close;
        UserFile::State state;
    } cases[] = {
        {kUserFileMaxDepth, "[", "]", UserFile::State::ok},
        {kUserFileMaxDepth, "{\"a\":", "}", UserFile::State::ok},
        {kUserFileMaxDepth + 1, "[", "]", UserFile::State::too_deep},
        {kUserFileMaxDepth + 1, "{\"a\":", "}", UserFile::State::too_deep},
        {60000, "[", "]", UserFile::State::too_deep},
        {60000, "{\"a\":", "}", UserFile::State::too_deep},
    };
    for (const auto& c : cases) {
        const auto f = parse_user_file(nested(c.levels, c.open, c.close));
        EXPECT_EQ(f.state, c.state) << c.levels << c.open;
        if (f.ok()) {
            // Whatever depth the parser accepts, the writer has to manage too.
            EXPECT_NO_THROW(dump_user_file(f.value, false));
        }
    }
    EXPECT_EQ(parse_user_file("[[[0]]]", 2).state, UserFile::State::too_deep);
    EXPECT_FALSE(parse_user_value(nested(60000, "{\"a\":", "}")).has_value());
    EXPECT_FALSE(parse_user_value(R"({"a":1,"a":2})").has_value());
    // The byte-order mark is skipped and takes nothing from the depth allowed.
    EXPECT_EQ(parse_user_value("\xEF\xBB\xBF" + nested(kUserFileMaxDepth, "[", "]")).value().dump(),
              nested(kUserFileMaxDepth, "[", "]"));
    // Depth counts the containers open at the same time, not their total: there are three arrays
    // here, but never more than two open, so closing one must lower the count.
    EXPECT_EQ(parse_user_file("[[0],[0]]", 2).state, UserFile::State::ok);
}

TEST(ParseStrict, WithALimitRefusesDeeperNestingAndGivesTheSameValueOtherwise) {
    for (const char* open : {"[", "{\"a\":"}) {
        const char* close = open[0] == '[' ? "]" : "}";
        EXPECT_EQ(parse_strict(nested(3, open, close), 3), parse_strict(nested(3, open, close))) << open;
        EXPECT_FALSE(parse_strict(nested(4, open, close), 3).has_value()) << open;
        EXPECT_FALSE(parse_strict(nested(100000, open, close), kUserFileMaxDepth).has_value()) << open;
    }
    // An empty container is a level as well: the outer object, "a" and "k" make 3, which just fits
    // the limit.
    const char* text = R"({"b":[1,2.5,-3,18446744073709551615,"x",null,true],"a":{"k":{}}})";
    EXPECT_EQ(parse_strict(text, 3), parse_strict(text));
}

TEST(Convert, CopiesBetweenTheTwoKindsWithinTheLimit) {
    const auto sorted = parse_strict(R"({"z":[1,2.5,-3,18446744073709551615,"x",null,true],"a":{"m":1,"b":{}}})");
    ASSERT_TRUE(sorted);
    const auto ordered = to_ordered(*sorted, 3);
    ASSERT_TRUE(ordered);
    // Both texts match because the copy takes the members in the sorted order of its source; it
    // does not bring back the order of the original text.
    EXPECT_EQ(dump(*ordered), dump(*sorted));
    // Every number keeps its kind: the unsigned one stays exact.
    EXPECT_TRUE((*ordered)["z"][3].is_number_unsigned());
    EXPECT_TRUE((*ordered)["z"][2].is_number_integer());

    const auto file = parse_user_file(R"({"z":{"y":1,"b":[2]},"a":"x"})");
    ASSERT_TRUE(file.ok());
    const auto back = to_sorted(file.value);
    ASSERT_TRUE(back);
    // Going the other way sorts the members at every level, while the items of arrays keep their
    // places.
    EXPECT_EQ(dump(*back), R"({"a":"x","z":{"b":[2],"y":1}})");

    // Beyond the limit nothing is copied; scalars have no depth.
    EXPECT_FALSE(to_ordered(*sorted, 2).has_value());
    EXPECT_FALSE(to_sorted(file.value, 2).has_value());
    EXPECT_EQ(to_ordered(json("s"), 0), nlohmann::ordered_json("s"));
    // parse_strict without a limit accepts this depth, but to_ordered refuses it unless the caller
    // passes a higher limit.
    const auto deep = parse_strict(nested(kUserFileMaxDepth + 1, "[", "]"));
    ASSERT_TRUE(deep);
    EXPECT_FALSE(to_ordered(*deep).has_value());
    EXPECT_TRUE(to_ordered(*deep, kUserFileMaxDepth + 1).has_value());
}

TEST(UserFile, AsStrictAsRequestsAndKeepsTheFilesOrder) {
    for (const char* bad : {"", "{} {}", R"({"a":1,"a":2})", R"({"o":{"k":1,"k":2}})", "{\"a\":1} // x", "[1,]"})
        EXPECT_EQ(parse_user_file(bad).state, UserFile::State::invalid) << bad;
    const auto f = parse_user_file(R"({"zeta":1,"alpha":{"y":[true,null],"b":"x"},"model":"m"})");
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(dump(f.value), R"({"zeta":1,"alpha":{"y":[true,null],"b":"x"},"model":"m"})");
    EXPECT_FALSE(f.bom);
}

TEST(UserFile, ByteOrderMarkIsNotedAndWrittenBack) {
    const auto f = parse_user_file("\xEF\xBB\xBF{\"b\":1,\"a\":[]}");
    ASSERT_TRUE(f.ok());
    EXPECT_TRUE(f.bom);
    // The rewritten text is indented by two spaces, keeps an empty array on one line and ends with
    // a line feed. The mark depends on the flag alone, as the next check shows with the same
    // value.
    EXPECT_EQ(dump_user_file(f.value, f.bom), "\xEF\xBB\xBF{\n  \"b\": 1,\n  \"a\": []\n}\n");
    EXPECT_EQ(dump_user_file(f.value, false), "{\n  \"b\": 1,\n  \"a\": []\n}\n");
}

TEST(UserFile, NumbersThatWouldNotWriteBackAsReadAreFlagged) {
    // What counts is the value, not the spelling: 1.10 and 1E+2 pass although they may be written
    // differently. The first three would come back as another number.
    struct Case {
        const char* number;
        bool exact;
    } cases[] = {
        {"12345678901234567890123", false},  // beyond 64 bits: would become 1.2345678901234568e+22
        {"1.00000000000000001", false},      // rounds to 1.0
        {"1e-400", false},                   // underflows to 0.0
        {"123456789012345678", true},        {"18446744073709551615", true}, {"-9223372036854775808", true},
        {"0.1", true},  {"1.10", true},      {"1e5", true},  {"1E+2", true},  {"-2.5e-3", true},
        {"-0", true},   {"0.0", true},       {"1.2345678901234568e+22", true},
    };
    for (const auto& c : cases) {
        const auto f = parse_user_file(std::string("{\"n\":[") + c.number + "]}");
        // An inexact number does not make the file invalid. It parses and is only flagged, so the
        // caller must look at numbers_exact before rewriting.
        ASSERT_TRUE(f.ok()) << c.number;
        EXPECT_EQ(f.numbers_exact, c.exact) << c.number;
    }
}

}  // namespace
}  // namespace qv::json_decode
