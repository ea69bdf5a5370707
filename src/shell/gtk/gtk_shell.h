// The window shell on GTK 3 + WebKitGTK 4.1, Ayatana AppIndicator, libnotify and GDBus.
// This header names no GTK type, so start-up code can build the shell without the toolkit's
// headers.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/command.h"
#include "shell/platform.h"
#include "shell/shell.h"

namespace vorlu::shell::gtk {

// The GTK side of both Shell and PlatformShell; every piece of its state sits in Impl, which the
// signal handlers of the other files reach through g_impl.
class GtkShell final : public Shell, public PlatformShell {
public:
    // Initialises GTK on the calling thread, which becomes the main thread. Makes the bridge's
    // per-run key. Fails when there is no display.
    static Result<std::unique_ptr<GtkShell>> create(int argc, char** argv);
    ~GtkShell() override;

    // PlatformShell
    Shell& shell() override { return *this; }
    void set_command_handler(CommandHandler handler) override;
    void set_assets(AssetLookup lookup) override;
    void load_window_state(std::optional<std::filesystem::path> folder) override;
    int run(std::function<Status()> setup) override;

    // Shell
    Status create_window(const WindowSpec& props) override;
    bool has_window(std::string_view label) override;
    Status show_window(std::string_view label) override;
    Status hide_window(std::string_view label) override;
    Status unminimize_window(std::string_view label) override;
    Status focus_window(std::string_view label) override;
    Status close_window(std::string_view label) override;
    Status set_fullscreen(std::string_view label, bool on) override;
    Status set_position(std::string_view label, double x, double y) override;
    Status set_size(std::string_view label, double width, double height) override;
    Result<bool> is_visible(std::string_view label) override;
    Result<bool> is_focused(std::string_view label) override;
    Result<bool> is_maximized(std::string_view label) override;
    Result<bool> is_minimized(std::string_view label) override;
    Result<bool> is_fullscreen(std::string_view label) override;
    Result<bool> is_decorated(std::string_view label) override;
    Result<std::string> window_title(std::string_view label) override;
    Result<double> scale_factor(std::string_view label) override;
    Status set_window_event_handler(std::string_view label, WindowEventHandler handler) override;
    Result<std::vector<Monitor>> available_monitors(std::string_view via) override;
    Result<std::optional<Monitor>> primary_monitor(std::string_view via) override;
    Status emit(std::string_view event, const nlohmann::json& payload) override;
    void listen(std::string event, std::function<void(const std::string&)> cb) override;
    // Fails if the id is already taken or the bytes do not decode as PNG. It writes the icon under
    // the user runtime folder and starts the indicator. While a watcher is present, it remakes the
    // indicator every three seconds, at most five times, until it registers.
    Status create_tray(TraySpec props) override;
    bool has_tray(std::string_view id) override;
    // Also kept in the Tray, so an indicator made again keeps the title.
    Status set_tray_tooltip(std::string_view id, const std::string& text) override;
    Status set_badge(std::optional<std::int64_t> count) override;
    // Starts libnotify on the first call, or again after a failed start. The body is escaped only
    // when the server reports body-markup. A failed show returns libnotify's own message.
    Status show_notification(const std::string& title, const std::string& body) override;
    // The callers here capture locals by reference and read them afterwards, so `fn` must have
    // finished by the time this returns.
    void run_on_main(const std::function<void()>& fn) override;
    void exit(int code) override;
    [[noreturn]] void restart() override;

    // Public so that the folder's free functions and g_impl can name it.
    struct Impl;

private:
    GtkShell();
    // Owns the windows, the trays, the bridge and the remembered window records.
    std::unique_ptr<Impl> impl_;
};

} // namespace vorlu::shell::gtk
