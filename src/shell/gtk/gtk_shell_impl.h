// What the parts of the GTK shell share: the windows, the tray icons and the shell's state, and
// the helpers every part uses. Only the files of this folder include it.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include "shell/bridge_host.h"
#include "shell/gtk/frame_socket.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/window_records.h"
#include "support/window_state.h"

namespace vorlu::shell::gtk {

inline constexpr std::string_view kShellTarget = "vorlu_desktop_lib::shell";

inline Error window_not_found(std::string_view label) {
    return make_error(fmt::format("window not found: {}", label));
}

// The program's end of one page's bridge socket (see bridge_extension.cpp). Owned by the
// window whose page it serves; answers hold it weakly, so an answer for a page that went away
// is dropped.
struct PageSocket {
    std::uint64_t id = 0; // never reused within a run
    std::string label;
    FrameSocket socket;
};

struct Window {
    std::string label;
    GtkWidget* widget = nullptr; // GtkWindow
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    WindowEventHandler handler;
    bool minimized = false;
    bool maximized = false;
    bool tracked = false; // remembered by the window-state component
    // The pending look at the window's state after the window manager's latest changes.
    guint state_refresh = 0;
    // The second look a moment after it, and how many looks in a row found the frame on its way.
    guint state_recheck = 0;
    int frame_rechecks = 0;
    // A remembered maximised window is maximised once it is on the screen (see
    // apply_or_remember_state).
    bool maximize_when_mapped = false;
    // The bridge sockets of the pages of this window's view (a page left for another web
    // process keeps its own until it goes).
    std::vector<std::shared_ptr<PageSocket>> sockets;

    Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window() {
        if (state_refresh != 0) {
            g_source_remove(state_refresh);
        }
        if (state_recheck != 0) {
            g_source_remove(state_recheck);
        }
    }
};

struct Tray {
    std::string id;
    // What the indicator is made of, kept to make it again (see on_tray_register_check).
    std::string indicator_id;
    std::string icon_name;
    std::string icon_folder;
    std::string title;
    std::vector<TrayMenuItem> items;
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    std::function<void(const std::string&)> on_menu;
    // Registration with the status-notifier watcher, checked a few seconds after a watcher is
    // seen (see watch_tray_registration).
    bool registered = false;
    bool watcher_present = false;
    guint watcher_watch = 0;
    guint check_source = 0;
    int register_attempts = 0;
};

// Tray (tray.cpp): stops following the status-notifier watcher for `tray`.
void stop_watching_tray_registration(Tray& tray);

struct GtkShell::Impl {
    std::thread::id main_thread;
    std::vector<std::string> argv;
    // The executable's path as it was at start: a restart after an update starts the file now at
    // that path, not the running (replaced) one that /proc/self/exe still names.
    std::string executable;
    // Set by a restart asked for off the main thread: the event loop's end relaunches.
    std::atomic<bool> restart_pending{false};
    std::string key;
    std::string page_script;
    // What the pages' calls and events mean; this layer only carries them. Main thread.
    std::unique_ptr<bridge::BridgeHost> bridge;
    AssetLookup assets;
    WebKitWebContext* web_context = nullptr;

    // Main thread only.
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
    // The labels of `windows`, for has_window on any thread without a trip to the main loop.
    // Written on the main thread together with `windows`.
    std::mutex labels_mutex;
    std::set<std::string, std::less<>> labels;
    std::map<std::string, std::unique_ptr<Tray>, std::less<>> trays;
    int exit_code = 0;
    bool loop_running = false;
    bool notify_ready = false;

    // What is remembered of the windows between runs.
    WindowRecords records;

    bool on_main() const { return std::this_thread::get_id() == main_thread; }

    Window* find(std::string_view label) {
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : it->second.get();
    }

    // --- window state --------------------------------------------------------------------
    std::vector<window_state::Rect> monitor_rects();
    void apply_or_remember_state(Window& w, double scale);
    // What the window-state component is told of the window now.
    WindowFacts window_facts(const Window& w);
    // Whether the window's place could be read (a frame on its way somewhere has none).
    bool refresh_state(Window& w, bool on_exit);
    // The state as at exit (a close request, the program's end), after any look at the window
    // that is still waiting for its change to settle: what happened before counts first.
    void record_state_as_at_exit(Window& w);
    void place_when_shown_again(Window& w);
    void save_state();
    // Remembers and closes the windows and the tray icons; the event loop has ended.
    void close_all();
    [[noreturn]] void relaunch();

    // --- bridge transport ----------------------------------------------------------------
    void on_page_socket_readable(const std::shared_ptr<PageSocket>& socket, bool open);
    // Sends `frame` to the page of window `label` whose socket is `page`, if it is still there.
    void send_to_page(std::string_view label, std::uint64_t page, const std::string& frame);
};

// Signal handlers reach the shell through this pointer; the shell is the process's only one.
extern GtkShell::Impl* g_impl;

// Runs `fn` on the main loop and waits for it.
void invoke_and_wait(const std::function<void()>& fn);
// Posts `fn` to the main loop without waiting.
void post_to_main(std::function<void()> fn);

// Window events (window_events.cpp): Ctrl+Q quits from every window; the window's signals reach
// its event handler and the window-state component.
void add_quit_key(GtkWindow* window);
void connect_window_signals(Window& w);

// Web views (web_views.cpp).
void serve_app_page(WebKitURISchemeRequest* request, gpointer data);
gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data);

} // namespace vorlu::shell::gtk
