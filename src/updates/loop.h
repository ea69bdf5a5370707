// The pieces of the commands and the background loop with their outside world passed in, so
// that tests can drive them with their own update host, clock and restart.
#pragma once

#include <chrono>
#include <functional>

#include "updates/updater.h"
#include "updates/updates.h"

namespace vorlu::updates::detail {

inline constexpr std::chrono::seconds kFirstWaitSeconds{15};
inline constexpr std::chrono::seconds kRegularDelaySeconds{21600};
inline constexpr std::chrono::seconds kRetryDelaySeconds{1800};

Result<UpdateCheckResult> check_for_update(const Result<Updater>& updater);

// `restart` must not return; it is the window shell's restart in the program.
Result<bool> install_available_update(const Result<Updater>& updater, bool hidden,
                                      const std::function<void()>& restart);

struct LoopHooks {
    std::function<void(std::chrono::seconds)> sleep;
    std::function<Result<UpdateCheckResult>()> check;
    std::function<Result<bool>(bool hidden)> install;
};

// One check of the loop, with its put-off rule and install; returns the delay before the next.
// Asks the window shell about the main window.
std::chrono::seconds update_cycle(bool first, const LoopHooks& hooks);

// The loop: the first wait, then cycles for ever.
[[noreturn]] void update_loop(const LoopHooks& hooks);

} // namespace vorlu::updates::detail
