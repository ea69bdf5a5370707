/*
 * Implements FakeShell's window, event, tray, badge, notification and exit calls against in-memory
 * records instead of a display. Windows live in a map keyed by label. Most window operations first
 * log a text line to calls, then look the label up and fail with "window not found: <label>" when
 * it is absent. The window, tray, event and exit calls lock the shared mutex. emit and
 * send_window_event copy their callbacks out under the lock and run them after unlocking, so a
 * callback may call back into the shell. The fail_* flags and notification_error let a test make
 * chosen calls fail.
 */
#include "fake_shell.h"

#include <cstdlib>

namespace vorlu::testing {
namespace {
// Used by every window lookup that misses, except the visibility and focus queries, which report
// their own query-failed text.
Error no_window(std::string_view label) {
    return make_error("window not found: " + std::string(label));
}
} // namespace

// The call is logged before the failure check, so a failed creation still shows up in calls. A
// window starts focused only when it asks for focus and is visible. Without a position it keeps x
// and y at 0. Assigning by label replaces any window already under that label, along with its
// handler and state.
Status FakeShell::create_window(const shell::WindowSpec& props) {
    std::lock_guard lock(mutex);
    calls.push_back("create " + props.label);
    if (fail_create_window) {
        return make_error("window creation failed");
    }
    FakeWindow w;
    w.props = props;
    w.visible = props.visible;
    w.focused = props.focus && props.visible;
    if (props.position) {
        w.x = props.position->first;
        w.y = props.position->second;
    }
    w.width = props.width;
    w.height = props.height;
    windows[props.label] = std::move(w);
    return {};
}

// Only a lookup: unlike the operations below, it logs nothing to calls.
bool FakeShell::has_window(std::string_view label) {
    std::lock_guard lock(mutex);
    return windows.find(label) != windows.end();
}

// DESCRIPTION is pasted next to the literal " ", so it must itself be a string literal. The call
// is logged before the lookup, so an unknown label still leaves a line such as "show other" in
// calls. BODY runs as one statement on the found window.
#define FAKE_WINDOW_OP(NAME, DESCRIPTION, BODY)                                                    \
    Status FakeShell::NAME(std::string_view label) {                                               \
        std::lock_guard lock(mutex);                                                               \
        calls.push_back(std::string(DESCRIPTION " ") + std::string(label));                        \
        auto it = windows.find(label);                                                             \
        if (it == windows.end()) {                                                                 \
            return no_window(label);                                                               \
        }                                                                                          \
        FakeWindow& w = it->second;                                                                \
        BODY;                                                                                      \
        return {};                                                                                 \
    }

// hide_window's body is a parenthesised comma expression, so its two assignments reach the macro
// as one argument. Hiding also drops focus, while showing leaves focus as it was.
FAKE_WINDOW_OP(show_window, "show", w.visible = true)
FAKE_WINDOW_OP(hide_window, "hide", (w.visible = false, w.focused = false))
FAKE_WINDOW_OP(unminimize_window, "unminimize", w.minimized = false)
FAKE_WINDOW_OP(focus_window, "focus", w.focused = true)
#undef FAKE_WINDOW_OP

Status FakeShell::close_window(std::string_view label) {
    std::lock_guard lock(mutex);
    calls.push_back("close " + std::string(label));
    auto it = windows.find(label);
    if (it == windows.end()) {
        return no_window(label);
    }
    // Erasing drops the window's event handler too, so a later send_window_event for this label
    // comes back unhandled.
    windows.erase(it);
    return {};
}

Status FakeShell::set_fullscreen(std::string_view label, bool on) {
    std::lock_guard lock(mutex);
    calls.push_back(std::string("fullscreen ") + std::string(label) + (on ? " on" : " off"));
    auto it = windows.find(label);
    if (it == windows.end()) {
        return no_window(label);
    }
    it->second.fullscreen = on;
    return {};
}

Status FakeShell::set_position(std::string_view label, double x, double y) {
    std::lock_guard lock(mutex);
    calls.push_back("position " + std::string(label));
    auto it = windows.find(label);
    if (it == windows.end()) {
        return no_window(label);
    }
    it->second.x = x;
    it->second.y = y;
    return {};
}

Status FakeShell::set_size(std::string_view label, double width, double height) {
    std::lock_guard lock(mutex);
    calls.push_back("size " + std::string(label));
    auto it = windows.find(label);
    if (it == windows.end()) {
        return no_window(label);
    }
    it->second.width = width;
    it->second.height = height;
    return {};
}

Result<bool> FakeShell::is_visible(std::string_view label) {
    std::lock_guard lock(mutex);
    auto it = windows.find(label);
    // A set failure flag and an unknown label give the same error text, so a test cannot tell them
    // apart from the result.
    if (fail_visible_query || it == windows.end()) {
        return make_error("visibility query failed");
    }
    return it->second.visible;
}

Result<bool> FakeShell::is_focused(std::string_view label) {
    std::lock_guard lock(mutex);
    auto it = windows.find(label);
    if (fail_focused_query || it == windows.end()) {
        return make_error("focus query failed");
    }
    return it->second.focused;
}

// The window's decoration and title are those it was created with.
#define FAKE_WINDOW_FACT(TYPE, NAME, VALUE)                                                        \
    Result<TYPE> FakeShell::NAME(std::string_view label) {                                         \
        std::lock_guard lock(mutex);                                                               \
        auto it = windows.find(label);                                                             \
        if (it == windows.end()) {                                                                 \
            return no_window(label);                                                               \
        }                                                                                          \
        const FakeWindow& w = it->second;                                                          \
        return VALUE;                                                                              \
    }

// No method in this file sets maximized or scale, so they read false and 1.0 unless a test edits
// the public windows map.
FAKE_WINDOW_FACT(bool, is_maximized, w.maximized)
FAKE_WINDOW_FACT(bool, is_minimized, w.minimized)
FAKE_WINDOW_FACT(bool, is_fullscreen, w.fullscreen)
FAKE_WINDOW_FACT(bool, is_decorated, w.props.decorations)
FAKE_WINDOW_FACT(std::string, window_title, w.props.title)
FAKE_WINDOW_FACT(double, scale_factor, w.scale)
#undef FAKE_WINDOW_FACT

Status FakeShell::set_window_event_handler(std::string_view label,
                                           shell::WindowEventHandler handler) {
    std::lock_guard lock(mutex);
    auto it = windows.find(label);
    if (it == windows.end()) {
        return no_window(label);
    }
    it->second.handler = std::move(handler);
    return {};
}

// The label is ignored; every caller gets the same test-set list, or the failure when
// fail_monitors is set.
Result<std::vector<shell::Monitor>> FakeShell::available_monitors(std::string_view) {
    std::lock_guard lock(mutex);
    if (fail_monitors) {
        return make_error("monitor query failed");
    }
    return monitors;
}

Result<std::optional<shell::Monitor>> FakeShell::primary_monitor(std::string_view) {
    std::lock_guard lock(mutex);
    if (fail_primary) {
        return make_error("primary monitor query failed");
    }
    // An empty primary is a success carrying no monitor, which differs from the failure that
    // fail_primary produces.
    return primary;
}

// The event is recorded even when nobody listens. std::mutex is not recursive, so listeners are
// copied under the lock and called only after it is released. Otherwise a listener that emits or
// listens again would block on the lock. Each listener gets the payload as compact JSON text.
Status FakeShell::emit(std::string_view event, const nlohmann::json& payload) {
    std::vector<std::function<void(const std::string&)>> to_call;
    {
        std::lock_guard lock(mutex);
        emitted.push_back({std::string(event), payload});
        if (auto it = listeners_.find(event); it != listeners_.end()) {
            to_call = it->second;
        }
    }
    for (auto& cb : to_call) {
        cb(payload.dump());
    }
    return {};
}

void FakeShell::listen(std::string event, std::function<void(const std::string&)> cb) {
    std::lock_guard lock(mutex);
    // Listeners for one event accumulate in registration order, and nothing here removes them.
    listeners_[std::move(event)].push_back(std::move(cb));
}

Status FakeShell::create_tray(shell::TraySpec props) {
    std::lock_guard lock(mutex);
    // A repeated id overwrites its tooltip but appends a second entry to trays.
    tray_tooltips[props.id] = props.tooltip;
    trays.push_back(std::move(props));
    return {};
}

bool FakeShell::has_tray(std::string_view id) {
    std::lock_guard lock(mutex);
    return tray_tooltips.find(id) != tray_tooltips.end();
}

Status FakeShell::set_tray_tooltip(std::string_view id, const std::string& text) {
    std::lock_guard lock(mutex);
    auto it = tray_tooltips.find(id);
    if (it == tray_tooltips.end()) {
        return make_error("tray not found");
    }
    it->second = text;
    return {};
}

Status FakeShell::set_badge(std::optional<std::int64_t> count) {
    std::lock_guard lock(mutex);
    badge = count;
    return {};
}

Status FakeShell::show_notification(const std::string& title, const std::string& body) {
    std::lock_guard lock(mutex);
    // A non-empty notification_error fails the call without recording the notification.
    if (!notification_error.empty()) {
        return make_error(notification_error);
    }
    notifications.emplace_back(title, body);
    return {};
}

void FakeShell::exit(int code) {
    std::lock_guard lock(mutex);
    // Only records the code; the process keeps running so the test can read exit_code afterwards.
    exit_code = code;
}

// Ends the test process at once, so a test cannot observe a restart and carry on.
void FakeShell::restart() { std::abort(); }

// Sets up a window without logging to calls. Unlike create_window, focused is taken as given even
// for an invisible window. The spec holds only the label and visibility.
void FakeShell::add_window(const std::string& label, bool visible, bool focused) {
    shell::WindowSpec props;
    props.label = label;
    props.visible = visible;
    std::lock_guard lock(mutex);
    FakeWindow w;
    w.props = props;
    w.visible = visible;
    w.focused = focused;
    windows[label] = std::move(w);
}

// An unknown label returns the event untouched, and no handler runs. A Focused event updates the
// stored focus before the handler sees it. The handler is copied under the lock and called outside
// it, so it may call shell methods.
shell::WindowEvent FakeShell::send_window_event(const std::string& label, shell::WindowEvent event) {
    shell::WindowEventHandler handler;
    {
        std::lock_guard lock(mutex);
        auto it = windows.find(label);
        if (it == windows.end()) {
            return event;
        }
        if (event.kind == shell::WindowEventKind::Focused) {
            it->second.focused = event.focused;
        }
        handler = it->second.handler;
    }
    if (handler) {
        handler(event);
    }
    return event;
}

// Filters emitted by exact name and keeps emission order. For example, after emitting a, b, a it
// returns the two a records.
std::vector<FakeShell::Emitted> FakeShell::events_named(std::string_view name) const {
    std::vector<Emitted> out;
    for (const auto& e : emitted) {
        if (e.event == name) {
            out.push_back(e);
        }
    }
    return out;
}

} // namespace vorlu::testing
