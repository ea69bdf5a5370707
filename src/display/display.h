// The second screen: monitor ids, the monitor choice and the window "display".
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace vorlu::display {

// Opens the window "display" on the chosen monitor, or moves it there. Any thread.
Status open_second_screen(const std::string& user_agent, const std::optional<std::string>& monitor);

// Body of the start-up thread: waits 3 s, then opens the second screen.
void open_display_on_start();

// Tray item "display" (main thread).
void open_display_from_tray();

// Commands (main thread).
Result<nlohmann::json> list_monitors();
Status open_display(const std::optional<std::string>& monitor);
void close_display();

} // namespace vorlu::display
