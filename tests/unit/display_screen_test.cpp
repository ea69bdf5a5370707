// Monitor ids, the monitor choice and the second-screen window, through the test shell.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/process_values.h"
#include "display/display.h"
#include "fake_shell.h"
#include "settings/settings.h"

namespace vorlu::display {
namespace {

using shell::Monitor;
using testing::ScopedFakeShell;

// Builds a monitor with default values: 1920×1080 at scale 1.0.
Monitor mon(std::optional<std::string> name, int x, int y, unsigned w = 1920, unsigned h = 1080,
            double scale = 1.0) {
    return Monitor{std::move(name), x, y, w, h, scale};
}

// The id is the name, then "@", then the signed x and y. A missing name and an empty name give the
// same id.
TEST(MonitorId, NamePositionSignedAndNamelessForms) {
    EXPECT_EQ(monitor_id(mon("DP-1", 1920, 0)), "DP-1@1920,0");
    EXPECT_EQ(monitor_id(mon("HDMI", -1920, -5)), "HDMI@-1920,-5");
    EXPECT_EQ(monitor_id(mon(std::nullopt, 0, 1080)), "@0,1080");
    EXPECT_EQ(monitor_id(mon("", 0, 0)), "@0,0");
}

// `choose_monitor` returns an index. An exact match for `wanted` wins, even when it is the
// primary. Otherwise the first monitor whose id is not the primary's is chosen, and if there is
// none, index 0. An empty list gives no index. For example, with `{b, a}` and primary "A@0,0", `b`
// is not the primary, so the result is 0.
TEST(ChooseMonitor, Rules) {
    const Monitor a = mon("A", 0, 0), b = mon("B", 1920, 0), c = mon(std::nullopt, -1920, 0);
    const std::optional<std::string> none;
    struct {
        const char* name;
        std::vector<Monitor> list;
        std::optional<std::string> primary;
        std::optional<std::string> wanted;
        std::optional<std::size_t> chosen;
    } cases[] = {
        {"empty list", {}, "A@0,0", none, std::nullopt},
        {"one monitor, the primary", {a}, "A@0,0", none, 0},
        {"no primary: the first", {a, b}, none, none, 0},
        {"first non-primary", {a, b, c}, "A@0,0", none, 1},
        {"primary listed second", {b, a}, "A@0,0", none, 0},
        {"wanted id", {a, b, c}, "A@0,0", "@-1920,0", 2},
        {"wanted may be the primary", {a, b}, "A@0,0", "A@0,0", 0},
        {"stored id that is gone", {a, b}, "A@0,0", "B@3840,0", 1},
        {"ids compare exactly", {a, b}, "B@1920,0", "a@0,0", 0},
        {"gone id and no primary", {b, a}, none, "X@1,1", 0},
        {"every id is the primary's", {a, a}, "A@0,0", none, 0},
    };
    for (const auto& t : cases) {
        EXPECT_EQ(choose_monitor(t.list, t.primary, t.wanted), t.chosen) << t.name;
    }
}

// Position and size are each divided by the scale, so a 3840-pixel width at scale 2.0 becomes
// 1920. No value is rounded: -1001 / 1.5 keeps its fraction.
TEST(LogicalRect, DividesByTheScaleWithoutRounding) {
    const LogicalRect r = logical_rect(mon("M", 3840, 0, 3840, 2160, 2.0));
    EXPECT_EQ(r.left, 1920.0);
    EXPECT_EQ(r.top, 0.0);
    EXPECT_EQ(r.width, 1920.0);
    EXPECT_EQ(r.height, 1080.0);
    const LogicalRect odd = logical_rect(mon("M", -1001, 3, 1001, 1001, 1.5));
    EXPECT_DOUBLE_EQ(odd.left, -1001.0 / 1.5);
    EXPECT_DOUBLE_EQ(odd.width, 1001.0 / 1.5);
}

// All trailing slashes are stripped before "/display" is appended, so "…:47380///" gives
// "…:47380/display". An input that does not yield a parseable absolute URL gives the error "bad
// url".
TEST(SecondScreenUrl, TrailingSlashesGoAndTheResultMustParse) {
    EXPECT_EQ(*second_screen_url("https://biz.vorlu.ir"), "https://biz.vorlu.ir/display");
    EXPECT_EQ(*second_screen_url("http://127.0.0.1:47380///"), "http://127.0.0.1:47380/display");
    for (const char* bad : {"", "/", "biz.vorlu.ir", "http://exa mple.com"}) {
        auto url = second_screen_url(bad);
        // The message is built only when the assertion fails, which is when `url` holds a value,
        // so `*url` is valid there.
        ASSERT_FALSE(url) << bad << " gave " << *url;
        EXPECT_EQ(url.error(), "bad url");
    }
}

// Three monitors, of which the first is the primary: a nameless monitor at 2560,0 with scale 2.0,
// and a "Left" monitor at -1920,0.
class SecondScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        shell->add_window("main");
        shell->monitors = {mon("Primary", 0, 0, 2560, 1440),
                           mon(std::nullopt, 2560, 0, 3840, 2160, 2.0), mon("Left", -1920, 0)};
        shell->primary = shell->monitors[0];
    }
    void TearDown() override { settings::register_store(nullptr); }
    ScopedFakeShell shell;
};

