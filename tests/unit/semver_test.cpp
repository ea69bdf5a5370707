/*
 * Tests for the semantic version module. They check that parse reads each part and that to_string
 * writes it back unchanged. They also check the exact error text for each kind of malformed input,
 * the order compare gives, and the numeric version_code.
 */
#include <gtest/gtest.h>

#include "support/semver.h"

namespace vorlu::semver {
namespace {

TEST(Semver, ReadsAndWritesTheNormalForm) {
    // Each case must parse into these parts and print back as the same text. The largest 64-bit
    // major number is accepted.
    const std::pair<const char*, Version> cases[] = {
        {"1.0.0", {1, 0, 0, "", ""}},
        {"0.0.0", {0, 0, 0, "", ""}},
        {"12.345.6789", {12, 345, 6789, "", ""}},
        {"1.2.3-alpha.1", {1, 2, 3, "alpha.1", ""}},
        {"1.2.3-0.3.7", {1, 2, 3, "0.3.7", ""}},
        {"1.2.3-x-y-z.--", {1, 2, 3, "x-y-z.--", ""}},
        {"1.2.3+build.007", {1, 2, 3, "", "build.007"}},
        {"1.2.3-rc.1+sha.5114f85", {1, 2, 3, "rc.1", "sha.5114f85"}},
        {"18446744073709551615.0.0", {18446744073709551615ULL, 0, 0, "", ""}},
    };
    for (const auto& [text, expected] : cases) {
        auto v = parse(text);
        ASSERT_TRUE(v) << text << ": " << v.error();
        EXPECT_EQ(v->major, expected.major) << text;
        EXPECT_EQ(v->minor, expected.minor) << text;
        EXPECT_EQ(v->patch, expected.patch) << text;
        EXPECT_EQ(v->pre, expected.pre) << text;
        EXPECT_EQ(v->build, expected.build) << text;
        EXPECT_EQ(to_string(*v), text);
    }
}

TEST(Semver, RefusesWhatIsNotASemanticVersion) {
    // The error names both the problem and the part being parsed. Leading or trailing blanks are
    // refused, not trimmed.
    const std::pair<const char*, const char*> cases[] = {
        {"", "empty string, expected a semver version"},
        {"1", "unexpected end of input while parsing minor version number"},
        {"1.2", "unexpected end of input while parsing patch version number"},
        {"v1.2.3", "unexpected character \"v\" while parsing major version number"},
        {"01.2.3", "invalid leading zero in major version number"},
        {"1.02.3", "invalid leading zero in minor version number"},
        {"1.2.3.4", "unexpected character \".\" after patch version number"},
        {"1.2.3-", "empty identifier segment in pre-release identifier"},
        {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
        {"1.2.3-01", "invalid leading zero in pre-release identifier"},
        {"1.2.3-a_b", "unexpected character \"_\" in pre-release identifier"},
        {"1.2.3+", "empty identifier segment in build metadata"},
        {" 1.2.3", "unexpected character \" \" while parsing major version number"},
        {"1.2.3 ", "unexpected character \" \" after patch version number"},
        {"18446744073709551616.0.0", "value of major version number exceeds u64::MAX"},
    };
    for (const auto& [text, error] : cases) {
        auto v = parse(text);
        ASSERT_FALSE(v) << text;
        EXPECT_EQ(v.error(), error) << text;
    }
}

TEST(Semver, OrdersAsSemanticVersioningPrescribes) {
    // Each is lower than the next.
    const char* ordered[] = {
        "0.9.9",      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
        "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
        "1.0.0",      "1.0.0+1",      "1.0.0+2",       "1.0.0+10",
        "1.0.0+a",    "1.0.1-0",      "1.0.1",         "1.0.10",
        "1.2.0",      "1.10.0",       "2.0.0",
    };
    for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
        auto a = parse(ordered[i]);
        auto b = parse(ordered[i + 1]);
        ASSERT_TRUE(a && b);
        EXPECT_LT(compare(*a, *b), 0) << ordered[i] << " < " << ordered[i + 1];
        EXPECT_GT(compare(*b, *a), 0) << ordered[i + 1] << " > " << ordered[i];
    }
    // Identical texts, build metadata included, compare equal.
    EXPECT_EQ(compare(*parse("1.2.3-rc.1+x"), *parse("1.2.3-rc.1+x")), 0);
}

TEST(Semver, VersionCodeIsPlainArithmetic) {
    EXPECT_EQ(version_code(*parse("1.0.0")), 10000u);
    EXPECT_EQ(version_code(*parse("1.0.1")), 10001u);
    // major * 10000 + minor * 100 + patch, so 1.2.345 gives 10000 + 200 + 345 = 10545.
    EXPECT_EQ(version_code(*parse("1.2.345")), 10545u);
}

} // namespace
} // namespace vorlu::semver
