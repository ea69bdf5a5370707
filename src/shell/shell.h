// The window shell as the rest of the program sees it: windows looked up by label, monitors,
// events to the pages, the tray, the badge, notifications, the main thread, exit and restart.
//
// Every operation may be called from any thread unless it says otherwise: an implementation
// carries window, tray and menu work over to the main thread and, where a value is returned,
// waits for it there. Windows and the tray are looked up by label or id on every call and never
// held, so every operation copes with a window that is gone.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace vorlu::shell {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kDisplayWindow = "display";
inline constexpr std::string_view kMainTray = "main";

// A monitor as the desktop reports it. Position and size are physical pixels.
struct Monitor {
    std::optional<std::string> name;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double scale = 1.0;
};

// A new window. Sizes and positions are logical units.
struct WindowSpec {
    std::string label;
    // Either the program's own page (a path such as "index.html") or an absolute external URL.
    std::string url;
    bool app_page = false;
    std::string title;
    std::string user_agent;
    double width = 800;
    double height = 600;
    std::optional<std::pair<double, double>> min_size;
    std::optional<std::pair<double, double>> position;
    bool center = false;
    bool decorations = true;
    bool focus = true;
    bool visible = true;
    // Runs in the top frame only, at document start, before any page script.
    std::string init_script;
};

enum class WindowEventKind { CloseRequested, Focused };

struct WindowEvent {
    WindowEventKind kind = WindowEventKind::Focused;
    bool focused = false;       // Focused: whether the window gained (true) or lost the focus
    bool prevent_close = false; // CloseRequested: set by the handler to keep the window open
};

using WindowEventHandler = std::function<void(WindowEvent&)>;

struct TrayMenuItem {
    std::string id;   // empty for a separator
    std::string text; // empty for a separator
    bool separator = false;
};

struct TraySpec {
    std::string id;
    std::string image_png; // compiled-in PNG bytes
    bool template_image = true;
    // How Linux hosts take a template image: the name they look the icon up by, the image as a
    // symbolic SVG (drawn in the host's foreground colour) and a full-colour PNG for hosts that
    // draw it as it is. Without them the host gets `image_png` under the name "tray-<id>".
    std::string icon_name;
    std::string symbolic_svg;
    std::string color_png;
    std::string tooltip;
    std::vector<TrayMenuItem> menu;
    bool menu_on_left_click = true;
    std::function<void(const std::string& item_id)> on_menu; // main thread
};

class Shell {
public:
    virtual ~Shell() = default;

    // --- windows -----------------------------------------------------------------------------
    virtual Status create_window(const WindowSpec& props) = 0;
    virtual bool has_window(std::string_view label) = 0;
    virtual Status show_window(std::string_view label) = 0; // visible and in front
    virtual Status hide_window(std::string_view label) = 0;
    virtual Status unminimize_window(std::string_view label) = 0;
    virtual Status focus_window(std::string_view label) = 0;
    virtual Status close_window(std::string_view label) = 0;
    virtual Status set_fullscreen(std::string_view label, bool on) = 0;
    virtual Status set_position(std::string_view label, double x, double y) = 0;
    virtual Status set_size(std::string_view label, double width, double height) = 0;
    virtual Result<bool> is_visible(std::string_view label) = 0;
    virtual Result<bool> is_focused(std::string_view label) = 0;
    virtual Result<bool> is_maximized(std::string_view label) = 0;
    virtual Result<bool> is_minimized(std::string_view label) = 0;
    virtual Result<bool> is_fullscreen(std::string_view label) = 0;
    virtual Result<bool> is_decorated(std::string_view label) = 0;
    virtual Result<std::string> window_title(std::string_view label) = 0;
    // Physical pixels per logical unit.
    virtual Result<double> scale_factor(std::string_view label) = 0;
    // Replaces the window's event handler; called on the main thread.
    virtual Status set_window_event_handler(std::string_view label, WindowEventHandler handler) = 0;

    // --- monitors, asked through the window `via` -------------------------------------------
    virtual Result<std::vector<Monitor>> available_monitors(std::string_view via) = 0;
    virtual Result<std::optional<Monitor>> primary_monitor(std::string_view via) = 0;

    // --- events ------------------------------------------------------------------------------
    // Delivers `event` with `payload` to every page that listens to it, in every window, and to
    // the native listeners of that name.
    virtual Status emit(std::string_view event, const nlohmann::json& payload) = 0;
    // Native listener; the callback gets the payload as JSON text, on the main thread.
    virtual void listen(std::string event, std::function<void(const std::string& payload)> cb) = 0;

    // --- tray, badge, notifications ----------------------------------------------------------
    virtual Status create_tray(TraySpec props) = 0;
    virtual bool has_tray(std::string_view id) = 0;
    virtual Status set_tray_tooltip(std::string_view id, const std::string& text) = 0;
    // The launcher badge: a count, or none to remove it.
    virtual Status set_badge(std::optional<std::int64_t> count) = 0;
    // A desktop notification with a title and a body.
    virtual Status show_notification(const std::string& title, const std::string& body) = 0;

    // --- the event loop ----------------------------------------------------------------------
    // Runs `fn` on the main thread and waits for it (runs it at once on the main thread).
    virtual void run_on_main(const std::function<void()>& fn) = 0;
    // Asks the event loop to exit with `code`; the window-state file is written on the way out.
    virtual void exit(int code) = 0;
    // Ends the process and starts the program again with the same arguments. Never returns.
    [[noreturn]] virtual void restart() = 0;
};

// The shell of this process. Set once at start-up (or by a test) before anything uses it.
Shell& current();
void install(Shell* shell);

// Shows, un-minimises and focuses the main window; does nothing when there is none.
// Any thread.
void focus_main_window();

} // namespace vorlu::shell