// With no wanted id, the first non-primary monitor is chosen: the nameless one at 2560,0. Divided
// by its scale of 2.0, this gives a logical position of 1280,0 and a size of 1920×1080.
TEST_F(SecondScreenTest, CreatesTheDisplayWindowFullScreenOnTheChosenMonitor) {
    ASSERT_TRUE(open_second_screen("UA/1", std::nullopt));
    const auto& w = shell->windows.at("display");
    EXPECT_EQ(w.props.title, "Vorlu · صفحهٔ دوم");
    EXPECT_EQ(w.props.user_agent, "UA/1");
    EXPECT_EQ(w.props.url, std::string(config::panel_url_value()) + "/display");
    EXPECT_FALSE(w.props.app_page);
    EXPECT_FALSE(w.props.decorations);
    EXPECT_FALSE(w.props.focus);
    EXPECT_TRUE(w.props.visible);
    ASSERT_TRUE(w.props.position);
    EXPECT_EQ(*w.props.position, std::make_pair(1280.0, 0.0));
    EXPECT_EQ(w.props.width, 1920.0);
    EXPECT_EQ(w.props.height, 1080.0);
    EXPECT_TRUE(w.fullscreen);
    EXPECT_EQ(shell->calls, (std::vector<std::string>{"create display", "fullscreen display on"}));
}

// An open window is taken out of fullscreen before it is moved and resized, then set fullscreen
// again and shown. It is not created a second time.
TEST_F(SecondScreenTest, AnExistingWindowIsMovedNotCreatedAgain) {
    ASSERT_TRUE(open_second_screen("UA", std::nullopt));
    shell->calls.clear();
    ASSERT_TRUE(open_second_screen("UA", "Left@-1920,0"));
    EXPECT_EQ(shell->calls,
              (std::vector<std::string>{"fullscreen display off", "position display",
                                        "size display", "fullscreen display on", "show display"}));
    const auto& w = shell->windows.at("display");
    EXPECT_EQ(w.x, -1920.0);
    EXPECT_EQ(w.y, 0.0);
    EXPECT_EQ(w.width, 1920.0);
    EXPECT_TRUE(w.fullscreen);
}

// Each case gets its own fake shell with two monitors, and no failure may leave a "display" window
// behind.
TEST(SecondScreen, Failures) {
    struct {
        const char* name;
        std::function<void(testing::FakeShell&)> arrange;
        const char* error;
    } cases[] = {
        {"no main window", [](auto& s) { s.windows.erase("main"); }, "no main window"},
        {"monitor query fails", [](auto& s) { s.fail_monitors = true; }, "monitor query failed"},
        {"no monitors", [](auto& s) { s.monitors.clear(); }, "هیچ صفحهای پیدا نشد"},
        {"creation fails", [](auto& s) { s.fail_create_window = true; }, "window creation failed"},
    };
    for (const auto& c : cases) {
        ScopedFakeShell shell;
        shell->add_window("main");
        shell->monitors = {mon("A", 0, 0), mon("B", 1920, 0)};
        c.arrange(*shell);
        Status result = open_second_screen("UA", std::nullopt);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
        EXPECT_FALSE(shell->has_window("display")) << c.name;
    }
}

