#include <gtest/gtest.h>

#include "core/json_decode.h"

namespace qv::json_decode {
namespace {

TEST(ParseStrict, AcceptsOneValueWithJsonWhiteSpaceAround) {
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
    for (const char* text : bad) EXPECT_FALSE(parse_strict(text).has_value()) << text;
}

TEST(ParseStrict, SameNameInSiblingObjectsIsNotARepeat) {
    EXPECT_TRUE(parse_strict(R"({"a":{"k":1},"b":{"k":2},"c":[{"k":1},{"k":2}]})").has_value());
}

struct Record {
    double w = 0;
    std::string name;
    std::optional<std::int64_t> count;
    std::optional<std::uint16_t> cols;
};

std::optional<Record> decode_record(std::string_view text, std::string* failed = nullptr) {
    auto v = parse_strict(text);
    if (!v) return std::nullopt;
    Record r;
    Fields f(*v);
    f.required("w", r.w).required("name", r.name).optional("count", r.count).optional("cols", r.cols);
    if (!f.ok()) {
        if (failed) *failed = f.failed_key();
        return std::nullopt;
    }
    return r;
}

TEST(Fields, DecodesDeclaredMembersAndIgnoresUnknownOnes) {
    auto r = decode_record(R"({"w":2,"name":"x","extra":[1,{"y":2}],"count":null})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->w, 2.0);
    EXPECT_EQ(r->name, "x");
    EXPECT_FALSE(r->count.has_value());
    EXPECT_FALSE(r->cols.has_value());
}

TEST(Fields, NamesTheFirstMemberThatDoesNotFit) {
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
    EXPECT_FALSE(decode_record(R"({"w":1,"name":"","count":9223372036854775808})"));
}

TEST(Dump, InvalidUtf8IsReplacedNotThrown) {
    nlohmann::json j = std::string("a\xff" "b");
    EXPECT_NO_THROW({
        auto s = dump(j);
        EXPECT_NE(s.find("a"), std::string::npos);
    });
}

}  // namespace
}  // namespace qv::json_decode
