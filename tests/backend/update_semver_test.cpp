/*
 * Pins down how version strings are parsed and ordered. The order table goes through cmp, which
 * parses both sides and reduces the result of compare to a sign; the second test only asks whether
 * a string parses at all.
 */
#include <gtest/gtest.h>

#include "updater/semver.h"

namespace qv::updater {
namespace {

int cmp(const char* a, const char* b) {
    auto va = parse_version(a);
    auto vb = parse_version(b);
    EXPECT_TRUE(va && vb) << a << " / " << b;
    // The expectation above does not stop the test, so this keeps empty optionals from being
    // dereferenced. 99 matches no row in either direction.
    if (!va || !vb) return 99;
    const int c = compare(*va, *vb);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

TEST(Semver, OrderTable) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // Build metadata only decides between versions that are otherwise equal: the last row stays
    // below the plain release despite its "+z".
    const Case cases[] = {
        {"0.2.54", "0.2.54", 0},
        {"0.2.55", "0.2.54", 1},
        {"0.3.0", "0.2.54", 1},
        {"1.0.0", "0.99.99", 1},
        {"0.2.100", "0.2.54", 1},  // numbers, not text
        {"0.2.54-beta", "0.2.54", -1},
        {"0.2.55-beta", "0.2.54", 1},
        {"1.0.0-alpha", "1.0.0-alpha.1", -1},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},  // numeric below alphanumeric
        {"1.0.0-alpha.beta", "1.0.0-beta", -1},
        {"1.0.0-beta.2", "1.0.0-beta.11", -1},
        {"1.0.0-beta.11", "1.0.0-rc.1", -1},
        {"1.0.0-rc.1", "1.0.0", -1},
        {"0.2.54+build", "0.2.54", 1},  // build metadata takes part
        {"0.2.54+1", "0.2.54+2", -1},
        {"0.2.54+2", "0.2.54+10", -1},
        {"0.2.54+1", "0.2.54+01", -1},
        {"0.2.54+9", "0.2.54+a", -1},
        {"0.2.54+a", "0.2.54+a.b", -1},
        {"0.2.54-rc.1+z", "0.2.54", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cmp(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        // Swapping the sides must flip the sign, so a row expecting 1 has to give -1 here.
        EXPECT_EQ(cmp(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }
}

TEST(Semver, RefusesMalformedVersions) {
    // 18446744073709551616 is 2^64, one more than 64 bits can hold.
    for (const char* bad : {"", "0.2", "0.2.54.1", "v0.3.0", " 0.3.0", "0.3.0 ", "01.2.3", "0.02.3", "0.2.03",
                            "0.2.3-", "0.2.3-a..b", "0.2.3-01", "0.2.3+", "0.2.3+a..b", "0.2.3-é", "a.b.c",
                            "18446744073709551616.0.0", "0.2.3-rc_1", "-1.0.0"}) {
        EXPECT_FALSE(parse_version(bad).has_value()) << '"' << bad << '"';
    }
    // A leading zero is fine in build metadata ("+001") though refused in a numeric pre-release
    // part ("-01").
    for (const char* good : {"0.0.0", "0.2.54", "18446744073709551615.0.0", "1.0.0-0", "1.0.0-x-y.7", "1.0.0+001.b-c",
                             "1.0.0-alpha+sha.5114f85"}) {
        EXPECT_TRUE(parse_version(good).has_value()) << good;
    }
}

}  // namespace
}  // namespace qv::updater