// When the primary query fails, there is no primary, so monitor 0 itself is chosen, at x 0.
TEST_F(SecondScreenTest, FailedPrimaryQueryMeansNoPrimary) {
    shell->fail_primary = true;
    ASSERT_TRUE(open_display(std::nullopt));
    EXPECT_EQ(shell->windows.at("display").x, 0.0);
}

// Entries follow the shell's order. A nameless monitor gets the fallback name with its one-based
// position, so the second entry ends in "2".
TEST_F(SecondScreenTest, ListMonitorsInShellOrderWithPrimaryAndFallbackNames) {
    auto text = list_monitors_json();
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text,
              R"([{"id":"Primary@0,0","name":"Primary","width":2560,"height":1440,"primary":true},)"
              R"({"id":"@2560,0","name":"صفحه 2","width":3840,"height":2160,"primary":false},)"
              R"({"id":"Left@-1920,0","name":"Left","width":1920,"height":1080,"primary":false}])");

    // With no primary, every entry is false. Removing the third monitor's name gives it the
    // fallback name with "3".
    shell->primary.reset();
    shell->monitors[2].name.reset();
    auto no_primary_text = list_monitors_json();
    ASSERT_TRUE(no_primary_text);
    const auto no_primary = nlohmann::json::parse(*no_primary_text);
    for (const auto& entry : no_primary) {
        EXPECT_FALSE(entry.at("primary").get<bool>());
    }
    EXPECT_EQ(no_primary[2].at("name"), "صفحه 3");

    // A failed primary query is not an error here. With both the monitor query failing and the
    // main window gone, the main-window error is reported, so the main window is checked first.
    shell->fail_primary = true;
    EXPECT_TRUE(list_monitors_json());
    shell->fail_monitors = true;
    EXPECT_EQ(list_monitors_json().error(), "monitor query failed");
    shell->windows.erase("main");
    EXPECT_EQ(list_monitors_json().error(), "no main window");
}

// `open_display(std::nullopt)` does not read the stored "Left" id: x is 1280, the first
// non-primary monitor. Closing twice leaves no window and does not fail.
TEST_F(SecondScreenTest, OpenDisplayIgnoresTheStoredMonitorAndCloseDisplayIsIdempotent) {
    settings::Settings s;
    s.display.monitor = "Left@-1920,0";
    settings::register_store(std::make_unique<settings::SettingsStore>("settings.json", s));
    ASSERT_TRUE(open_display(std::nullopt));
    EXPECT_EQ(shell->windows.at("display").x, 1280.0);
    close_display();
    EXPECT_FALSE(shell->has_window("display"));
    close_display();
    EXPECT_FALSE(shell->has_window("display"));
}

// The tray item opens the stored monitor, "Left" at -1920, with the user agent from `config`.
TEST_F(SecondScreenTest, TrayItemUsesTheStoredMonitorAndLogsFailures) {
    settings::Settings s;
    s.display.monitor = "Left@-1920,0";
    settings::register_store(std::make_unique<settings::SettingsStore>("settings.json", s));
    open_display_from_tray();
    EXPECT_EQ(shell->windows.at("display").x, -1920.0);
    EXPECT_EQ(shell->windows.at("display").props.user_agent, config::user_agent());

    // Clearing the monitors while keeping "main" forces the "no monitors" failure, which is logged
    // as a warning and not returned.
    shell->windows.clear();
    shell->add_window("main");
    shell->monitors.clear();
    ::testing::internal::CaptureStdout();
    open_display_from_tray();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[vorlu_desktop_lib][WARN] second screen: هیچ صفحهای پیدا نشد\n"),
              std::string::npos)
        << out;
    EXPECT_FALSE(shell->has_window("display"));
}

} // namespace
} // namespace vorlu::display
