/*
 * Tests how links reach the program. `call_link_candidate` picks a number out of a "call" link,
 * and `handle_deep_link` sends a usable number to the `CallRoute` callbacks. Any other link shows
 * the main window and emits a "deep-link" event with the link unchanged. `on_deep_link_event`
 * takes a JSON array of URLs and handles all of them or none. `find_link_argument` picks a link
 * from the process arguments, and `HandoverGate` holds the arguments of second instances until it
 * is opened. The final test depends on a handler state shared across calls: once
 * `start_handling_second_instances` has run, later calls are handled at once.
 */
#include "app/links.h"

#include <functional>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "fake_shell.h"

namespace vorlu::app {
namespace {

using testing::ScopedFakeShell;

// The fake shell calls, in order, that bring the main window to the front.
const std::vector<std::string> kFocusCalls = {"show main", "unminimize main", "focus main"};

// Records what a call link reaches; a number is usable when it is all digits.
struct RecordingRoute {
    // One call made through the route, with the bring-to-front flag the route reported at that
    // moment.
    struct Call {
        std::string number;
        std::string source;
        bool bring_to_front;
    };
    std::vector<Call> calls;
    std::vector<std::string> normalized;
    bool bring_to_front = true;

    // The three callbacks are, in order: normalize the number, place the call, and ask whether to
    // bring the window to the front. Each captures `this`, so the recorder must outlive the route.
    // Every text passed to the normalizer is kept in `normalized`, and an empty text or one
    // containing a non-digit (such as "+98 912") is unusable.
    detail::CallRoute route() {
        return {
            [this](std::string_view text) -> std::optional<std::string> {
                normalized.emplace_back(text);
                if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
                    return std::nullopt;
                }
                return std::string(text);
            },
            [this](const std::string& number, std::string_view source, bool front) {
                calls.push_back({number, std::string(source), front});
            },
            [this] { return bring_to_front; },
        };
    }
};

// The host must be exactly lowercase "call", while the scheme may be in any case. The first
// `phone` or `number` pair decides, with "%2B" and "+" decoded. In "x=1&number=0912&phone=0999",
// `x` is skipped and `number` comes first, giving "0912". Without such a pair, the path with its
// slashes trimmed is used.
TEST(CallLinkCandidate, TakesTheFirstPhoneOrNumberPairElseThePath) {
    const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
        {"vorlu-biz://call?phone=09123456789", "09123456789"},
        {"vorlu-biz://call?number=09123456789", "09123456789"},
        {"vorlu-biz://call?x=1&number=0912&phone=0999", "0912"},
        {"vorlu-biz://call?phone=abc&phone=09123456789", "abc"}, // the first pair decides
        {"vorlu-biz://call?phone=%2B98+912", "+98 912"},
        {"vorlu-biz://call?phone=", ""},
        {"vorlu-biz://call/09123456789", "09123456789"},
        {"vorlu-biz://call//0912//?other=1", "0912"},
        {"vorlu-biz://call?", ""},
        {"VORLU-BIZ://call/0912", "0912"}, // schemes are read case-insensitively
        {"vorlu-biz://CALL?phone=0912", std::nullopt},
        {"vorlu-biz://caller?phone=0912", std::nullopt},
        {"vorlu-biz:call?phone=0912", std::nullopt}, // no host at all
        {"https://call?phone=0912", std::nullopt},
        {"not a link", std::nullopt},
    };
    for (const auto& [link, expected] : cases) {
        SCOPED_TRACE(link);
        EXPECT_EQ(detail::call_link_candidate(link), expected);
    }
}

// The bring-to-front flag from the route is passed on unchanged, and the shell itself is never
// touched.
TEST(HandleDeepLink, UsableCallLinksBecomeCalls) {
    for (const bool front : {true, false}) {
        for (const char* link :
             {"vorlu-biz://call?phone=09123456789", "vorlu-biz://call?number=09123456789",
              "vorlu-biz://call/09123456789/"}) {
            SCOPED_TRACE(link);
            ScopedFakeShell shell;
            shell->add_window("main", /*visible=*/false);
            RecordingRoute recorder;
            recorder.bring_to_front = front;
            detail::handle_deep_link(link, recorder.route());
            ASSERT_EQ(recorder.calls.size(), 1u);
            EXPECT_EQ(recorder.calls[0].number, "09123456789");
            EXPECT_EQ(recorder.calls[0].source, "link");
            EXPECT_EQ(recorder.calls[0].bring_to_front, front);
            // The call route alone decides about the window; no "deep-link" goes out.
            EXPECT_TRUE(shell->emitted.empty());
            EXPECT_TRUE(shell->calls.empty());
        }
    }
}

