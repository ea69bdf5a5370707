#include "shell/gtk/gtk_shell.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>
#include <webkit2/webkit2.h>

#include "config/identity.h"
#include "config/permissions.h"
#include "shell/bridge_calls.h"
#include "shell/bridge_frames.h"
#include "shell/gtk/bridge_names.h"
#include "shell/gtk/bridge_scripts.h"
#include "shell/gtk/frame_socket.h"
#include "shell/gtk/gl_compat.h"
#include "shell/gtk/window_frame.h"
#include "shell/page_listeners.h"
#include "support/log.h"
#include "support/paths.h"
#include "support/window_state.h"

namespace vorlu::shell::gtk {
namespace {

using json = nlohmann::json;

constexpr std::string_view kShellTarget = "vorlu_desktop_lib::shell";
// The exit code with which a restart asks the event loop to end.
constexpr int kRestartExitCode = 2147483647;

// Marks every descriptor from `first` on close-on-exec.
void close_on_exec_from(int first) {
    if (::close_range(static_cast<unsigned>(first), ~0U, CLOSE_RANGE_CLOEXEC) == 0) {
        return;
    }
    // Kernels before 5.11: one by one.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        int fd = -1;
        const std::string name = entry.path().filename().string();
        if (std::sscanf(name.c_str(), "%d", &fd) == 1 && fd >= first) {
            const int flags = ::fcntl(fd, F_GETFD);
            if (flags != -1) {
                ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
            }
        }
    }
}

std::string random_key() {
    unsigned char bytes[24];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0) {
            std::abort(); // no entropy source: the bridge cannot be made safe
        }
        got += static_cast<std::size_t>(n);
    }
    std::string key;
    for (unsigned char b : bytes) {
        key += fmt::format("{:02x}", b);
    }
    return key;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

Error window_not_found(std::string_view label) {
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
    // A remembered maximised window is maximised once it is on the screen (see
    // apply_or_remember_state).
    bool maximize_when_mapped = false;
    // Event listeners of the document now in this window, and which document that is.
    DocumentListeners listeners;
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

void stop_watching_tray_registration(Tray& tray);

} // namespace

struct GtkShell::Impl {
    std::thread::id main_thread;
    std::vector<std::string> argv;
    // The executable's path as it was at start: a restart after an update starts the file now at
    // that path, not the running (replaced) one that /proc/self/exe still names.
    std::string executable;
    // Set by a restart asked for off the main thread: the event loop's end relaunches.
    std::atomic<bool> restart_pending{false};
    std::string key = random_key();
    std::string page_script;
    CommandHandler command_handler;
    AssetLookup assets;
    WebKitWebContext* web_context = nullptr;

    // Main thread only.
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
    // The labels of `windows`, for has_window on any thread without a trip to the main loop.
    // Written on the main thread together with `windows`.
    std::mutex labels_mutex;
    std::set<std::string, std::less<>> labels;
    std::map<std::string, std::unique_ptr<Tray>, std::less<>> trays;
    std::map<std::string, std::vector<std::function<void(const std::string&)>>, std::less<>>
        native_listeners;
    int exit_code = 0;
    bool loop_running = false;
    bool notify_ready = false;

    // Window state: the remembered entries, under their own lock.
    std::mutex state_mutex;
    std::optional<std::filesystem::path> state_folder;
    window_state::Entries state;

    bool on_main() const { return std::this_thread::get_id() == main_thread; }

    Window* find(std::string_view label) {
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : it->second.get();
    }

    // --- window state --------------------------------------------------------------------
    std::vector<window_state::Rect> monitor_rects();
    void apply_or_remember_state(Window& w, double scale);
    void refresh_state(Window& w, bool on_exit);
    void place_when_shown_again(Window& w);
    void save_state();
    // Remembers and closes the windows and the tray icons; the event loop has ended.
    void close_all();
    [[noreturn]] void relaunch();

    // --- bridge --------------------------------------------------------------------------
    void on_page_socket_readable(const std::shared_ptr<PageSocket>& socket, bool open);
    void handle_call(Window& w, shell::bridge::PageCall call, bool cut,
                     const std::shared_ptr<PageSocket>& socket);
    bool handle_plugin_command(Window& w, DocumentRef from, const std::string& name,
                               const json& args, const Responder& responder);
    void deliver_to_pages(const std::string& event, const json& payload,
                          const std::optional<std::string>& only_label);
};

namespace {

// Signal handlers reach the shell through this pointer; the shell is the process's only one.
GtkShell::Impl* g_impl = nullptr;

// Runs `fn` on the main loop and waits for it.
void invoke_and_wait(const std::function<void()>& fn) {
    struct Job {
        const std::function<void()>* fn;
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;
    } job{&fn, {}, {}, false};
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
            auto* j = static_cast<Job*>(data);
            (*j->fn)();
            {
                std::lock_guard lock(j->mutex);
                j->done = true;
            }
            j->done_cv.notify_one();
            return G_SOURCE_REMOVE;
        },
        &job);
    std::unique_lock lock(job.mutex);
    job.done_cv.wait(lock, [&] { return job.done; });
}

// Posts `fn` to the main loop without waiting.
void post_to_main(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

double window_scale(GtkWidget* widget) {
    int scale = gtk_widget_get_scale_factor(widget);
    return scale > 0 ? scale : 1;
}

Monitor monitor_of(GdkMonitor* m) {
    Monitor out;
    if (const char* model = gdk_monitor_get_model(m)) {
        out.name = model;
    }
    GdkRectangle r;
    gdk_monitor_get_geometry(m, &r);
    const int scale = gdk_monitor_get_scale_factor(m);
    out.scale = scale > 0 ? scale : 1;
    out.x = static_cast<std::int32_t>(r.x * out.scale);
    out.y = static_cast<std::int32_t>(r.y * out.scale);
    out.width = static_cast<std::uint32_t>(r.width * out.scale);
    out.height = static_cast<std::uint32_t>(r.height * out.scale);
    return out;
}

// Serves the program's own pages under vorlu://localhost/.
void serve_app_page(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<std::string> body;
    if (impl->assets && path != nullptr) {
        body = impl->assets(path);
    }
    if (!body) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s",
                                    path != nullptr ? path : "");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GBytes* bytes = g_bytes_new(body->data(), body->size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
    webkit_uri_scheme_response_set_content_type(response, "text/html; charset=utf-8");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

} // namespace

// ------------------------------------------------------------------------------------------
// Construction and the event loop

namespace {

// The folder that holds the bridge's web-process part: web-extensions beside the executable (the
// build tree, an installed bundle), else lib/vorlu-biz/web-extensions beside its bin folder.
std::optional<std::string> bridge_extension_folder(const std::string& executable) {
    const std::filesystem::path folder = std::filesystem::path(executable).parent_path();
    for (const std::filesystem::path& candidate :
         {folder / "web-extensions", folder / ".." / "lib" / "vorlu-biz" / "web-extensions"}) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate / kBridgeExtensionFile, ec)) {
            return std::filesystem::weakly_canonical(candidate, ec).string();
        }
    }
    return std::nullopt;
}

} // namespace

