#include "shell/bridge_calls.h"

#include <string>

#include <gtest/gtest.h>

#include "shell/page_listeners.h"

namespace vorlu::shell::bridge {
namespace {

using namespace std::string_literals;
using Outcome = Admission::Outcome;

constexpr std::string_view kKey = "0123abcd";

TEST(BridgeCalls, OnlyCallsWithTheKeyAndAnIdAreAnswered) {
    struct Case {
        std::string text;
        Outcome outcome;
        std::string error; // Refuse
    };
    const Case cases[] = {
        {R"({"id":1,"cmd":"app_info","key":"0123abcd","args":{}})", Outcome::Run, ""},
        {R"({"args":{"key":"x"},"cmd":"app_info","key":"0123abcd","id":1})", Outcome::Run, ""},
        {R"({"id":1,"cmd":"app_info","key":"wrong","args":{}})", Outcome::Drop, ""},
        {R"({"id":1,"cmd":"app_info","args":{"key":"0123abcd"}})", Outcome::Drop, ""},
        {R"({"id":"1","cmd":"app_info","key":"0123abcd"})", Outcome::Drop, ""},
        {R"(["0123abcd"])", Outcome::Drop, ""},
        {"", Outcome::Drop, ""},
        // The right key but text that is not JSON: a cut-off object.
        {R"({"id":2,"cmd":"callerid_test","key":"0123abcd","args":{)", Outcome::Refuse,
         std::string(kUnreadableCallText)},
        {R"({"id":3,"key":"0123abcd"})", Outcome::Refuse, std::string(kNoCommandText)},
        {R"({"id":3,"key":"0123abcd","cmd":7})", Outcome::Refuse, std::string(kNoCommandText)},
        {R"({"id":3,"cmd":"app_info","key":"0123abcd"} {})", Outcome::Refuse,
         std::string(kUnreadableCallText)},
        // A repeated member counts until the key, the id and the command have all been read.
        {R"({"key":"wrong","key":"0123abcd","id":1,"cmd":"app_info"})", Outcome::Run, ""},
        {R"({"id":1,"cmd":"app_info","key":"0123abcd","key":"wrong"})", Outcome::Run, ""},
        {R"({"id":1,"key":"0123abcd","key":5,"cmd":"app_info"})", Outcome::Run, ""},
        {R"({"id":1,"key":"0123abcd","cmd":"app_info","id":"x","key":"wrong"})", Outcome::Run, ""},
        {R"({"key":"0123abcd","id":1,"key":"wrong","cmd":"app_info"})", Outcome::Drop, ""},
    };
    for (const Case& c : cases) {
        const Admission admitted = admit_call(c.text, false, kKey);
        EXPECT_EQ(admitted.outcome, c.outcome) << c.text;
        EXPECT_EQ(admitted.error, c.error) << c.text;
    }

    const Admission run =
        admit_call(R"({"id":9007199254740993,"cmd":"set_badge","key":"0123abcd","args":{"count":3}})",
                   false, kKey);
    ASSERT_EQ(run.outcome, Outcome::Run);
    EXPECT_EQ(run.id, 9007199254740993);
    EXPECT_EQ(run.command, "set_badge");
    EXPECT_EQ(run.call["args"]["count"], 3);

    const Admission repeated = admit_call(
        R"({"id":1,"id":2,"cmd":"set_badge","key":"0123abcd","args":{"count":1},"args":{"count":2}})",
        false, kKey);
    ASSERT_EQ(repeated.outcome, Outcome::Run);
    EXPECT_EQ(repeated.id, 2);
    EXPECT_EQ(repeated.call["args"]["count"], 2); // the arguments are read to the end
}

// Half of a UTF-16 pair in a page's string reads as U+FFFD wherever it stands, also before the
// key; whole pairs and an escaped backslash before "ud800" are left as they are.
TEST(BridgeCalls, HalfASurrogatePairReadsAsTheReplacementCharacter) {
    struct Case {
        std::string text;
        std::string command;
        std::string number;
    };
    const Case cases[] = {
        {R"({"id":1,"cmd":"callerid_test","key":"0123abcd","args":{"number":"09\ud800 1"}})",
         "callerid_test", "09\xef\xbf\xbd 1"},
        {R"({"id":1,"cmd":"callerid_test","key":"0123abcd","args":{"number":"\uDC00\ud83d"}})",
         "callerid_test", "\xef\xbf\xbd\xef\xbf\xbd"},
        {R"({"id":1,"cmd":"app_info\ud800","args":{"number":"x"},"key":"0123abcd"})",
         "app_info\xef\xbf\xbd", "x"},
        {R"({"id":1,"cmd":"callerid_test","key":"0123abcd","args":{"number":"\ud83d\ude00"}})",
         "callerid_test", "\xf0\x9f\x98\x80"},
        {R"({"id":1,"cmd":"callerid_test","key":"0123abcd","args":{"number":"\\ud800"}})",
         "callerid_test", "\\ud800"},
    };
    for (const Case& c : cases) {
        const Admission admitted = admit_call(c.text, false, kKey);
        ASSERT_EQ(admitted.outcome, Outcome::Run) << c.text;
        EXPECT_EQ(admitted.command, c.command) << c.text;
        EXPECT_EQ(admitted.call["args"]["number"], c.number) << c.text;
    }
}

// A call nested deeper than the bridge takes is refused before anything walks it, however
// deep; with a wrong key it is dropped as any other.
TEST(BridgeCalls, DeeplyNestedCallsAreRefused) {
    auto nested = [](std::size_t levels, std::string_view key) {
        return R"({"id":7,"cmd":"app_info","key":")" + std::string(key) + R"(","args":{"x":)" +
               std::string(levels - 2, '[') + std::string(levels - 2, ']') + "}}";
    };
    EXPECT_EQ(admit_call(nested(kMaxCallDepth, kKey), false, kKey).outcome, Outcome::Run);
    for (const std::size_t levels : {kMaxCallDepth + 1, std::size_t{200000}}) {
        const Admission refused = admit_call(nested(levels, kKey), false, kKey);
        EXPECT_EQ(refused.outcome, Outcome::Refuse) << levels;
        EXPECT_EQ(refused.error, call_too_deep_text()) << levels;
        EXPECT_EQ(admit_call(nested(levels, "wrong"), false, kKey).outcome, Outcome::Drop);
    }
    // Brackets inside strings do not nest.
    const std::string quoted = R"({"id":7,"cmd":"app_info","key":"0123abcd","args":{"x":")" +
                               std::string(1000, '[') + R"("}})";
    EXPECT_EQ(admit_call(quoted, false, kKey).outcome, Outcome::Run);
}