// Each of these links leads to the focus calls and one event whose payload holds the link text
// exactly as given. "abc" in the first pair makes the link not a call, even though a valid number
// follows it.
TEST(HandleDeepLink, OtherLinksShowTheMainWindowAndReachThePanelUnchanged) {
    for (const char* link : {
             "vorlu-biz://call?phone=abc&phone=09123456789", // first pair unusable: no call
             "vorlu-biz://call?other=1",
             "vorlu-biz://open/orders",
             "vorlu-biz://open/a b?x=\xD9\x81", // passed on as given, not re-serialised
             "vorlu-biz://CALL?phone=09123456789",
             "https://example.com/x",
             "not a url",
         }) {
        SCOPED_TRACE(link);
        ScopedFakeShell shell;
        shell->add_window("main", /*visible=*/false);
        RecordingRoute recorder;
        detail::handle_deep_link(link, recorder.route());
        EXPECT_TRUE(recorder.calls.empty());
        EXPECT_EQ(shell->calls, kFocusCalls);
        EXPECT_TRUE(shell->windows["main"].visible);
        const auto events = shell->events_named("deep-link");
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].payload, (nlohmann::json{{"url", link}}));
    }
}

// No window named "main" has been added, so nothing is emitted and no call is made.
TEST(HandleDeepLink, WithoutAMainWindowTheLinkIsDropped) {
    ScopedFakeShell shell;
    RecordingRoute recorder;
    detail::handle_deep_link("vorlu-biz://open/orders", recorder.route());
    EXPECT_TRUE(shell->emitted.empty());
    EXPECT_TRUE(recorder.calls.empty());
}

// The invalid byte becomes U+FFFD (EF BF BD) in the event payload.
TEST(HandleDeepLink, BytesThatAreNotUtf8BecomeReplacementsInThePayloadOnly) {
    ScopedFakeShell shell;
    shell->add_window("main");
    RecordingRoute recorder;
    detail::handle_deep_link("vorlu-biz://open/\xFF", recorder.route());
    const auto events = shell->events_named("deep-link");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload["url"], "vorlu-biz://open/\xEF\xBF\xBD");
}

