#include "updates/updates.h"

#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/folders.h"
#include "shell/shell.h"
#include "support/files.h"
#include "support/log.h"
#include "updates/loop.h"

namespace vorlu::updates {
namespace {

// One run of a step of the update exchange at a time, on a thread of its own. Whoever asks while
// a run is in flight gets that run's outcome instead of starting another. A silent update host
// keeps a run waiting for minutes: on the async runtime it would hold a worker that printing and
// hand-overs need, and a thread per caller would let the program's threads grow without bound.
template <class Outcome> class SharedRun {
public:
    using Waiter = std::function<void(const Outcome&)>;

    // Any thread. `work` runs only when no run is in flight; `waiter` gets the outcome of the
    // run in flight or of the one started here, on that run's thread.
    void join(Waiter waiter, std::function<Outcome()> work) {
        {
            std::lock_guard lock(mutex_);
            waiters_.push_back(std::move(waiter));
            if (running_) {
                return;
            }
            running_ = true;
        }
        try {
            std::thread([this, work = std::move(work)] { finish(work()); }).detach();
        } catch (const std::system_error& e) {
            finish(Error{fmt::format("failed to start the update thread: {}", e.what())});
        }
    }

    // Any thread but a run's own: joins and waits for the outcome.
    Outcome wait(std::function<Outcome()> work) {
        auto done = std::make_shared<std::promise<Outcome>>();
        auto outcome = done->get_future();
        join([done](const Outcome& o) { done->set_value(o); }, std::move(work));
        return outcome.get();
    }

private:
    void finish(const Outcome& outcome) {
        std::vector<Waiter> waiters;
        {
            std::lock_guard lock(mutex_);
            waiters.swap(waiters_);
            running_ = false;
        }
        for (const auto& waiter : waiters) {
            waiter(outcome);
        }
    }

    std::mutex mutex_;
    std::vector<Waiter> waiters_;
    bool running_ = false;
};

// Leaked on purpose: a run's thread may still use them while static destructors run at exit.
SharedRun<Result<UpdateCheckResult>>& shared_check() {
    static auto* run = new SharedRun<Result<UpdateCheckResult>>();
    return *run;
}

// One install at a time. An install asked for while another runs gets that one's outcome: its
// failure, or nothing at all when it restarts the program. The run keeps the `hidden` of the
// caller that started it.
SharedRun<Result<bool>>& shared_install() {
    static auto* run = new SharedRun<Result<bool>>();
    return *run;
}

Result<UpdateCheckResult> check_now() {
    return detail::check_for_update(detail::make_default_updater());
}

std::function<Result<bool>()> install_now(bool hidden) {
    return [hidden] {
        return detail::install_available_update(detail::make_default_updater(), hidden,
                                                [] { shell::current().restart(); });
    };
}

std::string json_text_or_null(const std::optional<std::string>& text) {
    if (!text) {
        return "null";
    }
    return nlohmann::json(*text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool put_off_install() {
    shell::Shell& s = shell::current();
    if (!s.has_window(shell::kMainWindow)) {
        return false;
    }
    auto visible = s.is_visible(shell::kMainWindow);
    if (!visible || !*visible) {
        return false;
    }
    auto focused = s.is_focused(shell::kMainWindow);
    return focused && *focused;
}

bool main_window_hidden() {
    shell::Shell& s = shell::current();
    if (!s.has_window(shell::kMainWindow)) {
        return false;
    }
    auto visible = s.is_visible(shell::kMainWindow);
    return visible && !*visible;
}

} // namespace

namespace detail {

Result<UpdateCheckResult> check_for_update(const Result<Updater>& updater) {
    if (!updater) {
        return Error{updater.error()};
    }
    auto update = check(*updater);
    if (!update) {
        return Error{update.error()};
    }
    UpdateCheckResult result;
    if (*update) {
        result.available = true;
        result.version = (*update)->version;
        result.notes = (*update)->notes;
    }
    return result;
}

Result<bool> install_available_update(const Result<Updater>& updater, bool hidden,
                                      const std::function<void()>& restart) {
    if (!updater) {
        return Error{updater.error()};
    }
    auto update = check(*updater);
    if (!update) {
        return Error{update.error()};
    }
    if (!*update) {
        return false;
    }
    log::info(log::kTargetUpdates, fmt::format("installing update {}", (*update)->version));
    if (auto ok = download_and_install(*updater, **update); !ok) {
        return Error{ok.error()};
    }
    if (hidden) {
        write_start_hidden_marker();
    }
    restart();
    std::abort(); // the restart never returns
}

std::chrono::seconds update_cycle(bool first, const LoopHooks& hooks) {
    auto checked = hooks.check();
    if (!checked) {
        log::warn(log::kTargetUpdates, fmt::format("update check failed: {}", checked.error()));
        return kRetryDelaySeconds;
    }
    if (!checked->available) {
        return kRegularDelaySeconds;
    }
    if (!first && put_off_install()) {
        return kRetryDelaySeconds;
    }
    auto installed = hooks.install(main_window_hidden());
    if (!installed) {
        log::warn(log::kTargetUpdates, fmt::format("update failed: {}", installed.error()));
    }
    return kRetryDelaySeconds;
}

void update_loop(const LoopHooks& hooks) {
    hooks.sleep(kFirstWaitSeconds);
    bool first = true;
    while (true) {
        auto delay = update_cycle(first, hooks);
        first = false;
        hooks.sleep(delay);
    }
}

} // namespace detail

std::string to_json_text(const UpdateCheckResult& result) {
    return fmt::format(R"({{"available":{},"version":{},"notes":{}}})",
                       result.available ? "true" : "false", json_text_or_null(result.version),
                       json_text_or_null(result.notes));
}

Result<UpdateCheckResult> check_for_update() {
    return shared_check().wait(check_now);
}

Result<bool> install_available_update(bool hidden) {
    return shared_install().wait(install_now(hidden));
}

void spawn_check_update(shell::CommandRequest&& request) {
    shared_check().join(
        [responder = request.responder](const Result<UpdateCheckResult>& result) {
            if (result) {
                responder.resolve_json_text(to_json_text(*result));
            } else {
                responder.reject(result.error());
            }
        },
        check_now);
}

void spawn_install_update(shell::CommandRequest&& request) {
    shared_install().join(
        [responder = request.responder](const Result<bool>& installed) {
            if (installed) {
                responder.resolve(*installed);
            } else {
                responder.reject(installed.error());
            }
        },
        install_now(false));
}

std::optional<std::filesystem::path> start_hidden_marker_path() {
    auto folder = config::app_data_dir();
    if (!folder) {
        return std::nullopt;
    }
    return *folder / "start-hidden";
}

void write_start_hidden_marker() {
    auto path = start_hidden_marker_path();
    if (!path) {
        return;
    }
    (void)files::write_whole_file(*path, "1");
}

void sleep_on_thread(std::chrono::nanoseconds duration) {
    std::this_thread::sleep_for(duration);
}

void run_update_loop() {
    detail::LoopHooks hooks;
    hooks.sleep = [](std::chrono::seconds d) { sleep_on_thread(d); };
    hooks.check = [] { return check_for_update(); };
    hooks.install = [](bool hidden) { return install_available_update(hidden); };
    detail::update_loop(hooks);
}

} // namespace vorlu::updates
