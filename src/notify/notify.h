// Notifications with click-through, the chime, the badge and the main window's events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/shell.h"
#include "support/result.h"

namespace vorlu::notify {

struct NotifyInput {
    std::string title;
    std::string body;
    std::optional<std::string> url;
    bool sound = false;
};

// Reads the `input` argument of `notify`; the error is the reader's message.
Result<NotifyInput> read_notify_input(const nlohmann::json& value);

// Commands (main thread).
Status notify(const NotifyInput& input);
void set_badge(std::uint32_t count);

// The main window's event handler: close request → hide; focus gain → "notification-click".
void on_main_window_event(shell::WindowEvent& event);

} // namespace vorlu::notify
