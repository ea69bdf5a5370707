// The windows: making them, what is done to them and asked of them, their events, and the
// monitors. What is remembered of them between runs is in window_state.cpp.
#include <algorithm>
#include <mutex>

#include <fmt/format.h>
#include <gtk/gtk.h>

#include "shell/gtk/gtk_shell_impl.h"
#include "shell/gtk/window_frame.h"
#include "support/window_state.h"

namespace vorlu::shell::gtk {
namespace {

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

} // namespace

// ------------------------------------------------------------------------------------------
// Windows

namespace {

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data);
gboolean on_quit_key(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer);
gboolean on_focus_event(GtkWidget*, GdkEventFocus* event, gpointer data);
gboolean on_window_state_event(GtkWidget*, GdkEventWindowState* event, gpointer data);
gboolean on_configure_event(GtkWidget*, GdkEventConfigure*, gpointer data);
gboolean on_property_notify_event(GtkWidget*, GdkEventProperty* event, gpointer data);
gboolean on_map_event(GtkWidget* widget, GdkEvent*, gpointer data);
void on_unmap(GtkWidget*, gpointer data);
void on_destroy(GtkWidget*, gpointer data);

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
        // A page brought back from the back/forward cache keeps its scripts but not its place
        // with the bridge, which knows each document from its load: it is loaded anew instead.
        webkit_settings_set_enable_page_cache(settings, FALSE);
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
        // The application menu's Quit has no menu bar here: its key, Ctrl+Q, in every window.
        // A window's accelerators are matched before the page is given the key, so no page can
        // keep it from quitting; and by the key's place on a Latin layout when another one (the
        // Persian) is in front.
        GtkAccelGroup* keys = gtk_accel_group_new();
        gtk_accel_group_connect(keys, GDK_KEY_q, GDK_CONTROL_MASK, GtkAccelFlags{},
                                g_cclosure_new(G_CALLBACK(on_quit_key), nullptr, nullptr));
        gtk_window_add_accel_group(win, keys);
        g_object_unref(keys); // the window keeps it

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

namespace {

// A fact of the window `label`, read on the main thread.
template <typename T, typename Read>
Result<T> window_fact(GtkShell& shell, GtkShell::Impl& impl, std::string_view label, Read read) {
    T value{};
    Status s = with_window(shell, impl, label, [&](Window& w) { value = read(w); });
    if (!s) {
        return make_error(s.error());
    }
    return value;
}

} // namespace

Result<bool> GtkShell::is_maximized(std::string_view label) {
    return window_fact<bool>(*this, *impl_, label, [](Window& w) -> bool {
        return gtk_window_is_maximized(GTK_WINDOW(w.widget));
    });
}

Result<bool> GtkShell::is_minimized(std::string_view label) {
    return window_fact<bool>(*this, *impl_, label, [](Window& w) { return w.minimized; });
}

Result<bool> GtkShell::is_fullscreen(std::string_view label) {
    return window_fact<bool>(*this, *impl_, label, [](Window& w) {
        GdkWindow* gdk = gtk_widget_get_window(w.widget);
        return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    });
}

Result<bool> GtkShell::is_decorated(std::string_view label) {
    return window_fact<bool>(*this, *impl_, label, [](Window& w) -> bool {
        return gtk_window_get_decorated(GTK_WINDOW(w.widget));
    });
}

Result<std::string> GtkShell::window_title(std::string_view label) {
    return window_fact<std::string>(*this, *impl_, label, [](Window& w) {
        const char* text = gtk_window_get_title(GTK_WINDOW(w.widget));
        return std::string(text != nullptr ? text : "");
    });
}

Result<double> GtkShell::scale_factor(std::string_view label) {
    return window_fact<double>(*this, *impl_, label,
                               [](Window& w) { return window_scale(w.widget); });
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
        g_impl->record_state_as_at_exit(*w);
    }
    WindowEvent event;
    event.kind = WindowEventKind::CloseRequested;
    send_window_event(*w, event);
    return event.prevent_close ? TRUE : FALSE;
}

// The Quit ends the event loop at once, never vetoed; the final exit writes the window state and
// closes the windows and the tray icon, as after the tray's "quit".
gboolean on_quit_key(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer) {
    if (g_impl != nullptr && g_impl->loop_running) {
        g_impl->exit_code = 0;
        gtk_main_quit();
    }
    return TRUE;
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
//
// Some window managers also finish a change after the window has heard the last of it (a busy
// xfwm4 was seen to put a maximised frame in place only after that), and openbox slides the frame
// through places that are not the window's while it animates: so the state is looked at once more
// a moment later, and again while the frame is still on its way.
constexpr guint kStateRecheckMs = 250;
constexpr int kMostFrameRechecks = 12;

void recheck_state_soon(Window& w) {
    if (w.state_recheck != 0) {
        return;
    }
    w.state_recheck = g_timeout_add(
        kStateRecheckMs,
        [](gpointer data) -> gboolean {
            auto* w = static_cast<Window*>(data);
            w->state_recheck = 0;
            if (g_impl != nullptr && !g_impl->refresh_state(*w, false) &&
                ++w->frame_rechecks < kMostFrameRechecks) {
                recheck_state_soon(*w);
            }
            return G_SOURCE_REMOVE;
        },
        &w);
}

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
                w->frame_rechecks = 0;
                recheck_state_soon(*w);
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
        g_impl->bridge->window_closed(w->label);
        // `owned` goes here; the widget is being destroyed by GTK.
    }
}

} // namespace

// ------------------------------------------------------------------------------------------
// Monitors

std::vector<window_state::Rect> GtkShell::Impl::monitor_rects() {
    std::vector<window_state::Rect> rects;
    GdkDisplay* display = gdk_display_get_default();
    for (int i = 0; display != nullptr && i < gdk_display_get_n_monitors(display); ++i) {
        Monitor m = monitor_of(gdk_display_get_monitor(display, i));
        rects.push_back({m.x, m.y, m.width, m.height});
    }
    return rects;
}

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

} // namespace vorlu::shell::gtk