// Only the beginning of a call that was too long came: it is refused for its size when its key is
// right, and its arguments are never read.
TEST(BridgeCalls, ACutCallIsRefusedForItsSizeOnlyWithTheKey) {
    const std::string head = R"({"id":5,"cmd":"print_raw","key":"0123abcd","args":{"base64":"AAAA)";
    const Admission refused = admit_call(head, true, kKey);
    EXPECT_EQ(refused.outcome, Outcome::Refuse);
    EXPECT_EQ(refused.id, 5);
    EXPECT_EQ(refused.error, call_too_large_text());
    EXPECT_NE(refused.error.find(std::to_string(kMaxMessageBytes)), std::string::npos);

    EXPECT_EQ(admit_call(R"({"id":5,"cmd":"print_raw","key":"other","args":{"base64":"AA)", true,
                         kKey)
                  .outcome,
              Outcome::Drop);
}

TEST(BridgeCalls, AnswersAreTheJsonThePageReads) {
    EXPECT_EQ(success_answer(4, R"({"a":1})"), R"({"id":4,"ok":true,"value":{"a":1}})");
    EXPECT_EQ(failure_answer(-2, "bad \"x\""), R"({"id":-2,"ok":false,"error":"bad \"x\""})");
    // Text that is not UTF-8 still makes JSON the page can read.
    const auto parsed = nlohmann::json::parse(failure_answer(1, "a\xff"));
    EXPECT_EQ(parsed["error"], "a\xef\xbf\xbd");
}

} // namespace
} // namespace vorlu::shell::bridge

namespace vorlu::shell {
namespace {

// Events go to the document that listened; a later document of the same page takes the page's
// listeners over, a call from an older one cannot take them back, and another page (another web
// process of the window) keeps its own until its socket closes.
TEST(DocumentListeners, ListenersBelongToTheDocumentThatListened) {
    using Seen = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    DocumentListeners listeners;
    auto who = [&](const std::string& event) {
        Seen seen;
        for (const auto& l : listeners.listening(event)) {
            seen.emplace_back(l.document.page, l.document.document);
        }
        return seen;
    };
    auto ids = [&](const std::string& event) {
        const auto all = listeners.listening(event);
        return all.size() == 1 ? *all.front().handlers : std::set<std::int64_t>{};
    };
    EXPECT_EQ(who("caller-id"), Seen{});

    ASSERT_TRUE(listeners.listen({1, 1}, "caller-id", 10));
    ASSERT_TRUE(listeners.listen({1, 1}, "caller-id", 11));
    EXPECT_EQ(who("caller-id"), (Seen{{1, 1}}));
    EXPECT_EQ(ids("caller-id"), (std::set<std::int64_t>{10, 11}));

    // The next document of the page listens: the first one's handlers are gone.
    ASSERT_TRUE(listeners.listen({1, 2}, "deep-link", 3));
    EXPECT_EQ(who("deep-link"), (Seen{{1, 2}}));
    EXPECT_EQ(who("caller-id"), Seen{});

    // A late call of the first document changes nothing.
    EXPECT_FALSE(listeners.listen({1, 1}, "caller-id", 10));
    listeners.unlisten({1, 1}, "deep-link", 3);
    EXPECT_EQ(who("caller-id"), Seen{});
    EXPECT_EQ(who("deep-link"), (Seen{{1, 2}}));

    // Another page of the window has listeners of its own; a late call of the first page
    // (a web process the window has left) takes nothing from it.
    ASSERT_TRUE(listeners.listen({2, 1}, "deep-link", 1));
    ASSERT_TRUE(listeners.listen({1, 2}, "deep-link", 4));
    EXPECT_EQ(who("deep-link"), (Seen{{1, 2}, {2, 1}}));
    listeners.page_closed(1);
    EXPECT_EQ(who("deep-link"), (Seen{{2, 1}}));
    EXPECT_EQ(ids("deep-link"), (std::set<std::int64_t>{1}));

    listeners.unlisten({2, 1}, "deep-link", 1);
    EXPECT_EQ(who("deep-link"), Seen{});
}

} // namespace
} // namespace vorlu::shell
