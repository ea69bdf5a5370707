/*
 * Opens, moves and closes the borderless full-screen window that shows the panel's "/display"
 * page, and lists the monitors the page can choose from. A monitor is identified by text built
 * from its name and position. choose_monitor picks the wanted monitor, else the first non-primary
 * one, else the first; that monitor's rectangle is divided by its scale to get the logical
 * rectangle the shell takes. open_second_screen moves an existing display window or creates one.
 * The start, tray and command entry points all pass it the saved or given monitor choice.
 */
#include "display/display.h"

#include <chrono>
#include <thread>

#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/process_values.h"
#include "settings/settings.h"
#include "support/log.h"

namespace vorlu::display {
namespace {

constexpr std::string_view kTitle = "Vorlu · صفحهٔ دوم";
constexpr std::string_view kNoMonitor = "هیچ صفحهای پیدا نشد";
constexpr std::string_view kUnnamedMonitor = "صفحه {}";
constexpr std::chrono::seconds kStartDelay{3};

// The primary monitor's id; a failed query or no primary both mean none.
std::optional<std::string> primary_id(shell::Shell& shell) {
    // Queried through the main window; an error and a successful "no primary" both end in none.
    auto primary = shell.primary_monitor(shell::kMainWindow);
    if (!primary || !*primary) {
        return std::nullopt;
    }
    return monitor_id(**primary);
}

void warn_second_screen(const std::string& error) {
    log::warn(log::kTargetLib, fmt::format("second screen: {}", error));
}

struct UrlHandle {
    // The member initialiser creates the handle and the destructor frees it on every return; the
    // caller checks for a null handle.
    CURLU* handle = curl_url();
    ~UrlHandle() { curl_url_cleanup(handle); }
};

} // namespace

std::string monitor_id(const shell::Monitor& monitor) {
    // For example, name "HDMI-1" at (1920, 0) gives "HDMI-1@1920,0", and an unnamed monitor gives
    // "@1920,0". An id therefore changes when a monitor is moved.
    return fmt::format("{}@{},{}", monitor.name.value_or(""), monitor.x, monitor.y);
}

std::optional<std::size_t> choose_monitor(const std::vector<shell::Monitor>& monitors,
                                          const std::optional<std::string>& primary_id,
                                          const std::optional<std::string>& wanted) {
    if (monitors.empty()) {
        return std::nullopt;
    }
    // A saved id that matches no current monitor, for example after it was unplugged, falls
    // through to the fallbacks.
    if (wanted) {
        for (std::size_t i = 0; i < monitors.size(); ++i) {
            if (monitor_id(monitors[i]) == *wanted) {
                return i;
            }
        }
    }
    // The first monitor that is not the primary. With a single monitor that is the primary, this
    // loop finds nothing and index 0 is returned.
    if (primary_id) {
        for (std::size_t i = 0; i < monitors.size(); ++i) {
            if (monitor_id(monitors[i]) != *primary_id) {
                return i;
            }
        }
    }
    return 0;
}

LogicalRect logical_rect(const shell::Monitor& monitor) {
    // For example, x 2880 and width 2880 at scale 2 give left 1440 and width 1440.
    const double scale = monitor.scale;
    return {static_cast<double>(monitor.x) / scale, static_cast<double>(monitor.y) / scale,
            static_cast<double>(monitor.width) / scale,
            static_cast<double>(monitor.height) / scale};
}

Result<std::string> second_screen_url(std::string_view panel_url) {
    while (!panel_url.empty() && panel_url.back() == '/') {
        panel_url.remove_suffix(1);
    }
    const std::string text = std::string(panel_url) + "/display";
    UrlHandle url;
    char* parsed = nullptr;
    // CURLU_NON_SUPPORT_SCHEME lets schemes libcurl cannot fetch still parse; reading the URL back
    // returns libcurl's normalised form.
    if (url.handle == nullptr ||
        curl_url_set(url.handle, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
            CURLUE_OK ||
        curl_url_get(url.handle, CURLUPART_URL, &parsed, 0) != CURLUE_OK) {
        return make_error("bad url");
    }
    std::string result(parsed);
    curl_free(parsed);
    return result;
}

Status open_second_screen(const std::string& user_agent,
                          const std::optional<std::string>& monitor) {
    shell::Shell& shell = shell::current();
    if (!shell.has_window(shell::kMainWindow)) {
        return make_error("no main window");
    }
    auto monitors = shell.available_monitors(shell::kMainWindow);
    if (!monitors) {
        return Error{monitors.error()};
    }
    const auto chosen = choose_monitor(*monitors, primary_id(shell), monitor);
    if (!chosen) {
        return make_error(std::string(kNoMonitor));
    }
    const LogicalRect rect = logical_rect((*monitors)[*chosen]);

    // An existing display window is moved rather than recreated, so its loaded page stays.
    if (shell.has_window(shell::kDisplayWindow)) {
        // Full screen is left first so that the move and the resize apply to the window
        // itself, then taken again on the new monitor.
        (void)shell.set_fullscreen(shell::kDisplayWindow, false);
        (void)shell.set_position(shell::kDisplayWindow, rect.left, rect.top);
        (void)shell.set_size(shell::kDisplayWindow, rect.width, rect.height);
        (void)shell.set_fullscreen(shell::kDisplayWindow, true);
        (void)shell.show_window(shell::kDisplayWindow);
        return {};
    }

    // Only the production panel URL is used for a new display window.
    auto url = second_screen_url(config::panel_url_value());
    if (!url) {
        return Error{url.error()};
    }
    shell::WindowSpec props;
    props.label = std::string(shell::kDisplayWindow);
    props.url = std::move(*url);
    props.app_page = false;
    props.title = std::string(kTitle);
    props.user_agent = user_agent;
    props.position = std::make_pair(rect.left, rect.top);
    props.width = rect.width;
    props.height = rect.height;
    props.decorations = false;
    // Created without focus, so the main window keeps it.
    props.focus = false;
    props.visible = true;
    if (Status created = shell.create_window(props); !created) {
        return created;
    }
    (void)shell.set_fullscreen(shell::kDisplayWindow, true);
    return {};
}

void open_display_on_start() {
    // Blocks the calling thread for three seconds before reading the settings.
    std::this_thread::sleep_for(kStartDelay);
    // Read after the pause, so a monitor chosen in the meantime counts.
    const std::optional<std::string> monitor = settings::current_settings().display.monitor;
    if (Status opened = open_second_screen(config::user_agent(), monitor); !opened) {
        warn_second_screen(opened.error());
    }
}

void open_display_from_tray() {
    const std::optional<std::string> monitor = settings::current_settings().display.monitor;
    if (Status opened = open_second_screen(config::user_agent(), monitor); !opened) {
        warn_second_screen(opened.error());
    }
}

Result<std::string> list_monitors_json() {
    shell::Shell& shell = shell::current();
    if (!shell.has_window(shell::kMainWindow)) {
        return make_error("no main window");
    }
    const std::optional<std::string> primary = primary_id(shell);
    auto monitors = shell.available_monitors(shell::kMainWindow);
    if (!monitors) {
        return Error{monitors.error()};
    }
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    // Counts from 1 over every monitor, so an unnamed third monitor is labelled with 3.
    std::size_t place = 0;
    for (const shell::Monitor& monitor : *monitors) {
        ++place;
        const std::string id = monitor_id(monitor);
        nlohmann::ordered_json entry;
        entry["id"] = id;
        entry["name"] =
            monitor.name ? *monitor.name : fmt::format(fmt::runtime(kUnnamedMonitor), place);
        entry["width"] = monitor.width;
        entry["height"] = monitor.height;
        entry["primary"] = primary && *primary == id;
        entries.push_back(std::move(entry));
    }
    // Compact output in insertion order; invalid UTF-8 in a monitor name is replaced instead of
    // making dump throw.
    return entries.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Status open_display(const std::optional<std::string>& monitor) {
    return open_second_screen(config::user_agent(), monitor);
}

void close_display() {
    shell::Shell& shell = shell::current();
    // Does nothing when no display window exists; a close error is ignored.
    if (shell.has_window(shell::kDisplayWindow)) {
        (void)shell.close_window(shell::kDisplayWindow);
    }
}

} // namespace vorlu::display
