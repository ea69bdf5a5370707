// `notify`, the pending link and the main window's events, through the test shell.
#include <gtest/gtest.h>

#include "fake_shell.h"
#include "notify/notify.h"
#include "settings/settings.h"

namespace vorlu::notify {
namespace {

using namespace std::chrono_literals;
using testing::ScopedFakeShell;
using Instant = PendingClick::Instant;

class NotifyTest : public ::testing::Test {
protected:
    // The pending link is shared by the whole process, so it is emptied both here and in TearDown.
    void SetUp() override {
        (void)pending_click().take();
        // The clock reads the fixture's now, which tests advance by hand. The lambda captures
        // this, so TearDown must remove it before the fixture dies.
        set_monotonic_clock([this] { return now; });
        set_chime_starter([this] { ++chimes; });
        set_sound(true);
        shell->add_window("main", /*visible=*/false, /*focused=*/false);
    }
    void TearDown() override {
        set_monotonic_clock(nullptr);
        set_chime_starter(nullptr);
        settings::register_store(nullptr);
        (void)pending_click().take();
    }

    static void set_sound(bool sound) {
        settings::Settings s;
        s.sound = sound;
        // Each call replaces the registered store with a fresh one that holds only the chosen
        // sound flag.
        settings::register_store(std::make_unique<settings::SettingsStore>("settings.json", s));
    }
    void set_main(bool visible, bool focused) {
        shell->windows["main"].visible = visible;
        shell->windows["main"].focused = focused;
    }
    void focus_gain() {
        shell::WindowEvent event;
        event.kind = shell::WindowEventKind::Focused;
        event.focused = true;
        on_main_window_event(event);
    }
    // Gathers the url of every "notification-click" event in order. Each payload must have url as
    // its only key.
    std::vector<std::string> clicks() {
        std::vector<std::string> urls;
        for (const auto& e : shell->events_named("notification-click")) {
            EXPECT_EQ(e.payload.size(), 1u);
            urls.push_back(e.payload.at("url").get<std::string>());
        }
        return urls;
    }
    static NotifyInput input(std::optional<std::string> url, bool chime = false) {
        return NotifyInput{"عنوان", "متن", std::move(url), chime};
    }

