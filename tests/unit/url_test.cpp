/*
 * Tests the URL parser against browser-style parsing. Each accepted input is checked for its
 * serialized form, host, path and query, and must serialize the same after being parsed again.
 * Further tests list texts that are not absolute URLs, show that control bytes are percent-encoded
 * in the path, query and fragment but refused in the host, and check how form_pairs decodes a
 * query string.
 */
#include "support/url.h"

#include <gtest/gtest.h>

namespace vorlu::url {
namespace {

struct ParseCase {
    const char* input;
    const char* serialized;
    std::optional<std::string> host;
    std::string path;
    std::optional<std::string> query;
};

// The scheme is lower-cased in every case. Only https hosts are lower-cased, and they lose the
// default port 443 and get "/" for an empty path. Outer spaces and control bytes are trimmed, tabs
// and newlines inside are removed, and backslashes act as slashes in an http URL until the query,
// where they are kept.
TEST(UrlParse, ReadsAbsoluteUrlsAsABrowserDoes) {
    const std::vector<ParseCase> cases = {
        {"vorlu-biz://call?phone=09123456789", "vorlu-biz://call?phone=09123456789", "call", "",
         "phone=09123456789"},
        {"VORLU-BIZ://call/09123456789/", "vorlu-biz://call/09123456789/", "call", "/09123456789/",
         std::nullopt},
        // Hosts of other schemes keep their case and escapes.
        {"vorlu-biz://CALL?x", "vorlu-biz://CALL?x", "CALL", "", "x"},
        {"vorlu-biz://c%61ll?x", "vorlu-biz://c%61ll?x", "c%61ll", "", "x"},
        {" \x01vorlu-biz://open/or\tders\n ", "vorlu-biz://open/orders", "open", "/orders",
         std::nullopt},
        {"vorlu-biz://open/a b?c d#e f", "vorlu-biz://open/a%20b?c%20d#e%20f", "open", "/a%20b",
         "c%20d"},
        {"vorlu-biz://call/\xC3\xA9?n=\xC3\xA9", "vorlu-biz://call/%C3%A9?n=%C3%A9", "call",
         "/%C3%A9", "n=%C3%A9"},
        {"vorlu-biz://h/a/../b/./c", "vorlu-biz://h/b/c", "h", "/b/c", std::nullopt},
        {"vorlu-biz://call?", "vorlu-biz://call?", "call", "", ""},
        {"vorlu-biz://call#", "vorlu-biz://call#", "call", "", std::nullopt},
        {"vorlu-biz:///x", "vorlu-biz:///x", "", "/x", std::nullopt},
        {"vorlu-biz:call?phone=1", "vorlu-biz:call?phone=1", std::nullopt, "call", "phone=1"},
        {"vorlu-biz://u:p@h:99/x", "vorlu-biz://u:p@h:99/x", "h", "/x", std::nullopt},
        {"vorlu-biz://[::1]:5/x", "vorlu-biz://[::1]:5/x", "[::1]", "/x", std::nullopt},
        {"https://EXAMPLE.com", "https://example.com/", "example.com", "/", std::nullopt},
        {"https://example.com:443/a?b'c", "https://example.com/a?b%27c", "example.com", "/a",
         "b%27c"},
        {"http:\\\\h\\a?q\\", "http://h/a?q\\", "h", "/a", "q\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto url = parse(c.input);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->serialize(), c.serialized);
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->path, c.path);
        EXPECT_EQ(url->query, c.query);
        // What a browser writes out, it reads back the same.
        const auto again = parse(url->serialize());
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->serialize(), url->serialize());
    }
}

TEST(UrlParse, RejectsTextsThatAreNoAbsoluteUrl) {
    // Among the refused: an empty or blank text, relative texts, a scheme starting with a digit, a
    // space in the host, the port 99999 and an https URL with an empty host.
    for (const char* input :
         {"", "   ", "call?phone=1", "/call", "1abc://x", "://x", "vorlu biz://x",
          "vorlu-biz://ho st/", "vorlu-biz://h:99999/", "vorlu-biz://a<b/", "https:///x",
          // A web host that decodes to no ASCII domain: a browser refuses it too.
          "https://a%25b/", "https://%f6667/x", "https://\xff\xfe.example/", "http://a%7Cb/"}) {
        SCOPED_TRACE(input);
        EXPECT_FALSE(parse(input).has_value());
    }
}

TEST(UrlParse, ControlCharactersAreEncodedInThePathAndRefusedInTheHost) {
    using namespace std::string_literals;
    // The s suffix makes a std::string whose length counts the embedded NULs; a const char* would
    // end at the first one.
    const auto url = parse("vorlu-biz://h/a\0b\x01?q\0#f\0g"s);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->serialize(), "vorlu-biz://h/a%00b%01?q%00#f%00g");
    EXPECT_FALSE(parse("vorlu-biz://c\0all/x"s).has_value());
}

// "+" becomes a space, valid escapes decode, broken escapes stay as written, and an invalid UTF-8
// byte becomes U+FFFD (EF BF BD). A pair without "=" gets an empty value, empty pairs between "&"
// are dropped, and only the first "=" splits name from value.
TEST(FormPairs, DecodesAsAFormDoes) {
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"phone", "0912 345"}, {"number", "+98 x"},   {"flag", ""},   {"", "v"},
        {"bad", "%zz%4"},      {"u", "\xEF\xBF\xBD"}, {"a=b", "c=d"},
    };
    EXPECT_EQ(form_pairs("phone=0912+345&&number=%2B98%20x&flag&=v&bad=%zz%4&u=%FF&a%3Db=c=d&"),
              expected);
    EXPECT_TRUE(form_pairs("").empty());
    EXPECT_TRUE(form_pairs("&&").empty());
}

} // namespace
} // namespace vorlu::url
