// `set_badge`: the launcher badge, the tray tooltip with Persian digits, and the log line.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config/identity.h"
#include "fake_shell.h"
#include "notify/notify.h"

namespace vorlu::notify {
namespace {

using testing::ScopedFakeShell;

// Only ASCII 0 to 9 are mapped, to U+06F0 to U+06F9. Letters, punctuation and digits that are
// already Persian pass through unchanged, and empty input stays empty.
TEST(PersianDigits, ConvertsAsciiDigitsOnly) {
    EXPECT_EQ(to_persian_digits("0123456789"), "۰۱۲۳۴۵۶۷۸۹");
    EXPECT_EQ(to_persian_digits("12"), "\u06F1\u06F2");
    EXPECT_EQ(to_persian_digits("a1-b2, ۳!"), "a۱-b۲, ۳!");
    EXPECT_EQ(to_persian_digits(""), "");
}

class SetBadgeTest : public ::testing::Test {
protected:
    // Gives the fake shell a main window and a tray whose tooltip is the bare main title, which is
    // the state set_badge updates.
    void SetUp() override {
        shell->add_window("main");
        shell::TraySpec tray;
        tray.id = "main";
        tray.tooltip = std::string(config::kMainTitle);
        ASSERT_TRUE(shell->create_tray(tray));
    }
    std::string tooltip() { return shell->tray_tooltips["main"]; }
    ScopedFakeShell shell;
};

TEST_F(SetBadgeTest, CountShowsOnBadgeAndTooltip) {
    struct {
        std::uint32_t count;
        const char* tooltip_digits;
    } cases[] = {{1, "۱"}, {12, "۱۲"}, {4294967295u, "۴۲۹۴۹۶۷۲۹۵"}};
    for (const auto& c : cases) {
        ::testing::internal::CaptureStdout();
        set_badge(c.count);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(shell->badge, std::optional<std::int64_t>(c.count));
        // The tooltip is the title, " · ", the Persian count and a fixed Persian suffix.
        EXPECT_EQ(tooltip(),
                  std::string(config::kMainTitle) + " · " + c.tooltip_digits + " مورد در انتظار");
        EXPECT_NE(out.find(fmt::format("[vorlu_desktop_lib][INFO] badge {}\n", c.count)),
                  std::string::npos)
            << out;
    }
}

// A count of zero clears the badge to nullopt and drops the count suffix from the tooltip.
TEST_F(SetBadgeTest, ZeroClearsTheBadgeAndRestoresTheBareTitle) {
    set_badge(5);
    set_badge(0);
    EXPECT_EQ(shell->badge, std::nullopt);
    EXPECT_EQ(tooltip(), "Vorlu کسب\u200cوکار");
}

// Without the main window, the badge stays unset but the tray tooltip is still updated.
TEST_F(SetBadgeTest, MissingWindowOrTrayIsIgnored) {
    shell->windows.clear();
    set_badge(3);
    EXPECT_EQ(shell->badge, std::nullopt);
    EXPECT_EQ(tooltip(), "Vorlu کسب\u200cوکار \u00b7 ۳ مورد در انتظار");

    shell->tray_tooltips.clear();
    // Once the tray is gone, main_tray() finds nothing, and set_badge leaves the tooltips empty.
    EXPECT_EQ(main_tray(), std::nullopt);
    set_badge(4); // nothing to set; must not fail
    EXPECT_TRUE(shell->tray_tooltips.empty());
}

} // namespace
} // namespace vorlu::notify
