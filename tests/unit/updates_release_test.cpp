/*
 * Tests reading the update server's release answer and choosing its download. It covers filling
 * the placeholders of the endpoint URL, parsing the release JSON with strict field rules and the
 * reader's error texts, checking RFC 3339 dates, and picking the platform entry. A release carries
 * either a platforms map or a top-level url and signature. The download choice tries the platform
 * keys in order and uses the top-level fields when there is no platforms map.
 */
#include <gtest/gtest.h>

#include "updates/release.h"

namespace vorlu::updates::detail {
namespace {

TEST(UpdateEndpoint, FillsPercentEncodedThenPlainPlaceholders) {
    // The values fill current_version, target and arch in that order, as the expected URL at the
    // next assertion shows.
    Placeholders values{"1.0.0", "linux", "x86_64"};
    EXPECT_EQ(fill_endpoint("https://h/api/app/desktop/update/{{target}}/{{arch}}/"
                            "{{current_version}}",
                            values),
              "https://h/api/app/desktop/update/linux/x86_64/1.0.0");
    // Percent-encoded braces (%7B%7B … %7D%7D) count as placeholders too, and bundle_type is
    // filled with "app" although it is not among the given values.
    EXPECT_EQ(fill_endpoint("https://h/u/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/"
                            "%7B%7Bcurrent_version%7D%7D?k=%7B%7Bbundle_type%7D%7D&t={{target}}",
                            values),
              "https://h/u/linux/x86_64/1.0.0?k=app&t=linux");
    // The placeholders are filled one after the other, each in the text the previous ones left.
    Placeholders tricky{"{{target}}", "a", "b"};
    // current_version is filled first and inserts "{{target}}", which the target step then turns
    // into "a".
    EXPECT_EQ(fill_endpoint("https://h/{{current_version}}", tricky), "https://h/a");
    // check_url accepts an absolute URL and refuses plain text.
    EXPECT_TRUE(check_url("https://h/linux/x86_64/1.0.0"));
    EXPECT_FALSE(check_url("not a url"));
}

// Unknown fields at any level are ignored, the leading "v" of the version is dropped, and the
// validated date string is kept exactly as given.
TEST(ReleaseAnswer, ReadsVersionNotesDateAndDownloads) {
    auto r = read_release(R"({"version":"v1.2.0","notes":"Fixes\n\"quoted\"",
        "pub_date":"2024-05-01T10:00:00.5+03:30","unknown":[1,2],
        "platforms":{"linux-x86_64":{"url":"https://h/a.tar.gz","signature":"c2ln","extra":1}}})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(semver::to_string(r->version), "1.2.0");
    EXPECT_EQ(r->notes, "Fixes\n\"quoted\"");
    EXPECT_EQ(r->pub_date, "2024-05-01T10:00:00.5+03:30");
    ASSERT_TRUE(r->platforms);
    EXPECT_EQ(r->platforms->at("linux-x86_64").url, "https://h/a.tar.gz");

    // name takes the place of version here, and both leading "v" characters are removed. Null
    // notes read as absent, and without platforms the top-level url is kept.
    auto by_name = read_release(R"({"name":"vv2.0.0-beta.1","notes":null,"pub_date":null,
        "url":"http://h/b.tar.gz","signature":"s"})");
    ASSERT_TRUE(by_name) << by_name.error();
    EXPECT_EQ(semver::to_string(by_name->version), "2.0.0-beta.1");
    EXPECT_FALSE(by_name->notes);
    EXPECT_FALSE(by_name->platforms);
    EXPECT_EQ(by_name->url, "http://h/b.tar.gz");
}

