/*
 * Tests the background update loop by driving it through injected hooks. LoopProbe supplies the
 * sleep, check and install callbacks. It records each call, answers checks from a scripted queue,
 * and stops the loop by throwing StopLoop once a sleep quota is reached. A fake window shell
 * decides whether the main window exists, is visible or focused, and whether those queries fail.
 * The tests cover the delays of the whole loop, a table of single cycles run through update_cycle,
 * the thread sleep, the start-hidden marker's location and content, and the JSON text of a check
 * answer.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "../fixtures/updates/update_test_support.h"
#include "config/identity.h"
#include "fake_shell.h"
#include "updates/loop.h"

namespace vorlu::updates::detail {
namespace {
using namespace std::chrono_literals;
using vorlu::testing::ScopedFakeShell;

// Thrown from the sleep hook to break out of update_loop; EXPECT_THROW catches it, so the test can
// then inspect what was recorded.
struct StopLoop {};

// Records what the loop asks for; the check answers come from a script, one per cycle.
struct LoopProbe {
    // Consumed front first, one entry per check call, so a test must script at least as many
    // answers as the checks the loop makes before it is stopped.
    std::vector<Result<UpdateCheckResult>> checks;
    // Returned as is for every install call; the tests use false for an install that ran but found
    // nothing.
    Result<bool> install_answer = false;
    // Every requested delay in order, including the one whose sleep throws.
    std::vector<std::chrono::seconds> sleeps;
    std::vector<bool> installs; // the `hidden` of each install
    // The sleep hook records first and then throws once this count is reached, so with max_sleeps
    // 4 exactly four delays are recorded.
    size_t max_sleeps = 100;

    // The lambdas capture this, so the probe must outlive the returned hooks, and all three work
    // on the probe's own vectors.
    LoopHooks hooks() {
        LoopHooks h;
        h.sleep = [this](std::chrono::seconds d) {
            sleeps.push_back(d);
            if (sleeps.size() >= max_sleeps) {
                throw StopLoop{};
            }
        };
        h.check = [this]() -> Result<UpdateCheckResult> {
            auto next = checks.front();
            checks.erase(checks.begin());
            return next;
        };
        h.install = [this](bool hidden) {
            installs.push_back(hidden);
            return install_answer;
        };
        return h;
    }
};

// A check answer saying version 1.0.1 is available, with no notes.
UpdateCheckResult newer() {
    return {true, "1.0.1", std::nullopt};
}

TEST(UpdateLoop, WaitsFifteenSecondsAndNeverPutsOffTheFirstInstall) {
    ScopedFakeShell shell;
    shell->add_window("main", /*visible=*/true, /*focused=*/true);
    LoopProbe probe;
    // Three answers for the three checks that run before the fourth sleep throws.
    probe.checks = {newer(), newer(), UpdateCheckResult{}};
    probe.max_sleeps = 4;
    EXPECT_THROW(update_loop(probe.hooks()), StopLoop);
    // First wait; first check installs although the user works in the window; the install
    // found nothing (false) so 30 minutes; the second check is put off; the third finds nothing.
    EXPECT_EQ(probe.sleeps, (std::vector<std::chrono::seconds>{15s, 1800s, 1800s, 21600s}));
    // Only the first check installed, with hidden false because the fake window is visible.
    EXPECT_EQ(probe.installs, (std::vector<bool>{false}));
}

