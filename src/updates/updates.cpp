#include "updates/updates.h"

#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "shell/shell.h"
#include "support/log.h"
#include "support/paths.h"
#include "support/runtime.h"
#include "updates/loop.h"

namespace vorlu::updates {
namespace {

// One install at a time: an install asked for while another runs waits for it, and since a
// successful install restarts the program, the waiting one then never runs.
std::mutex g_install_mutex;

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
    std::lock_guard lock(g_install_mutex);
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
    return detail::check_for_update(detail::make_default_updater());
}

Result<bool> install_available_update(bool hidden) {
    return detail::install_available_update(detail::make_default_updater(), hidden,
                                            [] { shell::current().restart(); });
}

Result<bool> install_update() {
    return install_available_update(false);
}

void spawn_check_update(shell::CommandRequest&& request) {
    runtime::spawn([responder = request.responder] {
        auto result = check_for_update();
        if (result) {
            responder.resolve_json_text(to_json_text(*result));
        } else {
            responder.reject(result.error());
        }
    });
}

void spawn_install_update(shell::CommandRequest&& request) {
    runtime::spawn([responder = request.responder] {
        auto installed = install_update();
        if (installed) {
            responder.resolve(*installed);
        } else {
            responder.reject(installed.error());
        }
    });
}

std::optional<std::filesystem::path> start_hidden_marker_path() {
    auto folder = paths::app_data_dir();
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
    std::ofstream out(*path, std::ios::binary | std::ios::trunc);
    out << '1';
}

void sleep_on_thread(std::chrono::nanoseconds duration) {
    auto done = std::make_shared<std::promise<void>>();
    auto arrived = done->get_future();
    std::thread([duration, done] {
        std::this_thread::sleep_for(duration);
        done->set_value();
    }).detach();
    runtime::run_blocking([&arrived] { arrived.wait(); });
}

void run_update_loop() {
    detail::LoopHooks hooks;
    hooks.sleep = [](std::chrono::seconds d) { sleep_on_thread(d); };
    hooks.check = [] { return check_for_update(); };
    hooks.install = [](bool hidden) { return install_available_update(hidden); };
    detail::update_loop(hooks);
}

} // namespace vorlu::updates