// The payload must be a JSON array of strings that all parse as URLs; if any fails, nothing is
// delivered. Each URL is passed on in the parser's form: the scheme and host are lowercased, a
// space becomes %20 and an empty path becomes "/".
TEST(OnDeepLinkEvent, HandlesEveryUrlInOrderOrNoneAtAll) {
    struct Case {
        const char* payload;
        std::vector<std::string> delivered;
    };
    const std::vector<Case> cases = {
        {R"(["vorlu-biz://open/a", "vorlu-biz://open/b"])",
         {"vorlu-biz://open/a", "vorlu-biz://open/b"}},
        // Each link is the parser's serialisation of its URL.
        {R"(["VORLU-BIZ://open/a b", "https://Example.com"])",
         {"vorlu-biz://open/a%20b", "https://example.com/"}},
        {R"([])", {}},
        {R"(["vorlu-biz://open/a", "not a url"])", {}},
        {R"(["vorlu-biz://open/a", 5])", {}},
        {R"(["vorlu-biz://open/a", null])", {}},
        {R"({"url": "vorlu-biz://open/a"})", {}},
        {R"("vorlu-biz://open/a")", {}},
        {R"(["vorlu-biz://open/a")", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        ScopedFakeShell shell;
        shell->add_window("main");
        on_deep_link_event(c.payload);
        std::vector<std::string> delivered;
        for (const auto& e : shell->events_named("deep-link")) {
            delivered.push_back(e.payload.at("url").get<std::string>());
        }
        EXPECT_EQ(delivered, c.delivered);
    }
}

TEST(FindLinkArgument, TakesTheFirstArgumentWithTheSchemeByteForByte) {
    using Args = std::vector<std::string>;
    const std::vector<std::pair<Args, std::optional<std::string>>> cases = {
        {{"/usr/bin/vorlu-biz"}, std::nullopt},
        {{"/usr/bin/vorlu-biz", "--hidden", "vorlu-biz://call?phone=1", "vorlu-biz://open/x"},
         "vorlu-biz://call?phone=1"},
        {{"/usr/bin/vorlu-biz", "VORLU-BIZ://call?phone=1"}, std::nullopt},
        {{"/usr/bin/vorlu-biz", "Vorlu-biz://x", " vorlu-biz://x", "vorlu-biz:/x", "vorlu-biz:"},
         std::nullopt},
        {{"/usr/bin/vorlu-biz", "vorlu-biz://"}, "vorlu-biz://"},
        {{"vorlu-biz://from-the-path", "vorlu-biz://second"}, "vorlu-biz://from-the-path"},
        {{}, std::nullopt},
    };
    for (const auto& [args, expected] : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        EXPECT_EQ(find_link_argument(args), expected);
    }
}

// Before `open`, each `arrive` is only queued. `open` then handles the queue in order, and after
// that each `arrive` is handled at once.
TEST(HandoverGate, KeepsHandOversUntilOpenedThenHandlesThemInOrder) {
    std::vector<std::string> handled;
    std::function<void()> on_first;
    detail::HandoverGate gate([&](const std::vector<std::string>& args) {
        handled.push_back(args.at(0));
        if (on_first) {
            // `exchange` clears `on_first` before calling it, so the nested arrival happens only
            // once.
            std::exchange(on_first, nullptr)();
        }
    });
    gate.arrive({"a"});
    gate.arrive({"b"});
    EXPECT_TRUE(handled.empty());

    // One that comes from another thread while the kept ones are being handled waits its turn.
    on_first = [&] { std::thread([&] { gate.arrive({"c"}); }).join(); };
    gate.open();
    EXPECT_EQ(handled, (std::vector<std::string>{"a", "b", "c"}));
    gate.arrive({"d"});
    EXPECT_EQ(handled.back(), "d");
}

// The blocks must stay in this order: the first block starts the handling, and the later ones
// expect second instances to be handled at once.
TEST(OnSecondInstance, WaitsForTheProgramThenShowsTheMainWindowOrHandlesTheFirstLink) {
    {
        ScopedFakeShell shell;
        shell->add_window("main", /*visible=*/false);
        on_second_instance({"/usr/bin/vorlu-biz", "vorlu-biz://open/early"}, "/");
        EXPECT_TRUE(shell->calls.empty());
        start_handling_second_instances();
        EXPECT_EQ(shell->calls, kFocusCalls);
        const auto events = shell->events_named("deep-link");
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].payload, (nlohmann::json{{"url", "vorlu-biz://open/early"}}));
    }
    {
        ScopedFakeShell shell;
        shell->add_window("main", /*visible=*/false);
        on_second_instance({"/usr/bin/vorlu-biz"}, "/home/u");
        EXPECT_EQ(shell->calls, kFocusCalls);
        EXPECT_TRUE(shell->emitted.empty());
    }
    {
        ScopedFakeShell shell;
        shell->add_window("main", /*visible=*/false);
        // An uppercase scheme is not a link argument, so the window is only shown.
        on_second_instance({"/usr/bin/vorlu-biz", "VORLU-BIZ://open/x", "--hidden"}, "");
        EXPECT_EQ(shell->calls, kFocusCalls);
        EXPECT_TRUE(shell->emitted.empty());
    }
    {
        ScopedFakeShell shell;
        shell->add_window("main", /*visible=*/false);
        // Only the first link argument is handled.
        on_second_instance({"/usr/bin/vorlu-biz", "vorlu-biz://open/a", "vorlu-biz://open/b"}, "");
        const auto events = shell->events_named("deep-link");
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].payload, (nlohmann::json{{"url", "vorlu-biz://open/a"}}));
    }
}

} // namespace
} // namespace vorlu::app
