/*
 * Tests for the Result value-or-error type and for two text helpers: the wording used to name a
 * JSON value, and system error text with its number.
 */
#include <gtest/gtest.h>

#include "support/result.h"
#include "support/text.h"

namespace vorlu {
namespace {

TEST(Result, CarriesValueOrErrorText) {
    Result<int> good = 3;
    Result<int> bad = make_error("broken");
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, 3);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "broken");
}

TEST(Text, NamesJsonValuesAsTheReaderDoes) {
    using nlohmann::json;
    // Unsigned values beyond 32 bits are still named integers, and 2.0 keeps its ".0" as a
    // floating point.
    const std::pair<json, std::string> cases[] = {
        {json(nullptr), "null"},
        {json(true), "boolean `true`"},
        {json(-1), "integer `-1`"},
        {json(4294967296ULL), "integer `4294967296`"},
        {json(2.0), "floating point `2.0`"},
        {json(1.5), "floating point `1.5`"},
        {json("3"), "string \"3\""},
        {json::array(), "sequence"},
        {json::object(), "map"},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(text::describe_json_value(value), expected) << value.dump();
    }
}

TEST(Text, OsErrorTextCarriesNumber) {
    // Error 2 gives the system message followed by "(os error 2)".
    EXPECT_EQ(text::os_error_text(2), "No such file or directory (os error 2)");
}

} // namespace
} // namespace vorlu