GtkShell::GtkShell() : impl_(std::make_unique<Impl>()) {}

GtkShell::~GtkShell() = default;

Result<std::unique_ptr<GtkShell>> GtkShell::create(int argc, char** argv) {
    std::unique_ptr<GtkShell> shell(new GtkShell());
    Impl& impl = *shell->impl_;
    impl.main_thread = std::this_thread::get_id();
    g_impl = &impl;
    for (int i = 0; i < argc; ++i) {
        impl.argv.emplace_back(argv[i]);
    }
    {
        std::error_code ec;
        impl.executable = std::filesystem::read_symlink("/proc/self/exe", ec).string();
        if (ec && argc > 0) {
            impl.executable = argv[0];
        }
    }
    if (!gtk_init_check(&argc, &argv)) {
        return make_error("cannot open the display");
    }
    impl.page_script = replace_all(kPageScript, "@KEY@", impl.key);

    impl.web_context = webkit_web_context_new();
    // The panel is remote content: its web processes run in the sandbox.
    webkit_web_context_set_sandbox_enabled(impl.web_context, TRUE);
    // The bridge's web-process part. WebKit mounts its folder into the sandbox.
    if (auto folder = bridge_extension_folder(impl.executable)) {
        webkit_web_context_set_web_extensions_directory(impl.web_context, folder->c_str());
    } else {
        log::error(kShellTarget, fmt::format("{} was not found beside {}: pages get no answers",
                                             kBridgeExtensionFile, impl.executable));
    }
    webkit_web_context_register_uri_scheme(impl.web_context, kAppScheme, serve_app_page, &impl,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl.web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
    give_gl_back_to_helpers();
    return shell;
}

void GtkShell::set_command_handler(CommandHandler handler) {
    impl_->command_handler = std::move(handler);
}

void GtkShell::set_assets(AssetLookup lookup) {
    impl_->assets = std::move(lookup);
}

void GtkShell::load_window_state(std::optional<std::filesystem::path> folder) {
    std::lock_guard lock(impl_->state_mutex);
    impl_->state_folder = std::move(folder);
    if (impl_->state_folder) {
        if (auto entries = window_state::load(*impl_->state_folder)) {
            impl_->state = std::move(*entries);
        }
    }
}

int GtkShell::run(std::function<Status()> setup) {
    auto* step = new std::function<Status()>(std::move(setup));
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            auto* fn = static_cast<std::function<Status()>*>(data);
            Status status = (*fn)();
            if (!status) {
                std::fprintf(stderr, "Failed to setup app: %s\n", status.error().c_str());
                std::fflush(stderr);
                std::_Exit(1);
            }
            return G_SOURCE_REMOVE;
        },
        step, [](gpointer data) { delete static_cast<std::function<Status()>*>(data); });
    impl_->loop_running = true;
    gtk_main();
    impl_->loop_running = false;

    // The final exit: remember the windows, then close them and the tray icons.
    impl_->close_all();
    if (impl_->restart_pending) {
        impl_->relaunch();
    }
    return impl_->exit_code;
}

void GtkShell::Impl::close_all() {
    save_state();
    for (auto& [label, w] : windows) {
        g_signal_handlers_disconnect_by_data(w->widget, w.get());
        g_signal_handlers_disconnect_by_data(w->view, w.get());
        g_signal_handlers_disconnect_by_data(w->content, w.get());
        gtk_widget_destroy(w->widget);
    }
    windows.clear();
    {
        std::lock_guard lock(labels_mutex);
        labels.clear();
    }
    for (auto& [id, tray] : trays) {
        stop_watching_tray_registration(*tray);
        if (tray->indicator != nullptr) {
            g_object_unref(tray->indicator);
        }
    }
    trays.clear();
}

void GtkShell::Impl::relaunch() {
    std::vector<char*> args;
    for (auto& a : argv) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    // The new program starts with the standard descriptors only. Not every library opens its
    // files close-on-exec (the web engine's memory monitor, random-number devices); without this
    // every update restart would hand them on, and a socket to an old helper process with them.
    close_on_exec_from(3);
    ::execv(executable.c_str(), args.data());
    log::error(kShellTarget, fmt::format("failed to restart app: {}", g_strerror(errno)));
    log::close();
    std::_Exit(0);
}

void GtkShell::run_on_main(const std::function<void()>& fn) {
    if (impl_->on_main()) {
        fn();
        return;
    }
    invoke_and_wait(fn);
}

void GtkShell::exit(int code) {
    post_to_main([impl = impl_.get(), code] {
        impl->exit_code = code;
        if (impl->loop_running) {
            gtk_main_quit();
        }
    });
}

void GtkShell::restart() {
    if (impl_->on_main()) {
        impl_->close_all();
        impl_->relaunch();
    }
    // Off the main thread: the event loop ends as for an exit (the windows close and the window
    // state is written) and then relaunches; this thread waits for that and never goes on.
    impl_->restart_pending = true;
    exit(kRestartExitCode);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(24 * 365));
    }
}

// ------------------------------------------------------------------------------------------
// Windows

namespace {

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data);
gboolean on_focus_event(GtkWidget*, GdkEventFocus* event, gpointer data);
gboolean on_window_state_event(GtkWidget*, GdkEventWindowState* event, gpointer data);
gboolean on_configure_event(GtkWidget*, GdkEventConfigure*, gpointer data);
gboolean on_property_notify_event(GtkWidget*, GdkEventProperty* event, gpointer data);
gboolean on_map_event(GtkWidget* widget, GdkEvent*, gpointer data);
void on_unmap(GtkWidget*, gpointer data);
void on_destroy(GtkWidget*, gpointer data);
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data);

} // namespace