// Each error is the reader's own text. version and name count as one field, so giving both is a
// duplicate. Duplicates are refused inside platform entries too. A two-part version, a month of
// 13, 29 February in a non-leap year, a space instead of T and a missing offset are all refused. A
// missing url or signature gets a different message at the top level than inside a platform entry.
TEST(ReleaseAnswer, RefusesInvalidAnswersWithTheReadersText) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"notes":"x","url":"https://h/a","signature":"s"})", "missing field `version`"},
        {R"({"version":"1.0.1","version":"1.0.2","url":"https://h/a","signature":"s"})",
         "duplicate field `version`"},
        {R"({"version":"1.0.1","name":"1.0.2","url":"https://h/a","signature":"s"})",
         "duplicate field `version`"},
        {R"({"version":"1.0.1","notes":"a","notes":"b","url":"https://h/a","signature":"s"})",
         "duplicate field `notes`"},
        {R"({"version":"1.0.1","platforms":{"k":{"url":"https://h/a","url":"https://h/b",
            "signature":"s"}}})",
         "duplicate field `url`"},
        {R"({"version":1,"url":"https://h/a","signature":"s"})",
         "invalid type: integer `1`, expected a string"},
        {R"({"version":"1.0","url":"https://h/a","signature":"s"})",
         "unexpected end of input while parsing patch version number"},
        {R"({"version":"1.0.1","notes":5,"url":"https://h/a","signature":"s"})",
         "invalid type: integer `5`, expected a string"},
        {R"({"version":"1.0.1","pub_date":"2024-13-01T00:00:00Z","url":"https://h/a",
            "signature":"s"})",
         "invalid value for `pub_date`: the 'month' component was out of range"},
        {R"({"version":"1.0.1","pub_date":"2023-02-29T00:00:00Z","url":"https://h/a",
            "signature":"s"})",
         "invalid value for `pub_date`: the 'day' component was out of range"},
        {R"({"version":"1.0.1","pub_date":"2024-05-01 10:00:00Z","url":"https://h/a",
            "signature":"s"})",
         "invalid value for `pub_date`: a character literal was not valid"},
        {R"({"version":"1.0.1","pub_date":"2024-05-01T10:00:00","url":"https://h/a",
            "signature":"s"})",
         "invalid value for `pub_date`: the 'offset hour' component could not be parsed"},
        {R"({"version":"1.0.1","signature":"s"})",
         "the `url` field was not set on the updater response"},
        {R"({"version":"1.0.1","url":"https://h/a"})",
         "the `signature` field was not set on the updater response"},
        {R"({"version":"1.0.1","platforms":{"k":{"signature":"s"}}})", "missing field `url`"},
        {R"({"version":"1.0.1","platforms":{"k":{"url":"https://h/a"}}})",
         "missing field `signature`"},
        {R"({"version":"1.0.1","platforms":[]})", "invalid type: sequence, expected a map"},
        {R"(["1.0.1"])", "invalid type: sequence, expected struct RemoteRelease"},
        {R"({"version":"1.0.1",})",
         "syntax error while parsing object key - unexpected '}'; expected string literal at "
         "line 1 column 20"},
        {"", "syntax error while parsing value - unexpected end of input; expected '[', '{', or "
             "a literal at line 1 column 1"},
    };
    for (const auto& [body, error] : cases) {
        auto r = read_release(body);
        ASSERT_FALSE(r) << body;
        EXPECT_EQ(r.error(), error) << body;
    }
}

// Lower-case t and z, a leap second of 60, nine fractional digits and a negative offset are all
// accepted.
TEST(ReleaseAnswer, AcceptsRfc3339Dates) {
    for (const char* date : {"2024-05-01T10:00:00Z", "2024-02-29t23:59:60z",
                             "2024-05-01T10:00:00.123456789-07:00", "1999-12-31T00:00:00+00:00"}) {
        EXPECT_TRUE(check_rfc3339(date)) << date;
    }
}

TEST(DownloadChoice, PrefersTheThreePartKeyThenTheTwoPartKey) {
    // Keys are tried three-part ("linux-x86_64-app") first, then two-part.
    const auto keys = platform_keys("linux", "x86_64");
    ASSERT_EQ(keys, (std::vector<std::string>{"linux-x86_64-app", "linux-x86_64"}));

    auto both = read_release(R"({"version":"1.0.1","platforms":{
        "linux-x86_64":{"url":"https://h/two","signature":"s2"},
        "linux-x86_64-app":{"url":"https://h/three","signature":"s3"}}})");
    ASSERT_TRUE(both);
    // With both keys present the three-part one wins, even though it comes later in the JSON.
    EXPECT_EQ(choose_download(*both, keys)->url, "https://h/three");

    auto two = read_release(R"({"version":"1.0.1","platforms":{
        "darwin-x86_64":{"url":"https://h/mac","signature":"m"},
        "linux-x86_64":{"url":"https://h/two","signature":"s2"}}})");
    ASSERT_TRUE(two);
    auto chosen = choose_download(*two, keys);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->url, "https://h/two");
    EXPECT_EQ(chosen->signature, "s2");

    auto none = read_release(R"({"version":"1.0.1","platforms":{
        "darwin-x86_64":{"url":"https://h/mac","signature":"m"}}})");
    ASSERT_TRUE(none);
    auto missing = choose_download(*none, keys);
    ASSERT_FALSE(missing);
    // When platforms has none of the keys, the error lists the keys that were tried, in order.
    EXPECT_EQ(missing.error(),
              "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were "
              "found in the response `platforms` object");

    // With no platforms map, the top-level url and signature are the download.
    auto top = read_release(R"({"version":"1.0.1","url":"https://h/top","signature":"t"})");
    ASSERT_TRUE(top);
    EXPECT_EQ(choose_download(*top, keys)->url, "https://h/top");
}

} // namespace
} // namespace vorlu::updates::detail
