// A window shell without a display, for testing commands: it keeps windows as records, records
// every emitted event and operation, and lets a test set monitors and query answers.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace vorlu::testing {

class FakeShell : public shell::Shell {
public:
    struct FakeWindow {
        shell::WindowSpec props;
        bool visible = true;
        bool focused = false;
        bool minimized = false;
        bool maximized = false;
        bool fullscreen = false;
        double scale = 1.0;
        double x = 0, y = 0, width = 0, height = 0;
        shell::WindowEventHandler handler;
    };
    struct Emitted {
        std::string event;
        nlohmann::json payload;
    };

    // --- what a test sets ---
    std::vector<shell::Monitor> monitors;
    std::optional<shell::Monitor> primary;
    bool fail_monitors = false;
    bool fail_primary = false;
    bool fail_create_window = false;
    bool fail_visible_query = false;
    bool fail_focused_query = false;
    std::string notification_error; // non-empty: show_notification fails with it

    // --- what a test reads ---
    std::map<std::string, FakeWindow, std::less<>> windows;
    std::vector<Emitted> emitted;
    std::vector<std::string> calls; // "show main", "focus main", "fullscreen display on", ...
    std::vector<std::pair<std::string, std::string>> notifications;
    std::optional<std::int64_t> badge;
    std::map<std::string, std::string, std::less<>> tray_tooltips;
    std::vector<shell::TraySpec> trays;
    std::optional<int> exit_code;

    Status create_window(const shell::WindowSpec& props) override;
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
    Status set_window_event_handler(std::string_view label,
                                    shell::WindowEventHandler handler) override;
    Result<std::vector<shell::Monitor>> available_monitors(std::string_view via) override;
    Result<std::optional<shell::Monitor>> primary_monitor(std::string_view via) override;
    Status emit(std::string_view event, const nlohmann::json& payload) override;
    void listen(std::string event, std::function<void(const std::string&)> cb) override;
    Status create_tray(shell::TraySpec props) override;
    bool has_tray(std::string_view id) override;
    Status set_tray_tooltip(std::string_view id, const std::string& text) override;
    Status set_badge(std::optional<std::int64_t> count) override;
    Status show_notification(const std::string& title, const std::string& body) override;
    void run_on_main(const std::function<void()>& fn) override { fn(); }
    void exit(int code) override;
    [[noreturn]] void restart() override;

    // Test helpers.
    void add_window(const std::string& label, bool visible = true, bool focused = false);
    // Sends a window event through the window's handler; returns the event after handling.
    shell::WindowEvent send_window_event(const std::string& label, shell::WindowEvent event);
    std::vector<Emitted> events_named(std::string_view name) const;

    std::mutex mutex; // guards everything above for tests that call from several threads

private:
    std::map<std::string, std::vector<std::function<void(const std::string&)>>, std::less<>>
        listeners_;
};

// Installs a fresh FakeShell as the process's shell for the test's lifetime.
class ScopedFakeShell {
public:
    ScopedFakeShell() { shell::install(&shell_); }
    ~ScopedFakeShell() { shell::install(nullptr); }
    FakeShell& operator*() { return shell_; }
    FakeShell* operator->() { return &shell_; }

private:
    FakeShell shell_;
};

} // namespace vorlu::testing