Status GtkShell::create_window(const WindowSpec& props) {
    Status result;
    run_on_main([&] {
        Impl& impl = *impl_;
        if (impl.find(props.label)) {
            result =
                make_error(fmt::format("a window with label `{}` already exists", props.label));
            return;
        }
        auto w = std::make_unique<Window>();
        w->label = props.label;

        w->content = webkit_user_content_manager_new();
        webkit_user_content_manager_add_script(
            w->content,
            webkit_user_script_new(impl.page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
        if (!props.init_script.empty()) {
            webkit_user_content_manager_add_script(
                w->content, webkit_user_script_new(
                                props.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
        }
        w->view =
            WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.web_context,
                                         "user-content-manager", w->content, nullptr));
        g_object_unref(w->content); // the view keeps it
        WebKitSettings* settings = webkit_web_view_get_settings(w->view);
        // Pages are drawn without GPU compositing: the panel is forms and tables, and the
        // compositor's GL context (a software one where there is no GPU) costs every web
        // process about a third of its memory and time at start.
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        if (!props.user_agent.empty()) {
            webkit_settings_set_user_agent(settings, props.user_agent.c_str());
        }
        g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w.get());
        g_signal_connect(w->view, "user-message-received", G_CALLBACK(on_user_message), w.get());

        w->widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWindow* win = GTK_WINDOW(w->widget);
        gtk_window_set_title(win, props.title.c_str());
        gtk_window_set_default_size(win, static_cast<int>(props.width),
                                    static_cast<int>(props.height));
        if (props.min_size) {
            GdkGeometry hints{};
            hints.min_width = static_cast<int>(props.min_size->first);
            hints.min_height = static_cast<int>(props.min_size->second);
            gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
        }
        if (props.center) {
            gtk_window_set_position(win, GTK_WIN_POS_CENTER);
        }
        if (props.position) {
            gtk_window_move(win, static_cast<int>(props.position->first),
                            static_cast<int>(props.position->second));
        }
        gtk_window_set_decorated(win, props.decorations);
        gtk_window_set_focus_on_map(win, props.focus);
        // Not taking the focus on map is not enough: some window managers (openbox) focus a new
        // full-screen window anyway unless it accepts no focus at all.
        gtk_window_set_accept_focus(win, props.focus);
        gtk_container_add(GTK_CONTAINER(w->widget), GTK_WIDGET(w->view));
        gtk_widget_show(GTK_WIDGET(w->view));

        g_signal_connect(w->widget, "delete-event", G_CALLBACK(on_delete_event), w.get());
        g_signal_connect(w->widget, "focus-in-event", G_CALLBACK(on_focus_event), w.get());
        g_signal_connect(w->widget, "focus-out-event", G_CALLBACK(on_focus_event), w.get());
        g_signal_connect(w->widget, "window-state-event", G_CALLBACK(on_window_state_event),
                         w.get());
        g_signal_connect(w->widget, "configure-event", G_CALLBACK(on_configure_event), w.get());
        g_signal_connect(w->widget, "property-notify-event", G_CALLBACK(on_property_notify_event),
                         w.get());
        g_signal_connect(w->widget, "map-event", G_CALLBACK(on_map_event), w.get());
        // After the toolkit's own unmap, which forgets where the window was.
        g_signal_connect(w->widget, "unmap", G_CALLBACK(on_unmap), w.get());
        g_signal_connect(w->widget, "destroy", G_CALLBACK(on_destroy), w.get());

        Window& ref = *w;
        impl.windows.emplace(props.label, std::move(w));
        {
            std::lock_guard lock(impl.labels_mutex);
            impl.labels.insert(props.label);
        }

        if (props.label != window_state::kExcludedLabel) {
            impl.apply_or_remember_state(ref, window_scale(ref.widget));
        }

        std::string uri =
            props.app_page
                ? std::string(kAppOrigin) + "/" +
                      (props.url.empty() || props.url[0] != '/' ? props.url : props.url.substr(1))
                : props.url;
        webkit_web_view_load_uri(ref.view, uri.c_str());

        if (props.visible) {
            gtk_widget_show(ref.widget);
            if (props.focus) {
                gtk_window_present(win);
            }
        }
    });
    return result;
}

bool GtkShell::has_window(std::string_view label) {
    std::lock_guard lock(impl_->labels_mutex);
    return impl_->labels.find(label) != impl_->labels.end();
}

namespace {

// Runs `op` on the window `label` on the main thread; an error when there is no such window.
template <class Op>
Status with_window(GtkShell& shell, GtkShell::Impl& impl, std::string_view label, Op op) {
    Status result;
    shell.run_on_main([&] {
        Window* w = impl.find(label);
        if (w == nullptr) {
            result = window_not_found(label);
            return;
        }
        op(*w);
    });
    return result;
}

} // namespace

Status GtkShell::show_window(std::string_view label) {
    return with_window(*this, *impl_, label, [](Window& w) {
        gtk_widget_show(w.widget);
        if (GdkWindow* gdk = gtk_widget_get_window(w.widget)) {
            gdk_window_raise(gdk);
        }
    });
}

Status GtkShell::hide_window(std::string_view label) {
    return with_window(*this, *impl_, label, [](Window& w) { gtk_widget_hide(w.widget); });
}

Status GtkShell::unminimize_window(std::string_view label) {
    return with_window(*this, *impl_, label,
                       [](Window& w) { gtk_window_deiconify(GTK_WINDOW(w.widget)); });
}

Status GtkShell::focus_window(std::string_view label) {
    return with_window(*this, *impl_, label, [](Window& w) {
        gtk_window_present_with_time(GTK_WINDOW(w.widget), GDK_CURRENT_TIME);
    });
}

Status GtkShell::close_window(std::string_view label) {
    return with_window(*this, *impl_, label,
                       [](Window& w) { gtk_window_close(GTK_WINDOW(w.widget)); });
}

Status GtkShell::set_fullscreen(std::string_view label, bool on) {
    return with_window(*this, *impl_, label, [on](Window& w) {
        if (on) {
            gtk_window_fullscreen(GTK_WINDOW(w.widget));
        } else {
            gtk_window_unfullscreen(GTK_WINDOW(w.widget));
        }
    });
}

Status GtkShell::set_position(std::string_view label, double x, double y) {
    return with_window(*this, *impl_, label, [x, y](Window& w) {
        gtk_window_move(GTK_WINDOW(w.widget), static_cast<int>(x), static_cast<int>(y));
    });
}

Status GtkShell::set_size(std::string_view label, double width, double height) {
    return with_window(*this, *impl_, label, [width, height](Window& w) {
        gtk_window_resize(GTK_WINDOW(w.widget), static_cast<int>(width), static_cast<int>(height));
    });
}

Result<bool> GtkShell::is_visible(std::string_view label) {
    bool visible = false;
    Status s = with_window(*this, *impl_, label,
                           [&](Window& w) { visible = gtk_widget_get_visible(w.widget); });
    if (!s) {
        return make_error(s.error());
    }
    return visible;
}

Result<bool> GtkShell::is_focused(std::string_view label) {
    bool focused = false;
    Status s = with_window(*this, *impl_, label, [&](Window& w) {
        focused =
            gtk_widget_get_visible(w.widget) && gtk_window_has_toplevel_focus(GTK_WINDOW(w.widget));
    });
    if (!s) {
        return make_error(s.error());
    }
    return focused;
}

Status GtkShell::set_window_event_handler(std::string_view label, WindowEventHandler handler) {
    return with_window(*this, *impl_, label, [&](Window& w) { w.handler = std::move(handler); });
}

namespace {

void send_window_event(Window& w, WindowEvent& event) {
    if (w.handler) {
        // The handler may replace itself; call a copy.
        WindowEventHandler handler = w.handler;
        handler(event);
    }
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (w->tracked && g_impl != nullptr) {
        g_impl->refresh_state(*w, true);
    }
    WindowEvent event;
    event.kind = WindowEventKind::CloseRequested;
    send_window_event(*w, event);
    return event.prevent_close ? TRUE : FALSE;
}

gboolean on_focus_event(GtkWidget*, GdkEventFocus* focus, gpointer data) {
    auto* w = static_cast<Window*>(data);
    WindowEvent event;
    event.kind = WindowEventKind::Focused;
    event.focused = focus->in != 0;
    send_window_event(*w, event);
    return FALSE;
}

gboolean on_window_state_event(GtkWidget*, GdkEventWindowState* state, gpointer data) {
    auto* w = static_cast<Window*>(data);
    // A hidden window is not un-maximised by hiding it, though window managers take its states
    // away while it is withdrawn: it keeps the states it was last shown with.
    if ((state->new_window_state & GDK_WINDOW_STATE_WITHDRAWN) != 0) {
        return FALSE;
    }
    w->minimized = (state->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    w->maximized = (state->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    if (w->tracked && g_impl != nullptr) {
        std::lock_guard lock(g_impl->state_mutex);
        g_impl->state[w->label].maximized = w->maximized;
    }
    return FALSE;
}

// A window manager changes a window in several steps (its frame, its position, its size, its
// states, each reported on its own), and a look between two steps sees a window that never was:
// a maximised size before the maximised state, the content moved but not yet the frame around it.
// The state is looked at once the reports of a change have all been handled.
void refresh_state_when_settled(Window& w) {
    if (!w.tracked || w.state_refresh != 0) {
        return;
    }
    w.state_refresh = g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            auto* w = static_cast<Window*>(data);
            w->state_refresh = 0;
            if (g_impl != nullptr) {
                g_impl->refresh_state(*w, false);
            }
            return G_SOURCE_REMOVE;
        },
        &w, nullptr);
}

gboolean on_configure_event(GtkWidget*, GdkEventConfigure*, gpointer data) {
    refresh_state_when_settled(*static_cast<Window*>(data));
    return FALSE;
}

gboolean on_map_event(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (w->maximize_when_mapped) {
        w->maximize_when_mapped = false;
        gtk_window_maximize(GTK_WINDOW(widget));
    }
    return FALSE;
}

void on_unmap(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (w->tracked && g_impl != nullptr) {
        g_impl->place_when_shown_again(*w);
    }
}

gboolean on_property_notify_event(GtkWidget*, GdkEventProperty* event, gpointer data) {
    if (event->atom == gdk_atom_intern_static_string("_NET_FRAME_EXTENTS")) {
        refresh_state_when_settled(*static_cast<Window*>(data));
    }
    return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (g_impl == nullptr) {
        return;
    }
    auto it = g_impl->windows.find(w->label);
    if (it != g_impl->windows.end() && it->second.get() == w) {
        g_signal_handlers_disconnect_by_data(w->content, w);
        g_signal_handlers_disconnect_by_data(w->view, w);
        std::unique_ptr<Window> owned = std::move(it->second);
        g_impl->windows.erase(it);
        {
            std::lock_guard lock(g_impl->labels_mutex);
            g_impl->labels.erase(w->label);
        }
        // `owned` goes here; the widget is being destroyed by GTK.
    }
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // A new document has no listeners yet.
    if (event == WEBKIT_LOAD_COMMITTED) {
        static_cast<Window*>(data)->listeners.clear();
    }
}

gboolean on_page_socket_readable(gint, GIOCondition, gpointer data) {
    auto* socket = static_cast<PageSocket*>(data);
    Window* w = g_impl != nullptr ? g_impl->find(socket->label) : nullptr;
    if (w == nullptr) {
        return G_SOURCE_CONTINUE; // the window's end removes this watch
    }
    auto it = std::find_if(w->sockets.begin(), w->sockets.end(),
                           [&](const auto& held) { return held.get() == socket; });
    if (it == w->sockets.end()) {
        return G_SOURCE_CONTINUE;
    }
    const std::shared_ptr<PageSocket> held = *it; // alive until this call ends
    g_impl->on_page_socket_readable(held, held->socket.receive());
    return G_SOURCE_CONTINUE;
}

// A page asks for its bridge socket: one end goes to the page's web process with the answer,
// the other stays with the window.
gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    if (g_impl == nullptr ||
        g_strcmp0(webkit_user_message_get_name(message), kChannelMessage) != 0) {
        return FALSE;
    }
    auto* w = static_cast<Window*>(data);
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0) {
        log::error(kShellTarget, fmt::format("the page of window `{}` gets no bridge: {}", w->label,
                                             g_strerror(errno)));
        webkit_user_message_send_reply(message, webkit_user_message_new(kChannelMessage, nullptr));
        return TRUE;
    }
    GUnixFDList* fds = g_unix_fd_list_new();
    g_unix_fd_list_append(fds, ends[1], nullptr);
    ::close(ends[1]);
    webkit_user_message_send_reply(
        message, webkit_user_message_new_with_fd_list(kChannelMessage, nullptr, fds));
    g_object_unref(fds);

    static std::uint64_t next_socket_id = 0;
    auto socket = std::make_shared<PageSocket>();
    socket->id = ++next_socket_id;
    socket->label = w->label;
    socket->socket.open(ends[0], on_page_socket_readable, socket.get());
    w->sockets.push_back(std::move(socket));
    return TRUE;
}

} // namespace

