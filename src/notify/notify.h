// Notifications with click-through, the chime, the badge and the main window's events.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "shell/shell.h"
#include "support/result.h"

namespace vorlu::notify {

struct NotifyInput {
    std::string title;
    std::string body;
    std::optional<std::string> url;
    bool sound = false; // the input's "chime": play the chime beside the notification
};

// Reads the `input` argument of `notify`; the error is the reader's message. An object that
// was already parsed can no longer show a key given twice (the parser kept the last value),
// and its keys come in sorted order rather than in the order the page wrote them.
Result<NotifyInput> read_notify_input(const nlohmann::json& value);
// The same reader over the JSON text of `input`: reads the keys in the order written and
// answers "duplicate field `{}`" for a key given twice.
Result<NotifyInput> read_notify_input_text(std::string_view json_text);

// Commands (main thread).
Status notify(const NotifyInput& input);
void set_badge(std::uint32_t count);

// The main window's event handler: close request → hide; focus gain → "notification-click".
void on_main_window_event(shell::WindowEvent& event);

// The link of the last notification that left one, with the monotonic instant it was stored.
class PendingClick {
public:
    using Instant = std::chrono::steady_clock::time_point;

    // Replaces whatever is pending.
    void store(std::string url, Instant at);
    // Takes the pending link, leaving nothing behind.
    std::optional<std::pair<std::string, Instant>> take();

private:
    std::mutex mutex_;
    std::optional<std::pair<std::string, Instant>> link_;
};

// The process-wide PendingClick, empty until the first notification with a link. Any thread.
PendingClick& pending_click();

// How long a pending link stays deliverable after it was stored.
inline constexpr std::chrono::seconds kClickMaxAge{120};

// The monotonic clock behind PendingClick; an empty function restores the steady clock.
// Set before the main window's events start (tests set their own).
void set_monotonic_clock(std::function<PendingClick::Instant()> now);

// What `notify` calls to start the chime without waiting for it; an empty function restores
// the default, which plays it on a detached thread of its own.
void set_chime_starter(std::function<void()> start);

// Each ASCII digit becomes the Persian digit of the same value; everything else is copied.
std::string to_persian_digits(std::string_view text);

// The tray icon "main" when it exists.
std::optional<std::string_view> main_tray();

} // namespace vorlu::notify
