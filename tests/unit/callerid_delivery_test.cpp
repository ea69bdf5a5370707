/*
 * Tests emit_caller_id against a fake shell: repeat suppression, the event payload and log line,
 * bringing the main window forward, storing a call when no main window exists, the callerid_test
 * command, and races between threads. The fixture points last_call() at a controllable atomic
 * clock and collects log output in a vector. TearDown restores the real clock and clears the
 * stored call, so no test inherits another's last call.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "callerid/callerid.h"
#include "fake_shell.h"
#include "support/log.h"

namespace vorlu::callerid {
namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class Delivery : public ::testing::Test {
protected:
    void SetUp() override {
        shell_->add_window("main", /*visible=*/false);
        last_call().clear();
        // The stored call's clock reads now_, so tests move time with advance() instead of
        // sleeping.
        last_call().set_clock([this] { return now_.load(); });
        // The sink can be reached from several delivering threads, so pushes are guarded by
        // log_mutex_.
        log::set_test_sink([this](log::Level, std::string_view target, std::string_view message) {
            std::lock_guard lock(log_mutex_);
            log_.push_back(std::string(target) + " " + std::string(message));
        });
    }
    void TearDown() override {
        log::set_test_sink({});
        last_call().set_clock([] { return Clock::now(); });
        last_call().clear();
    }

    // A negative duration moves the clock backwards.
    void advance(Clock::duration d) { now_ = now_.load() + d; }
    std::vector<nlohmann::json> events() {
        std::vector<nlohmann::json> out;
        for (const auto& e : shell_->events_named("caller-id")) {
            out.push_back(e.payload);
        }
        return out;
    }

    testing::ScopedFakeShell shell_;
    std::atomic<Clock::time_point> now_{Clock::time_point{} + 1000h};
    std::mutex log_mutex_;
    std::vector<std::string> log_;
};

TEST_F(Delivery, RepeatsWithinTwentyWholeSecondsAreSuppressed) {
    struct Step {
        Clock::duration after; // since the previous step
        const char* number;
        bool delivered;
    };
    // Suppression counts from the last delivered call. Worked: delivered at 0, 19.9 s is dropped,
    // and 20.0 s passes and becomes the new reference. Then 35 is dropped (15 after it), 50
    // passes, 65 is dropped and 80 passes. A different number in between resets the reference.
    const Step steps[] = {
        {0s, "09120000001", true},    {19900ms, "09120000001", false}, // 19.9 s after the delivery
        {100ms, "09120000001", true},                                  // 20.0 s after it
        {15s, "09120000001", false}, // every 15 s: 0, 15, 30, 45, 60
        {15s, "09120000001", true},   {15s, "09120000001", false},     {15s, "09120000001", true},
        {1s, "09120000002", true}, // A, B, A: only the last number counts
        {1s, "09120000001", true},
    };
    std::size_t expected_events = 0;
    for (const auto& step : steps) {
        advance(step.after);
        emit_caller_id(step.number, "http", false);
        // events() returns every event so far, so the expected count is cumulative.
        expected_events += step.delivered ? 1 : 0;
        ASSERT_EQ(events().size(), expected_events) << step.number;
    }
    // The clock going backwards counts as no time at all.
    advance(-1h);
    emit_caller_id("09120000001", "http", false);
    EXPECT_EQ(events().size(), expected_events);
}

TEST_F(Delivery, EmitsNumberAndSourceAndLogs) {
    emit_caller_id("09123456789", "http", false);
    advance(5s);
    emit_caller_id("09123456789", "serial", true); // same number, other source: suppressed
    ASSERT_EQ(events().size(), 1U);
    // The payload holds only the number and source, and the source comes from the delivered call,
    // not the suppressed one.
    EXPECT_EQ(events()[0].dump(), R"({"number":"09123456789","source":"http"})");
    EXPECT_EQ(log_,
              std::vector<std::string>{"vorlu_desktop_lib::callerid call delivered from http"});
    EXPECT_FALSE(shell_->windows["main"].visible) << "bring_to_front false leaves it hidden";
}

TEST_F(Delivery, BringsTheMainWindowToTheFrontWhenAsked) {
    shell_->windows["main"].minimized = true;
    emit_caller_id("09123456789", "serial", true);
    const auto& main = shell_->windows["main"];
    EXPECT_TRUE(main.visible);
    EXPECT_FALSE(main.minimized);
    EXPECT_TRUE(main.focused);
    // Bringing the window forward means these three shell calls, in this order.
    EXPECT_EQ(shell_->calls,
              (std::vector<std::string>{"show main", "unminimize main", "focus main"}));
    EXPECT_EQ(events().size(), 1U);
}

TEST_F(Delivery, WithoutAMainWindowTheCallIsStoredAndLoggedButNotEmitted) {
    // With no window named "main", the call is still logged and stored. So once the window exists,
    // the same number counts as a repeat.
    shell_->windows.clear();
    emit_caller_id("09123456789", "link", true);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(log_.size(), 1U);
    shell_->add_window("main");
    emit_caller_id("09123456789", "link", true);
    EXPECT_TRUE(events().empty()) << "the first delivery was remembered";
}

TEST_F(Delivery, TestCommandNormalisesAndNeverSuppresses) {
    shell_->windows["main"].minimized = true;
    // Non-ASCII digits and spaces normalise to the same number as the ASCII input. Test deliveries
    // are never suppressed, so both calls emit.
    ASSERT_TRUE(callerid_test("۰۹۱۲ ۳۴۵ ۶۷۸۹").ok());
    ASSERT_TRUE(callerid_test("09123456789").ok());
    ASSERT_EQ(events().size(), 2U);
    EXPECT_EQ(events()[0].dump(), R"({"number":"09123456789","source":"test"})");
    // A test delivery leaves even a minimized window untouched and makes no shell calls.
    EXPECT_FALSE(shell_->windows["main"].visible);
    EXPECT_TRUE(shell_->windows["main"].minimized);
    EXPECT_TRUE(shell_->calls.empty());

    // A real call 10 s after a test with the same number is a repeat.
    advance(10s);
    // This call is within 20 s of the test delivery of the same number, so it is suppressed.
    emit_caller_id("09123456789", "http", true);
    EXPECT_EQ(events().size(), 2U);

    // A bad number answers the error and leaves the stored call alone.
    auto bad = callerid_test("123");
    // A failed test command must not store anything, so the next real call is still measured
    // against the earlier test delivery.
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "شماره درست نیست");
    emit_caller_id("09123456789", "http", true);
    EXPECT_EQ(events().size(), 2U);
}

// Each round, eight threads spin on `go` and then deliver the same number together. Exactly one
// event may be added, so checking and storing the last call must act as one step.
TEST_F(Delivery, OfConcurrentDeliveriesOfOneNumberExactlyOnePasses) {
    // The real clock is used here, since many threads read it at once and no test time is
    // advanced.
    last_call().set_clock([] { return Clock::now(); });
    for (int round = 0; round < 20; ++round) {
        last_call().clear();
        // A new number and a cleared store each round keep the previous round's delivery from
        // suppressing this one.
        const std::string number = "0912000" + std::to_string(1000 + round);
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&] {
                while (!go) {
                }
                emit_caller_id(number, "serial", false);
            });
        }
        go = true;
        for (auto& t : threads) {
            t.join();
        }
        // Events accumulate across rounds, so round r expects r + 1.
        EXPECT_EQ(events().size(), static_cast<std::size_t>(round + 1));
    }
}

} // namespace
} // namespace vorlu::callerid