// ------------------------------------------------------------------------------------------
// Window state

std::vector<window_state::Rect> GtkShell::Impl::monitor_rects() {
    std::vector<window_state::Rect> rects;
    GdkDisplay* display = gdk_display_get_default();
    for (int i = 0; display != nullptr && i < gdk_display_get_n_monitors(display); ++i) {
        Monitor m = monitor_of(gdk_display_get_monitor(display, i));
        rects.push_back({m.x, m.y, m.width, m.height});
    }
    return rects;
}

void GtkShell::Impl::apply_or_remember_state(Window& w, double scale) {
    GtkWindow* win = GTK_WINDOW(w.widget);
    std::optional<window_state::Entry> stored;
    {
        std::lock_guard lock(state_mutex);
        auto it = state.find(w.label);
        if (it != state.end() && !window_state::is_default(it->second)) {
            stored = it->second;
        }
    }
    if (stored) {
        if (auto pos = window_state::position_to_apply(*stored, monitor_rects())) {
            gtk_window_set_position(win, GTK_WIN_POS_NONE);
            gtk_window_move(win, static_cast<int>(pos->first / scale),
                            static_cast<int>(pos->second / scale));
        }
        gtk_window_set_default_size(win, static_cast<int>(stored->width / scale),
                                    static_cast<int>(stored->height / scale));
        gtk_window_resize(win, static_cast<int>(stored->width / scale),
                          static_cast<int>(stored->height / scale));
        // Maximised only once the window manager has placed it at its normal size and place:
        // a window mapped maximised is placed by some window managers (xfwm4) as if its
        // maximised frame, which has no borders, were its normal one, and un-maximising it
        // then puts it a border's width away from where it was.
        w.maximize_when_mapped = stored->maximized;
    } else {
        int width = 0;
        int height = 0;
        gtk_window_get_default_size(win, &width, &height);
        int x = 0;
        int y = 0;
        gtk_window_get_position(win, &x, &y);
        window_state::Entry entry;
        entry.width = static_cast<std::uint32_t>(std::max(0, width) * scale);
        entry.height = static_cast<std::uint32_t>(std::max(0, height) * scale);
        entry.x = static_cast<std::int32_t>(x * scale);
        entry.y = static_cast<std::int32_t>(y * scale);
        entry.maximized = gtk_window_is_maximized(win);
        std::lock_guard lock(state_mutex);
        auto it = state.find(w.label);
        if (it != state.end()) {
            // An all-default stored entry keeps its untracked members.
            entry.visible = it->second.visible;
            entry.decorated = it->second.decorated;
            entry.fullscreen = it->second.fullscreen;
        }
        state[w.label] = entry;
    }
    w.tracked = true;
}