    ScopedFakeShell shell;
    Instant now = Instant{} + 1000s;
    int chimes = 0;
};

TEST_F(NotifyTest, ShowsTitleAndBodyLogsAndAnswersNull) {
    ::testing::internal::CaptureStdout();
    // The input asks for a chime, and the log line reports that flag.
    Status result = notify(input(std::nullopt, true));
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(shell->notifications.size(), 1u);
    EXPECT_EQ(shell->notifications[0].first, "عنوان");
    EXPECT_EQ(shell->notifications[0].second, "متن");
    EXPECT_NE(out.find("[vorlu_desktop_lib][INFO] notification (chime: true)\n"), std::string::npos)
        << out;
}

// When the shell cannot show the notification, its error text becomes the result, no chime starts
// and no link is stored. The later focus gain therefore emits nothing.
TEST_F(NotifyTest, NotificationFailureIsTheAnswerAndLeavesNoLinkAndNoChime) {
    shell->notification_error = "The name org.freedesktop.Notifications was not provided";
    Status result = notify(input("https://panel/x", true));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "The name org.freedesktop.Notifications was not provided");
    EXPECT_EQ(chimes, 0);
    focus_gain();
    EXPECT_TRUE(clicks().empty());
}

// The chime starts only when the input asks for it and the sound setting is on.
TEST_F(NotifyTest, ChimeOnlyWhenAskedAndSoundIsOn) {
    struct {
        bool chime;
        bool sound;
        int expected;
    } cases[] = {{true, true, 1}, {true, false, 0}, {false, true, 0}, {false, false, 0}};
    for (const auto& c : cases) {
        chimes = 0;
        set_sound(c.sound);
        ASSERT_TRUE(notify(input(std::nullopt, c.chime)));
        EXPECT_EQ(chimes, c.expected) << "chime " << c.chime << " sound " << c.sound;
    }
}

// The link is skipped only when the main window exists and both the focus and visibility queries
// succeed and report true. A failing query counts as not looking. A stored link is stamped with
// the clock's current time.
TEST_F(NotifyTest, LinkIsRememberedUnlessMainWindowIsFocusedAndVisible) {
    struct {
        const char* name;
        bool main_exists, visible, focused, fail_focus, fail_visible;
        bool stored;
    } cases[] = {
        {"hidden, unfocused", true, false, false, false, false, true},
        {"visible, unfocused", true, true, false, false, false, true},
        {"focused but hidden", true, false, true, false, false, true},
        {"focused and visible", true, true, true, false, false, false},
        {"focus query fails", true, true, true, true, false, true},
        {"visibility query fails", true, true, true, false, true, true},
        {"no main window", false, false, false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)pending_click().take();
        shell->windows.clear();
        if (c.main_exists) {
            shell->add_window("main", c.visible, c.focused);
        }
        shell->fail_focused_query = c.fail_focus;
        shell->fail_visible_query = c.fail_visible;
        ASSERT_TRUE(notify(input("https://panel/orders/1")));
        auto taken = pending_click().take();
        EXPECT_EQ(taken.has_value(), c.stored);
        if (taken) {
            EXPECT_EQ(taken->first, "https://panel/orders/1");
            EXPECT_EQ(taken->second, now);
        }
    }
}

// An empty url, an absent url and a url sent while the window is focused and visible all leave
// "first" in place.
TEST_F(NotifyTest, EmptyOrMissingLinkOrFocusedWindowKeepsAnEarlierLink) {
    ASSERT_TRUE(notify(input("first")));
    ASSERT_TRUE(notify(input("")));
    ASSERT_TRUE(notify(input(std::nullopt)));
    set_main(true, true);
    ASSERT_TRUE(notify(input("while looking")));
    focus_gain();
    EXPECT_EQ(clicks(), std::vector<std::string>{"first"});
}

// "two" replaces "one". Focus loss delivers nothing, and the second focus gain finds the link
// already emptied by the first.
TEST_F(NotifyTest, FocusGainDeliversTheLastLinkOnceAndEmptiesIt) {
    ASSERT_TRUE(notify(input("one")));
    now += 5s;
    ASSERT_TRUE(notify(input("two")));
    now += 10s;

    shell::WindowEvent lost;
    lost.kind = shell::WindowEventKind::Focused;
    lost.focused = false;
    on_main_window_event(lost);
    EXPECT_TRUE(clicks().empty());

    focus_gain();
    focus_gain();
    EXPECT_EQ(clicks(), std::vector<std::string>{"two"});
}

// A link exactly 120 seconds old is still delivered. At 120s + 1ns it is dropped, and it is
// emptied anyway.
TEST_F(NotifyTest, LinkCountsUpTo120SecondsExactly) {
    ASSERT_TRUE(notify(input("in time")));
    now += 120s;
    focus_gain();
    EXPECT_EQ(clicks(), std::vector<std::string>{"in time"});

    ASSERT_TRUE(notify(input("too late")));
    now += 120s + 1ns;
    focus_gain();
    EXPECT_EQ(clicks(), std::vector<std::string>{"in time"});
    EXPECT_FALSE(pending_click().take().has_value());
}

// A close request sets prevent_close and hides the main window without destroying it. Because the
// window is then hidden, the next notify stores its link, and a focus gain 30 seconds later
// delivers it.
TEST_F(NotifyTest, CloseRequestHidesTheMainWindowAndAShownWindowGetsTheLink) {
    set_main(true, true);
    ASSERT_TRUE(shell->set_window_event_handler("main", on_main_window_event));
    shell::WindowEvent close;
    close.kind = shell::WindowEventKind::CloseRequested;
    close = shell->send_window_event("main", close);
    EXPECT_TRUE(close.prevent_close);
    EXPECT_TRUE(shell->has_window("main"));
    EXPECT_FALSE(shell->windows["main"].visible);

    ASSERT_TRUE(notify(input("after hide")));
    now += 30s;
    shell::focus_main_window();
    shell::WindowEvent gained;
    gained.kind = shell::WindowEventKind::Focused;
    gained.focused = true;
    (void)shell->send_window_event("main", gained);
    EXPECT_EQ(clicks(), std::vector<std::string>{"after hide"});
}

// With no main window, no event can be emitted, but the focus gain still empties the pending link.
TEST_F(NotifyTest, FocusGainWithoutMainWindowEmitsNothingButEmpties) {
    ASSERT_TRUE(notify(input("orphan")));
    shell->windows.clear();
    focus_gain();
    EXPECT_TRUE(clicks().empty());
    EXPECT_FALSE(pending_click().take().has_value());
}

} // namespace
} // namespace vorlu::notify
