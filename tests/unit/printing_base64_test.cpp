#include <gtest/gtest.h>

#include "printing/base64.h"
#include "printing_test_peers.h"

namespace vorlu::printing {
namespace {

struct Refused {
    std::string input;
    std::string error;
};

TEST(Base64, RefusesBrokenTextWithTheFirstApplicableError) {
    const Refused cases[] = {
        // Padding.
        {"QQ", "Invalid padding"},
        {"QQ=", "Invalid padding"},
        {"QUI", "Invalid padding"},
        {"QUJDQQ", "Invalid padding"},
        // A symbol after "=", or "=" too early in the final group.
        {"QQ=Q", "Invalid symbol 61, offset 2."},
        {"Q===", "Invalid symbol 61, offset 1."},
        {"====", "Invalid symbol 61, offset 0."},
        {"QUJD=", "Invalid symbol 61, offset 4."},
        {"QQ===", "Invalid symbol 61, offset 2."},
        {"QQ==QUJD", "Invalid symbol 61, offset 2."},
        // One symbol too many.
        {"QUJDR", "Invalid input length: 5"},
        {"Q", "Invalid input length: 1"},
        // Spare bits of the final symbol.
        {"QR==", "Invalid last symbol 82, offset 1."},
        {"QUK=", "Invalid last symbol 75, offset 2."},
        {"QUJDQR", "Invalid padding"},
        // Nothing is trimmed or skipped: blanks and line breaks are bytes like any other.
        {"QQ==\n", "Invalid symbol 10, offset 4."},
        {"QUJD\n", "Invalid symbol 10, offset 4."},
        {"QUJDQQ==\n", "Invalid symbol 10, offset 8."},
        {"QU JD", "Invalid symbol 32, offset 2."},
        {" QQ==", "Invalid symbol 32, offset 0."},
        {"QUJD\r\n", "Invalid symbol 13, offset 4."},
        {"QQ=\n", "Invalid symbol 10, offset 3."},
        // The last byte of a length one past a multiple of four is judged before the rest.
        {"\nQUJ\t", "Invalid symbol 9, offset 4."},
        // URL-safe symbols are not in the alphabet.
        {"QU-D", "Invalid symbol 45, offset 2."},
        {"QU_D", "Invalid symbol 95, offset 2."},
        {"-_-_QQ==", "Invalid symbol 45, offset 0."},
        // Each byte of a non-ASCII character is a non-symbol on its own.
        {"QUJD\xc3\xa9QQ=", "Invalid symbol 195, offset 4."},
    };
    for (const auto& c : cases) {
        auto decoded = decode_base64(c.input);
        ASSERT_FALSE(decoded.ok()) << "input: " << c.input;
        EXPECT_EQ(decoded.error(), c.error) << "input: " << c.input;
    }
}

TEST(Base64, DecodesCanonicalText) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"QQ==", "A"},
        {"QUI=", "AB"},
        {"QUJD", "ABC"},
        {"QUJDRA==", "ABCD"},
        {"AP8=", std::string("\x00\xff", 2)},
        {"+/+/", "\xfb\xff\xbf"},
    };
    for (const auto& [input, expected] : cases) {
        auto decoded = decode_base64(input);
        ASSERT_TRUE(decoded.ok()) << input << ": " << decoded.error();
        EXPECT_EQ(test::as_text(*decoded), expected) << input;
    }
}

TEST(Base64, RoundTripsEveryByteAndRemainder) {
    for (size_t length = 0; length < 300; ++length) {
        const auto bytes = test::pattern_bytes(length, static_cast<unsigned>(length));
        auto decoded = decode_base64(test::encode_base64(bytes));
        ASSERT_TRUE(decoded.ok()) << length << ": " << decoded.error();
        EXPECT_EQ(*decoded, bytes) << length;
    }
}

} // namespace
} // namespace vorlu::printing
