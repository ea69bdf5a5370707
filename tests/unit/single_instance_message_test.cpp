#include "app/single_instance.h"

#include <gtest/gtest.h>

#include "support/text.h"

namespace vorlu::app {
namespace {

using namespace std::string_literals;
const std::string kFffd = "\xEF\xBF\xBD";

TEST(SingleInstanceSocketPath, DotsAndHyphensBecomeUnderscores) {
    EXPECT_EQ(single_instance_socket_path("com.example.my-app"), "/tmp/com_example_my_app_si.sock");
    EXPECT_EQ(single_instance_socket_path("Ir.Vorlu-Biz_x+y"), "/tmp/Ir_Vorlu_Biz_x+y_si.sock");
}

TEST(SingleInstanceSocketPath, TheUsersOwnPathIsTheSameNameInItsDataFolder) {
    EXPECT_EQ(own_single_instance_socket_path("/home/u/.local/share/com.example.my-app",
                                              "com.example.my-app"),
              "/home/u/.local/share/com.example.my-app/com_example_my_app_si.sock");
    EXPECT_EQ(own_single_instance_socket_path("/d/", "a.sock"), "/d/a_sock_si.sock");
}

TEST(HandoverMessage, HasTheWireForm) {
    EXPECT_EQ(build_handover_message("/home/u", {"/usr/bin/vorlu-biz", "vorlu-biz://open/x"}),
              "/home/u\0\0/usr/bin/vorlu-biz\0vorlu-biz://open/x"s);
    EXPECT_EQ(build_handover_message("", {"prog"}), "\0\0prog"s);
    EXPECT_EQ(build_handover_message("/w", {"prog", ""}), "/w\0\0prog\0"s);
}

TEST(HandoverMessage, RoundTrips) {
    const std::vector<std::vector<std::string>> lists = {
        {"/usr/bin/vorlu-biz"},
        {"/usr/bin/vorlu-biz", "--hidden", "vorlu-biz://call?phone=09123456789"},
        {"", "", "x"},
        {"prog", "", ""},
        {"prog", "فارسی", "a b"},
    };
    for (const auto& args : lists) {
        for (const std::string folder : {"/home/user/\xD9\x81", ""}) {
            const auto parsed = parse_handover_message(build_handover_message(folder, args));
            ASSERT_TRUE(parsed.has_value());
            EXPECT_EQ(parsed->working_folder, folder);
            EXPECT_EQ(parsed->args, args);
        }
    }
}

TEST(HandoverMessage, InvalidUtf8IsReplacedBeforeSending) {
    const auto message = build_handover_message("/tmp/\xFF", {"prog", "vorlu-biz://open/\xC3"});
    EXPECT_EQ(message, "/tmp/" + kFffd + "\0\0prog\0vorlu-biz://open/"s + kFffd);
    const auto parsed = parse_handover_message(message);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->args.at(1), "vorlu-biz://open/" + kFffd);
}

TEST(HandoverMessage, IsSplitByTheReadingRules) {
    struct Case {
        std::string message;
        std::string folder;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {"no separator", "", {""}},              // both parts empty
        {"/w\0one nul\0x"s, "", {""}},           // a single NUL is no separator
        {"/w\0\0"s, "/w", {""}},                 // empty argument text: one empty argument
        {"/w\0\0a\0"s, "/w", {"a", ""}},         // a trailing NUL keeps an empty piece
        {"/w\0\0\0a"s, "/w", {"", "a"}},         // the first pair of NULs separates
        {"/w\0\0a\0\0b"s, "/w", {"a", "", "b"}}, // later pairs are argument separators
        {""s, "", {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.message));
        const auto parsed = parse_handover_message(c.message);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->working_folder, c.folder);
        EXPECT_EQ(parsed->args, c.args);
    }
}

TEST(HandoverMessage, InvalidUtf8MessageIsDropped) {
    EXPECT_FALSE(parse_handover_message("/w\0\0prog\0\xFF"s).has_value());
    EXPECT_FALSE(parse_handover_message("\xED\xA0\x80\0\0prog"s).has_value());
}

// The hand-over's replacement of invalid UTF-8: one U+FFFD per maximal subpart.
TEST(LossyUtf8, ReplacesEachMaximalSubpart) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const std::string r = kFffd;
    const std::vector<Case> cases = {
        {"plain ascii", "plain ascii"},
        {"\xD9\x81\xE2\x82\xAC\xF0\x9F\x98\x80", "\xD9\x81\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"a\x80z", "a" + r + "z"},
        {"\x80\xBF", r + r}, // lone continuation bytes: one each
        {"\xC0\xAF", r + r}, // C0 and C1 never start a sequence
        {"\xE2\x82"
         "A",
         r + "A"},                                    // truncated three-byte sequence: one
        {"\xF0\x9F\x98", r},                          // truncated at the end: one
        {"\xE0\x80\xAF", r + r + r},                  // overlong: E0 takes only A0..BF next
        {"\xED\xA0\x80", r + r + r},                  // surrogate: ED takes only 80..9F next
        {"\xF4\x90\x80\x80", r + r + r + r},          // above U+10FFFF
        {"\xF5\x80", r + r},                          // F5..FF never start a sequence
        {"\xE2\x82\xE2\x82\xAC", r + "\xE2\x82\xAC"}, // the breaking byte starts anew
        {"\xFF\xFE", r + r},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.input));
        const auto out = text::to_utf8_lossy(c.input);
        EXPECT_EQ(out, c.expected);
        EXPECT_TRUE(text::is_valid_utf8(out));
    }
}

} // namespace
} // namespace vorlu::app