void GtkShell::Impl::refresh_state(Window& w, bool on_exit) {
    // A hidden window (closed to the tray) keeps what it was last seen with.
    if (!window_shown(w.widget)) {
        return;
    }
    GtkWindow* win = GTK_WINDOW(w.widget);
    const double scale = window_scale(w.widget);
    int width = 0;
    int height = 0;
    gtk_window_get_size(win, &width, &height);
    const auto origin = frame_origin(w.widget);
    const bool maximized = w.maximized;

    std::lock_guard lock(state_mutex);
    window_state::Entry& entry = state[w.label];
    auto record_origin = [&] {
        if (origin && (entry.x != origin->first || entry.y != origin->second)) {
            window_state::record_move(entry, origin->first, origin->second);
        }
    };
    if (on_exit) {
        entry.maximized = maximized;
        if (!w.minimized && !maximized) {
            if (width > 0 && height > 0) {
                entry.width = static_cast<std::uint32_t>(width * scale);
                entry.height = static_cast<std::uint32_t>(height * scale);
            }
            record_origin();
        }
        return;
    }
    if (!w.minimized) {
        record_origin();
    }
    if (!w.minimized && !maximized && width > 0 && height > 0) {
        entry.width = static_cast<std::uint32_t>(width * scale);
        entry.height = static_cast<std::uint32_t>(height * scale);
    }
}

// A window that is hidden (closed to the tray) and shown again is placed anew: by the toolkit,
// which places it as the first time (centred) when it has a new size or place to ask for as it
// shows it, and otherwise by the window manager, which forgets a withdrawn window. A window once
// shown comes back where it was last seen; a maximised one is maximised again by the toolkit.
void GtkShell::Impl::place_when_shown_again(Window& w) {
    GtkWindow* win = GTK_WINDOW(w.widget);
    gtk_window_set_position(win, GTK_WIN_POS_NONE);
    if (w.maximized) {
        return;
    }
    std::pair<std::int32_t, std::int32_t> last;
    {
        std::lock_guard lock(state_mutex);
        const window_state::Entry& entry = state[w.label];
        last = {entry.x, entry.y};
    }
    const double scale = window_scale(w.widget);
    gtk_window_move(win, static_cast<int>(last.first / scale),
                    static_cast<int>(last.second / scale));
}

void GtkShell::Impl::save_state() {
    for (auto& [label, w] : windows) {
        if (w->tracked) {
            refresh_state(*w, true);
        }
    }
    std::lock_guard lock(state_mutex);
    if (state_folder) {
        (void)window_state::save(*state_folder, state);
    }
}

// ------------------------------------------------------------------------------------------
// Monitors

Result<std::vector<Monitor>> GtkShell::available_monitors(std::string_view) {
    std::vector<Monitor> out;
    run_on_main([&] {
        GdkDisplay* display = gdk_display_get_default();
        for (int i = 0; display != nullptr && i < gdk_display_get_n_monitors(display); ++i) {
            out.push_back(monitor_of(gdk_display_get_monitor(display, i)));
        }
    });
    return out;
}

Result<std::optional<Monitor>> GtkShell::primary_monitor(std::string_view) {
    std::optional<Monitor> out;
    run_on_main([&] {
        GdkDisplay* display = gdk_display_get_default();
        if (display == nullptr) {
            return;
        }
        if (GdkMonitor* m = gdk_display_get_primary_monitor(display)) {
            out = monitor_of(m);
        }
    });
    return out;
}

// ------------------------------------------------------------------------------------------
// Events

void GtkShell::Impl::deliver_to_pages(const std::string& event, const json& payload,
                                      const std::optional<std::string>& only_label) {
    for (auto& [label, w] : windows) {
        if (only_label && *only_label != label) {
            continue;
        }
        const std::set<std::int64_t>* handlers = w->listeners.handlers(event);
        if (handlers == nullptr) {
            continue;
        }
        const DocumentRef owner = w->listeners.owner();
        auto socket = std::find_if(w->sockets.begin(), w->sockets.end(),
                                   [&](const auto& held) { return held->id == owner.page; });
        if (socket == w->sockets.end()) {
            continue;
        }
        json message = {{"event", event},
                        {"ids", json(std::vector<std::int64_t>(handlers->begin(), handlers->end()))},
                        {"payload", payload}};
        (*socket)->socket.send(shell::bridge::encode_frame(shell::bridge::encode_answer(
            {shell::bridge::kEventFrame,
             shell::bridge::encode_event(
                 {owner.document, message.dump(-1, ' ', false, json::error_handler_t::replace)})})));
    }
}

Status GtkShell::emit(std::string_view event, const nlohmann::json& payload) {
    std::string name(event);
    run_on_main([&] {
        impl_->deliver_to_pages(name, payload, std::nullopt);
        auto it = impl_->native_listeners.find(name);
        if (it != impl_->native_listeners.end()) {
            const std::string text = payload.dump(-1, ' ', false, json::error_handler_t::replace);
            auto callbacks = it->second; // a listener may add listeners
            for (auto& cb : callbacks) {
                cb(text);
            }
        }
    });
    return {};
}

void GtkShell::listen(std::string event, std::function<void(const std::string&)> cb) {
    run_on_main([&] { impl_->native_listeners[event].push_back(std::move(cb)); });
}