// Each case runs one update_cycle against a fresh fake shell and probe, then compares the delay,
// the install calls with their hidden flag, and the printed log. The cases show that the delay is
// 21600s after nothing newer and 1800s otherwise. An install is put off only on a later cycle when
// the window is both visible and focused. hidden is true only when the window exists and reports
// itself invisible. A failed visibility or focus query neither hides the install nor puts it off.
TEST(UpdateLoop, DecidesEachCycleFromTheCheckAndTheMainWindow) {
    struct Case {
        const char* name;
        bool first;
        bool window, visible, focused;
        // Make the fake shell's visibility or focus query fail for this case.
        bool fail_visible, fail_focused;
        Result<UpdateCheckResult> check;
        Result<bool> install;
        std::chrono::seconds delay;
        std::vector<bool> installs;
        // Expected text after the "[vorlu_desktop_lib::updates]" prefix; an empty string means
        // nothing may be printed at all.
        std::string log;
    };
    const Case cases[] = {
        {"nothing newer",
         false,
         true,
         true,
         true,
         false,
         false,
         UpdateCheckResult{},
         false,
         21600s,
         {},
         ""},
        {"failed check",
         false,
         true,
         true,
         true,
         false,
         false,
         make_error("offline"),
         false,
         1800s,
         {},
         "[WARN] update check failed: offline"},
        {"put off while visible and focused",
         false,
         true,
         true,
         true,
         false,
         false,
         newer(),
         false,
         1800s,
         {},
         ""},
        {"visible, focus elsewhere",
         false,
         true,
         true,
         false,
         false,
         false,
         newer(),
         false,
         1800s,
         {false},
         ""},
        {"hidden window comes back hidden",
         false,
         true,
         false,
         false,
         false,
         false,
         newer(),
         false,
         1800s,
         {true},
         ""},
        {"hidden at the first check",
         true,
         true,
         false,
         false,
         false,
         false,
         newer(),
         false,
         1800s,
         {true},
         ""},
        {"no main window",
         false,
         false,
         false,
         false,
         false,
         false,
         newer(),
         false,
         1800s,
         {false},
         ""},
        {"failed visibility query",
         false,
         true,
         true,
         true,
         true,
         false,
         newer(),
         false,
         1800s,
         {false},
         ""},
        {"failed focus query",
         false,
         true,
         true,
         true,
         false,
         true,
         newer(),
         false,
         1800s,
         {false},
         ""},
        {"failed install",
         false,
         true,
         false,
         false,
         false,
         false,
         newer(),
         make_error("The signature verification failed"),
         1800s,
         {true},
         "[WARN] update failed: The signature verification failed"},
    };
    for (const auto& c : cases) {
        ScopedFakeShell shell;
        if (c.window) {
            shell->add_window("main", c.visible, c.focused);
        }
        shell->fail_visible_query = c.fail_visible;
        shell->fail_focused_query = c.fail_focused;
        LoopProbe probe;
        // A single cycle gets one scripted check answer.
        probe.checks = {c.check};
        probe.install_answer = c.install;
        ::testing::internal::CaptureStdout();
        // c.first tells update_cycle whether this is the first cycle, the one that installs even
        // into a focused window.
        EXPECT_EQ(update_cycle(c.first, probe.hooks()), c.delay) << c.name;
        const std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(probe.installs, c.installs) << c.name;
        if (c.log.empty()) {
            EXPECT_EQ(log, "") << c.name;
        } else {
            // Matched as a substring that includes the module prefix and a trailing newline, so
            // other output around it does not fail the case.
            EXPECT_NE(log.find("[vorlu_desktop_lib::updates]" + c.log + "\n"), std::string::npos)
                << c.name << ": " << log;
        }
    }
}

// Only a lower bound is checked, since the sleep may run longer on a busy machine.
TEST(UpdateLoop, SleepOnThreadWaitsForTheGivenTime) {
    const auto start = std::chrono::steady_clock::now();
    sleep_on_thread(30ms);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST(StartHiddenMarker, LivesInTheDataFolderAndHoldsOneByte) {
    vorlu::testing::updates::TempDir data;
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    auto path = start_hidden_marker_path();
    ASSERT_TRUE(path);
    EXPECT_EQ(path->filename(), "start-hidden");
    // The marker sits one folder below the data folder, so with XDG_DATA_HOME=/d it is /d/<app
    // identifier>/start-hidden.
    EXPECT_EQ(path->parent_path().parent_path(), data.path());
    write_start_hidden_marker(); // the folder does not exist yet: nothing, no failure
    EXPECT_FALSE(std::filesystem::exists(*path));
    std::filesystem::create_directories(path->parent_path());
    // Old content is replaced, not appended to: after the next write the file holds only "1".
    vorlu::testing::updates::write_file(*path, "stale content");
    write_start_hidden_marker();
    EXPECT_EQ(vorlu::testing::updates::read_file(*path), "1");

    // HOME is saved first, so that afterwards it can be restored, or unset again if it was absent.
    const char* home = std::getenv("HOME");
    const std::string saved_home = home != nullptr ? home : "";
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", "/h", 1);
    // Without XDG_DATA_HOME the path falls back to $HOME/.local/share, here /h/.local/share/<app
    // identifier>/start-hidden.
    EXPECT_EQ(start_hidden_marker_path(), std::filesystem::path("/h/.local/share") /
                                              std::string(config::app_identifier()) /
                                              "start-hidden");
    if (home != nullptr) {
        ::setenv("HOME", saved_home.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
}

TEST(UpdateCheckAnswer, IsCompactJsonInItsFixedKeyOrder) {
    EXPECT_EQ(to_json_text({}), R"({"available":false,"version":null,"notes":null})");
    EXPECT_EQ(to_json_text({true, "1.0.1", "خط اول\n\"نقل\" \\ \x01"}),
              "{\"available\":true,\"version\":\"1.0.1\",\"notes\":\"خط اول\\n\\\"نقل\\\" \\\\ "
              "\\u0001\"}");
}

} // namespace
} // namespace vorlu::updates::detail
