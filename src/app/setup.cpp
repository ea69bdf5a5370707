/*
 * Builds the application at start-up: registers the settings store, decides whether the main
 * window starts hidden, creates the main window and the tray, then starts caller ID, deep-link
 * listening and the detached start-up threads. The arguments are stored once under a mutex and
 * read back as copies. setup_app reads them first, so set_process_arguments must run before it.
 */
#include "app/app.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/links.h"
#include "callerid/callerid.h"
#include "config/assets.h"
#include "config/identity.h"
#include "config/process_values.h"
#include "display/display.h"
#include "notify/notify.h"
#include "settings/settings.h"
#include "shell/shell.h"
#include "support/runtime.h"
#include "updates/updates.h"

namespace vorlu::app {
namespace {

// Guards g_args, which set_process_arguments writes and process_arguments copies out on any
// thread.
std::mutex g_args_mutex;
std::vector<std::string> g_args;

constexpr double kMainWidth = 1280;
constexpr double kMainHeight = 820;
constexpr double kMainMinWidth = 960;
constexpr double kMainMinHeight = 620;

constexpr const char* kTrayOpenText = "باز کردن Vorlu";
constexpr const char* kTrayDisplayText = "صفحهٔ دوم";
constexpr const char* kTrayQuitText = "خروج از Vorlu";

// Removes the start-hidden marker, whether or not it exists; true when it existed.
bool take_start_hidden_marker() {
    auto marker = updates::start_hidden_marker_path();
    if (!marker) {
        return false;
    }
    std::error_code ec;
    // Counts as existing when symlink_status finds anything, a dangling symlink included; an error
    // while checking counts as absent.
    const bool existed = std::filesystem::symlink_status(*marker, ec).type() !=
                             std::filesystem::file_type::not_found &&
                         !ec;
    std::filesystem::remove(*marker, ec); // nobody can act on a failure here
    return existed;
}

// A start-up thread that cannot be created ends the process.
template <class Fn, class... Args> void spawn_detached(Fn fn, Args... args) {
    try {
        // The arguments are moved into the thread, and std::thread throws system_error when no
        // thread can be created.
        std::thread(fn, std::move(args)...).detach();
    } catch (const std::system_error&) {
        std::fprintf(stderr, "failed to spawn thread\n");
        std::fflush(stderr);
        // _Exit skips atexit handlers and static destructors, so a half-built start ends at once.
        std::_Exit(1);
    }
}

} // namespace

void register_settings_store(std::unique_ptr<settings::SettingsStore> store) {
    // Restarts caller ID only when its settings changed, so saving other settings leaves a running
    // source alone.
    store->add_listener([](const settings::Settings& before, const settings::Settings& after) {
        if (after.caller_id != before.caller_id) {
            callerid::start_caller_id(after.caller_id);
        }
    });
    settings::register_store(std::move(store));
}

void set_process_arguments(int argc, char** argv) {
    std::lock_guard lock(g_args_mutex);
    // Copies every argv entry, program path first, and replaces any earlier set.
    g_args.assign(argv, argv + argc);
}

std::vector<std::string> process_arguments() {
    std::lock_guard lock(g_args_mutex);
    return g_args;
}

// Hidden when the marker existed or any argument equals config::kHiddenArgument; a marker alone
// hides the window even with no arguments.
bool starts_hidden(bool marker_existed, const std::vector<std::string>& args) {
    if (marker_existed) {
        return true;
    }
    for (const auto& arg : args) {
        if (arg == config::kHiddenArgument) {
            return true;
        }
    }
    return false;
}

std::string panel_target_script(std::string_view panel_url) {
    // The URL goes in as a JSON string literal, so quotes or backslashes in it cannot end the
    // script statement; invalid UTF-8 becomes U+FFFD.
    return "window.__VORLU_TARGET__ = " +
           nlohmann::json(std::string(panel_url))
               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
           ";";
}

// Any other item id, including the separator's empty one, does nothing.
void on_tray_menu_event(const std::string& item_id) {
    if (item_id == "open") {
        shell::focus_main_window();
    } else if (item_id == "display") {
        display::open_display_from_tray();
    } else if (item_id == "quit") {
        shell::current().exit(0);
    }
}

Status setup_app() {
    shell::Shell& shell = shell::current();
    const std::vector<std::string> args = process_arguments();

    register_settings_store(settings::load_settings());

    // Taken before the window is built because it decides visibility; taking it also deletes it,
    // so the next start is visible unless told otherwise.
    const bool marker_existed = take_start_hidden_marker();
    const bool hidden = starts_hidden(marker_existed, args);

    shell::WindowSpec main;
    main.label = std::string(shell::kMainWindow);
    main.url = "index.html";
    main.app_page = true;
    main.title = std::string(config::kMainTitle);
    main.user_agent = config::user_agent();
    main.width = kMainWidth;
    main.height = kMainHeight;
    main.min_size = std::make_pair(kMainMinWidth, kMainMinHeight);
    main.center = true;
    main.visible = !hidden;
    main.init_script = panel_target_script(config::panel_url_value());
    // Any failure returns at once, leaving the tray, caller ID and the start-up threads unstarted.
    if (Status s = shell.create_window(main); !s) {
        return s;
    }
    if (Status s = shell.set_window_event_handler(shell::kMainWindow, notify::on_main_window_event);
        !s) {
        return s;
    }

    shell::TraySpec tray;
    tray.id = std::string(shell::kMainTray);
    tray.image_png = std::string(config::tray_icon_png());
    tray.template_image = true;
    tray.icon_name = "vorlu-biz-tray";
    tray.symbolic_svg = std::string(config::tray_icon_symbolic_svg());
    tray.color_png = std::string(config::tray_icon_color_png());
    tray.tooltip = std::string(config::kMainTitle);
    tray.menu = {{"open", kTrayOpenText, false},
                 {"display", kTrayDisplayText, false},
                 {"", "", true},
                 {"quit", kTrayQuitText, false}};
    tray.menu_on_left_click = true;
    tray.on_menu = on_tray_menu_event;
    if (Status s = shell.create_tray(std::move(tray)); !s) {
        return s;
    }

    // One snapshot of the settings feeds both the caller-ID start and the display check below.
    const settings::Settings copy = settings::current_settings();
    callerid::start_caller_id(copy.caller_id);

    shell.listen(kOpenUrlEvent, on_deep_link_event);

    if (auto link = find_link_argument(args)) {
        // The link is copied into the detached thread, so it outlives this function's argument
        // list.
        spawn_detached(deliver_startup_deep_link, *link);
    }
    if (copy.display.open_on_start) {
        spawn_detached(display::open_display_on_start);
    }
    // Its waits and the update host's would hold a worker of the async runtime for good.
    spawn_detached(updates::run_update_loop);
    // Last: what a second launch handed over while all this was built reaches it now.
    runtime::spawn(start_handling_second_instances);
    return {};
}

} // namespace vorlu::app