// ------------------------------------------------------------------------------------------
// The command bridge

void GtkShell::Impl::on_page_socket_readable(const std::shared_ptr<PageSocket>& socket, bool open) {
    while (auto frame = socket->socket.reader().next()) {
        Window* w = find(socket->label);
        if (w == nullptr) {
            return; // a command closed the window
        }
        if (auto call = shell::bridge::decode_call(frame->payload)) {
            handle_call(*w, std::move(*call), frame->cut, socket);
        }
    }
    if (!open) {
        if (Window* w = find(socket->label)) {
            std::erase(w->sockets, socket);
        }
    }
}

void GtkShell::Impl::handle_call(Window& w, shell::bridge::PageCall page_call, bool cut,
                                 const std::shared_ptr<PageSocket>& socket) {
    namespace bridge = shell::bridge;
    // Every call is answered; an empty text tells the page's relay that there is no answer.
    auto answer = [socket = std::weak_ptr<PageSocket>(socket),
                   number = page_call.number](std::string_view text) {
        if (auto held = socket.lock()) {
            held->socket.send(
                bridge::encode_frame(bridge::encode_answer({number, std::string(text)})));
        }
    };
    bridge::Admission admitted = bridge::admit_call(page_call.call, cut, key);
    page_call.call = {}; // read; the arguments live on in the admission
    if (admitted.outcome == bridge::Admission::Outcome::Drop) {
        answer(""); // a wrong key is dropped without an answer
        return;
    }
    const std::int64_t id = admitted.id;
    if (admitted.outcome == bridge::Admission::Outcome::Refuse) {
        answer(bridge::failure_answer(id, admitted.error));
        return;
    }
    const DocumentRef from{socket->id, page_call.document};
    auto& call = admitted.call;
    const std::string name = std::move(admitted.command);

    CommandRequest request;
    request.name = name;
    request.window_label = w.label;
    if (call.contains("bytes") && call["bytes"].is_string()) {
        gsize size = 0;
        guchar* raw = g_base64_decode(call["bytes"].get_ref<const std::string&>().c_str(), &size);
        request.args = std::vector<std::uint8_t>(raw, raw + size);
        g_free(raw);
    } else if (call.contains("args") && !call["args"].is_null()) {
        // The arguments' text keeps the page's member order, which argument errors follow.
        request.args_text = call["args"].dump(-1, ' ', false, json::error_handler_t::replace);
        request.args = json(call["args"]);
    } else {
        request.args = json::object();
    }

    // The answer may come from any thread; it reaches the page on the main thread.
    auto sink = [answer, id](bool ok, std::string text) {
        std::string wrapped = ok ? bridge::success_answer(id, text) : bridge::failure_answer(id, text);
        if (g_impl != nullptr && g_impl->on_main()) {
            answer(wrapped);
        } else {
            post_to_main([answer, wrapped = std::move(wrapped)] { answer(wrapped); });
        }
    };
    request.responder = Responder(sink);

    // Which page is calling: the program's own origin is local, anything else is remote.
    config::PageContext page;
    page.local = page_call.origin == kAppOrigin;
    if (!page.local) {
        page.url = std::move(page_call.url);
    }
    if (!config::command_allowed(name, w.label, page)) {
        request.responder.reject(config::not_allowed_text(name));
        return;
    }
    if (name.rfind("plugin:", 0) == 0) {
        const json& args = std::holds_alternative<json>(request.args) ? std::get<json>(request.args)
                                                                      : json::object();
        if (!handle_plugin_command(w, from, name, args, request.responder)) {
            request.responder.reject(fmt::format("Command {} not found", name));
        }
        return;
    }
    Responder responder = request.responder;
    if (!command_handler || !command_handler(std::move(request))) {
        responder.reject(fmt::format("Command {} not found", name));
    }
}

bool GtkShell::Impl::handle_plugin_command(Window& w, DocumentRef from, const std::string& name,
                                           const json& args, const Responder& responder) {
    auto text_arg = [&](const char* key) -> std::optional<std::string> {
        if (args.is_object() && args.contains(key) && args[key].is_string()) {
            return args[key].get<std::string>();
        }
        return std::nullopt;
    };
    auto payload_arg = [&] {
        return args.is_object() && args.contains("payload") ? args["payload"] : json(nullptr);
    };
    auto bad_args = [&](const char* key) {
        responder.reject(fmt::format("invalid args `{}` for command `{}`", key, name));
    };
    // The window a window command is about: the one named by "label", else the caller's.
    auto target_window = [&]() -> Window* {
        auto label = text_arg("label");
        return label ? find(*label) : &w;
    };

    if (name == "plugin:event|listen") {
        auto event = text_arg("event");
        if (!event) {
            bad_args("event");
        } else if (!args.contains("handler") || !args["handler"].is_number_integer()) {
            bad_args("handler");
        } else {
            const auto handler = args["handler"].get<std::int64_t>();
            // A stale document's listen is answered but keeps nothing.
            (void)w.listeners.listen(from, *event, handler);
            responder.resolve(handler);
        }
        return true;
    }
    if (name == "plugin:event|unlisten") {
        auto event = text_arg("event");
        if (!event) {
            bad_args("event");
        } else if (!args.contains("eventId") || !args["eventId"].is_number_integer()) {
            bad_args("eventId");
        } else {
            w.listeners.unlisten(from, *event, args["eventId"].get<std::int64_t>());
            responder.resolve(nullptr);
        }
        return true;
    }
    if (name == "plugin:event|emit") {
        auto event = text_arg("event");
        if (!event) {
            bad_args("event");
            return true;
        }
        const json payload = payload_arg();
        deliver_to_pages(*event, payload, std::nullopt);
        auto it = native_listeners.find(*event);
        if (it != native_listeners.end()) {
            auto callbacks = it->second;
            for (auto& cb : callbacks) {
                cb(payload.dump(-1, ' ', false, json::error_handler_t::replace));
            }
        }
        responder.resolve(nullptr);
        return true;
    }
    if (name == "plugin:event|emit_to") {
        auto event = text_arg("event");
        std::optional<std::string> target;
        if (args.is_object() && args.contains("target")) {
            const json& t = args["target"];
            if (t.is_string()) {
                target = t.get<std::string>();
            } else if (t.is_object() && t.contains("label") && t["label"].is_string()) {
                target = t["label"].get<std::string>();
            }
        }
        if (!target) {
            bad_args("target");
        } else if (!event) {
            bad_args("event");
        } else {
            deliver_to_pages(*event, payload_arg(), target);
            responder.resolve(nullptr);
        }
        return true;
    }
    if (name == "plugin:app|name") {
        responder.resolve(std::string(config::kProductName));
        return true;
    }
    if (name == "plugin:app|version") {
        responder.resolve(std::string(config::kVersion));
        return true;
    }
    if (name == "plugin:app|identifier") {
        responder.resolve(std::string(config::app_identifier()));
        return true;
    }
    static const std::set<std::string, std::less<>> window_queries = {
        "plugin:window|is_visible",   "plugin:window|is_focused",    "plugin:window|is_maximized",
        "plugin:window|is_minimized", "plugin:window|is_fullscreen", "plugin:window|is_decorated",
        "plugin:window|title",        "plugin:window|scale_factor"};
    if (window_queries.count(name) != 0) {
        Window* target = target_window();
        if (target == nullptr) {
            responder.reject(fmt::format("window not found: {}", text_arg("label").value_or("")));
            return true;
        }
        GtkWindow* win = GTK_WINDOW(target->widget);
        if (name == "plugin:window|is_visible") {
            responder.resolve(static_cast<bool>(gtk_widget_get_visible(target->widget)));
        } else if (name == "plugin:window|is_focused") {
            responder.resolve(gtk_widget_get_visible(target->widget) &&
                              gtk_window_has_toplevel_focus(win));
        } else if (name == "plugin:window|is_maximized") {
            responder.resolve(static_cast<bool>(gtk_window_is_maximized(win)));
        } else if (name == "plugin:window|is_minimized") {
            responder.resolve(target->minimized);
        } else if (name == "plugin:window|is_fullscreen") {
            GdkWindow* gdk = gtk_widget_get_window(target->widget);
            responder.resolve(gdk != nullptr &&
                              (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0);
        } else if (name == "plugin:window|is_decorated") {
            responder.resolve(static_cast<bool>(gtk_window_get_decorated(win)));
        } else if (name == "plugin:window|title") {
            const char* title = gtk_window_get_title(win);
            responder.resolve(std::string(title != nullptr ? title : ""));
        } else {
            responder.resolve(window_scale(target->widget));
        }
        return true;
    }
    return false;
}

// ------------------------------------------------------------------------------------------
// Tray, badge, notifications

namespace {

void on_tray_item_activate(GtkMenuItem* item, gpointer data) {
    auto* tray = static_cast<Tray*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "vorlu-item-id"));
    if (tray->on_menu && id != nullptr) {
        tray->on_menu(id);
    }
}

