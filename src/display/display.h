// The second screen: monitor ids, the monitor choice and the window "display".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"
#include "support/result.h"

namespace vorlu::display {

// Opens the window "display" on the chosen monitor, or moves it there. Any thread.
Status open_second_screen(const std::string& user_agent, const std::optional<std::string>& monitor);

// Body of the start-up thread: waits 3 s, then opens the second screen.
void open_display_on_start();

// Tray item "display" (main thread).
void open_display_from_tray();

// Commands (main thread).
// The answer of `list_monitors` as compact JSON text with each entry's keys in the order
// id, name, width, height, primary (a JSON object value would sort them).
Result<std::string> list_monitors_json();
Status open_display(const std::optional<std::string>& monitor);
void close_display();

// "{name}@{x},{y}" with the physical position; a monitor without a name gives "@{x},{y}".
std::string monitor_id(const shell::Monitor& monitor);

// The monitor for the second screen: the one whose id equals `wanted`, else the first one that
// is not the primary, else the first one; none for an empty list.
std::optional<std::size_t> choose_monitor(const std::vector<shell::Monitor>& monitors,
                                          const std::optional<std::string>& primary_id,
                                          const std::optional<std::string>& wanted);

// A monitor's rectangle in logical units: every physical value divided by its scale factor.
struct LogicalRect {
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
};
LogicalRect logical_rect(const shell::Monitor& monitor);

// The second screen's page: `panel_url` without trailing "/", then "/display", parsed as an
// absolute URL; "bad url" when it does not parse.
Result<std::string> second_screen_url(std::string_view panel_url);

} // namespace vorlu::display
