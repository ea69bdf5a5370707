// Delivery of an incoming call to the panel, and the panel's test command.

#include <fmt/format.h>

#include "callerid/callerid.h"
#include "shell/shell.h"
#include "support/log.h"

namespace vorlu::callerid {
namespace {
constexpr std::chrono::seconds kRepeatWindow{20};
constexpr std::string_view kBadNumber = "شماره درست نیست";
} // namespace

bool LastCall::claim(const std::string& number) {
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    if (last_ && last_->first == number) {
        const auto elapsed = std::max(now - last_->second, std::chrono::steady_clock::duration{});
        // Whole seconds only: 19.9 s counts as 19.
        if (std::chrono::duration_cast<std::chrono::seconds>(elapsed) < kRepeatWindow) {
            return false;
        }
    }
    last_.emplace(number, now);
    return true;
}

void LastCall::clear() {
    std::lock_guard lock(mutex_);
    last_.reset();
}

void LastCall::set_clock(Clock clock) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
}

LastCall& last_call() {
    static LastCall instance;
    return instance;
}

void emit_caller_id(const std::string& number, std::string_view source, bool bring_to_front) {
    if (!last_call().claim(number)) {
        return;
    }
    log::info(log::kTargetCallerId, fmt::format("call delivered from {}", source));
    shell::Shell& shell = shell::current();
    const nlohmann::json payload = {{"number", number}, {"source", source}};
    // One trip to the main thread for the whole delivery: from a source thread each window
    // operation would otherwise wait for the main loop on its own, and a call would cost up to
    // six such waits before the page hears of it.
    shell.run_on_main([&] {
        if (!shell.has_window(shell::kMainWindow)) {
            return;
        }
        if (bring_to_front) {
            shell::focus_main_window();
        }
        (void)shell.emit("caller-id", payload);
    });
}

Status callerid_test(const std::string& number) {
    auto normal = normalize_phone(number);
    if (!normal) {
        return make_error(std::string(kBadNumber));
    }
    last_call().clear();
    emit_caller_id(*normal, "test", false);
    return {};
}

} // namespace vorlu::callerid