// AppIndicator now and then fails to register with a watcher that is already on the bus when
// it starts (it logs "g_dbus_proxy_new: assertion 'G_IS_DBUS_CONNECTION (connection)' failed"
// and stays unregistered for good, whatever is set on it afterwards), which leaves the user
// without a tray icon. So the registration is checked some seconds after a watcher is seen,
// and while it is missing the indicator is made anew.
constexpr guint kTrayRegisterCheckSeconds = 3;
constexpr int kTrayRegisterAttempts = 5;

void on_tray_connection_changed(AppIndicator*, gboolean connected, gpointer data);

// Makes the indicator of `tray` with its menu, title and status (it registers by itself).
bool start_indicator(Tray& tray) {
    tray.indicator = app_indicator_new_with_path(tray.indicator_id.c_str(), tray.icon_name.c_str(),
                                                 APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                 tray.icon_folder.c_str());
    if (tray.indicator == nullptr) {
        return false;
    }
    tray.registered = false;
    g_signal_connect(tray.indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                     G_CALLBACK(on_tray_connection_changed), &tray);
    tray.menu = gtk_menu_new();
    for (const TrayMenuItem& item : tray.items) {
        GtkWidget* widget = nullptr;
        if (item.separator) {
            widget = gtk_separator_menu_item_new();
        } else {
            widget = gtk_menu_item_new_with_label(item.text.c_str());
            g_object_set_data_full(G_OBJECT(widget), "vorlu-item-id", g_strdup(item.id.c_str()),
                                   g_free);
            g_signal_connect(widget, "activate", G_CALLBACK(on_tray_item_activate), &tray);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(tray.menu), widget);
    }
    gtk_widget_show_all(tray.menu);
    app_indicator_set_menu(tray.indicator, GTK_MENU(tray.menu));
    // AppIndicator has no tooltip; its title is what status-notifier hosts show instead.
    app_indicator_set_title(tray.indicator, tray.title.c_str());
    app_indicator_set_status(tray.indicator, APP_INDICATOR_STATUS_ACTIVE);
    return true;
}

// Ends the indicator of `tray` and its menu. An indicator stuck in a failed registration
// keeps a reference to itself, so its D-Bus objects are dropped explicitly: a new one takes
// the same paths.
void stop_indicator(Tray& tray) {
    g_signal_handlers_disconnect_by_data(tray.indicator, &tray);
    GtkWidget* menu = tray.menu;
    g_object_ref(menu);
    g_object_run_dispose(G_OBJECT(tray.indicator));
    g_object_unref(tray.indicator);
    tray.indicator = nullptr;
    gtk_widget_destroy(menu);
    g_object_unref(menu);
    tray.menu = nullptr;
}

gboolean on_tray_register_check(gpointer data);

void schedule_tray_register_check(Tray& tray) {
    if (tray.check_source == 0) {
        tray.check_source =
            g_timeout_add_seconds(kTrayRegisterCheckSeconds, on_tray_register_check, &tray);
    }
}

void cancel_tray_register_check(Tray& tray) {
    if (tray.check_source != 0) {
        g_source_remove(tray.check_source);
        tray.check_source = 0;
    }
}

void on_tray_connection_changed(AppIndicator*, gboolean connected, gpointer data) {
    auto& tray = *static_cast<Tray*>(data);
    tray.registered = connected != FALSE;
    if (tray.registered) {
        cancel_tray_register_check(tray);
    } else if (tray.watcher_present) {
        schedule_tray_register_check(tray);
    }
}

gboolean on_tray_register_check(gpointer data) {
    auto& tray = *static_cast<Tray*>(data);
    tray.check_source = 0;
    if (tray.registered || !tray.watcher_present ||
        tray.register_attempts >= kTrayRegisterAttempts) {
        return G_SOURCE_REMOVE;
    }
    ++tray.register_attempts;
    log::warn(kShellTarget, fmt::format("tray icon `{}` is not registered with the status-notifier "
                                        "watcher; registering it again",
                                        tray.id));
    stop_indicator(tray);
    if (!start_indicator(tray)) {
        log::error(kShellTarget, fmt::format("tray icon `{}` cannot be created again", tray.id));
        return G_SOURCE_REMOVE;
    }
    schedule_tray_register_check(tray);
    return G_SOURCE_REMOVE;
}

void on_tray_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto& tray = *static_cast<Tray*>(data);
    tray.watcher_present = true;
    tray.register_attempts = 0;
    if (!tray.registered) {
        schedule_tray_register_check(tray);
    }
}

void on_tray_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto& tray = *static_cast<Tray*>(data);
    tray.watcher_present = false;
    tray.registered = false;
    cancel_tray_register_check(tray);
}

