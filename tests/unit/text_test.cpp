#include "support/text.h"

#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

namespace vorlu::text {
namespace {

TEST(TrimWhiteSpace, RemovesEveryWhiteSpaceCharacterAtBothEnds) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {" \t\n\r\v\f", ""},
        {"\n abc d \r\n", "abc d"},
        // U+0085, U+00A0, U+1680, U+2000, U+200A, U+2028, U+2029, U+202F, U+205F, U+3000
        {"\xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80x\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9", "x"},
        {"\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80y y\xE3\x80\x80", "y y"},
        // Not White_Space: zero-width space U+200B, BOM U+FEFF, U+180E.
        {"\xE2\x80\x8Bz\xEF\xBB\xBF", "\xE2\x80\x8Bz\xEF\xBB\xBF"},
        {"\xE1\xA0\x8Ez", "\xE1\xA0\x8Ez"},
        // Multi-byte text next to trimmed characters stays whole.
        {" \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 ", "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85"},
    };
    for (const auto& [input, expected] : cases) {
        const std::string_view trimmed = trim_white_space(input);
        EXPECT_EQ(trimmed, expected);
        // Always a piece of the input, even when nothing is left.
        EXPECT_TRUE(trimmed.data() >= input.data() &&
                    trimmed.data() + trimmed.size() <= input.data() + input.size())
            << input;
    }
    // Ill-formed bytes are not white space: a lone continuation byte, and E2 00 80, which a
    // careless decoder reads as U+2000.
    EXPECT_EQ(trim_white_space("\x80 a \x80"), "\x80 a \x80");
    const std::string nul_inside("\xE2\x00\x80 a", 5);
    EXPECT_EQ(trim_white_space(nul_inside), nul_inside);
}

} // namespace
} // namespace vorlu::text