void watch_tray_registration(Tray& tray) {
    tray.watcher_watch = g_bus_watch_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher",
                                          G_BUS_NAME_WATCHER_FLAGS_NONE, on_tray_watcher_appeared,
                                          on_tray_watcher_vanished, &tray, nullptr);
}

void stop_watching_tray_registration(Tray& tray) {
    if (tray.watcher_watch != 0) {
        g_bus_unwatch_name(tray.watcher_watch);
        tray.watcher_watch = 0;
    }
    cancel_tray_register_check(tray);
    if (tray.indicator != nullptr) {
        g_signal_handlers_disconnect_by_data(tray.indicator, &tray);
    }
}

} // namespace

Status GtkShell::create_tray(TraySpec props) {
    Status result;
    run_on_main([&] {
        Impl& impl = *impl_;
        if (impl.trays.count(props.id) != 0) {
            result = make_error(fmt::format("a tray icon with id `{}` already exists", props.id));
            return;
        }
        // Decode the image first: a broken image fails here, as the decoder says.
        GError* error = nullptr;
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
        if (loader == nullptr ||
            !gdk_pixbuf_loader_write(loader,
                                     reinterpret_cast<const guchar*>(props.image_png.data()),
                                     props.image_png.size(), &error) ||
            !gdk_pixbuf_loader_close(loader, &error) ||
            gdk_pixbuf_loader_get_pixbuf(loader) == nullptr) {
            result =
                make_error(error != nullptr ? error->message : "the tray image is not a PNG image");
            if (error != nullptr) {
                g_error_free(error);
            }
            if (loader != nullptr) {
                g_object_unref(loader);
            }
            return;
        }
        GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);

        // The status-notifier host loads the icon by name from a folder of ours.
        std::filesystem::path folder = std::filesystem::path(g_get_user_runtime_dir()) /
                                       std::string(config::app_identifier()) / "tray";
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        std::string icon_name = props.icon_name.empty() ? "tray-" + props.id : props.icon_name;
        const std::string png_file = (folder / (icon_name + ".png")).string();
        bool saved = false;
        if (props.template_image && !props.symbolic_svg.empty()) {
            // A template is drawn in the menu bar's own colour: hosts that recolour symbolic
            // icons (a "-symbolic" name) draw it in their foreground colour; hosts that ask
            // for regular icons instead find the full-colour one under the plain name.
            const std::string svg_file = (folder / (icon_name + "-symbolic.svg")).string();
            const std::string& png = props.color_png.empty() ? props.image_png : props.color_png;
            saved = g_file_set_contents(svg_file.c_str(), props.symbolic_svg.data(),
                                        static_cast<gssize>(props.symbolic_svg.size()), &error) &&
                    g_file_set_contents(png_file.c_str(), png.data(),
                                        static_cast<gssize>(png.size()), &error);
            icon_name += "-symbolic";
        } else {
            saved = gdk_pixbuf_save(pixbuf, png_file.c_str(), "png", &error, nullptr);
        }
        g_object_unref(loader);
        if (!saved) {
            result = make_error(error->message);
            g_error_free(error);
            return;
        }

        auto tray = std::make_unique<Tray>();
        tray->id = props.id;
        tray->on_menu = std::move(props.on_menu);
        tray->items = std::move(props.menu);
        tray->title = std::move(props.tooltip);
        tray->indicator_id = std::string(config::app_identifier()) + "-" + props.id;
        tray->icon_name = icon_name;
        tray->icon_folder = folder.string();
        // AppIndicator connects to the session bus and watches for the status-notifier
        // watcher at once; when the watcher's name is seen before its own bus connection is
        // ready it never registers (g_dbus_proxy_new on a null connection). Opening the shared
        // connection first makes that rare; the registration check catches the rest.
        if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
            g_object_unref(bus);
        }
        if (!start_indicator(*tray)) {
            result = make_error("the tray icon cannot be created");
            return;
        }
        watch_tray_registration(*tray);
        impl.trays.emplace(props.id, std::move(tray));
    });
    return result;
}

bool GtkShell::has_tray(std::string_view id) {
    bool found = false;
    run_on_main([&] { found = impl_->trays.find(id) != impl_->trays.end(); });
    return found;
}

Status GtkShell::set_tray_tooltip(std::string_view id, const std::string& text) {
    Status result;
    run_on_main([&] {
        auto it = impl_->trays.find(id);
        if (it == impl_->trays.end()) {
            result = make_error(fmt::format("tray icon not found: {}", id));
            return;
        }
        it->second->title = text;
        if (it->second->indicator != nullptr) {
            app_indicator_set_title(it->second->indicator, text.c_str());
        }
    });
    return result;
}

Status GtkShell::set_badge(std::optional<std::int64_t> count) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        Error e = make_error(error->message);
        g_error_free(error);
        return e;
    }
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
    g_variant_builder_add(&props, "{sv}", "count-visible",
                          g_variant_new_boolean(count.has_value()));
    const std::string app_uri = fmt::format("application://{}.desktop", config::kExecutableName);
    gboolean sent = g_dbus_connection_emit_signal(
        bus, nullptr, "/", "com.canonical.Unity.LauncherEntry", "Update",
        g_variant_new("(sa{sv})", app_uri.c_str(), &props), &error);
    Status result;
    if (!sent) {
        result = make_error(error->message);
        g_error_free(error);
    } else {
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    g_object_unref(bus);
    return result;
}

Status GtkShell::show_notification(const std::string& title, const std::string& body) {
    Status result;
    run_on_main([&] {
        if (!impl_->notify_ready) {
            impl_->notify_ready = notify_init(std::string(config::kProductName).c_str());
        }
        // A server that takes markup in bodies would read "<12>" as a tag and "&" as the start
        // of an entity: escaped, the body shows exactly as written. Asked on every notification,
        // as the server may have been replaced since the last one.
        bool body_markup = false;
        GList* caps = notify_get_server_caps();
        for (GList* cap = caps; cap != nullptr; cap = cap->next) {
            body_markup =
                body_markup || g_strcmp0(static_cast<const char*>(cap->data), "body-markup") == 0;
        }
        g_list_free_full(caps, g_free);
        gchar* escaped = body_markup ? g_markup_escape_text(body.c_str(), -1) : nullptr;
        NotifyNotification* n = notify_notification_new(
            title.c_str(), escaped != nullptr ? escaped : body.c_str(), nullptr);
        g_free(escaped);
        GError* error = nullptr;
        if (!notify_notification_show(n, &error)) {
            result = make_error(error != nullptr ? error->message : "notification failed");
            if (error != nullptr) {
                g_error_free(error);
            }
        }
        g_object_unref(n);
    });
    return result;
}

} // namespace vorlu::shell::gtk
