// The windows: making them, what is done to them and asked of them, and the monitors. Their
// events are in window_events.cpp; what is remembered of them between runs in window_state.cpp.
#include <algorithm>
#include <mutex>

#include <fmt/format.h>
#include <gtk/gtk.h>

#include "shell/bridge_page.h"
#include "shell/gtk/gtk_shell_impl.h"
#include "shell/gtk/window_frame.h"
#include "support/window_state.h"

namespace vorlu::shell::gtk {
namespace {

// Converts a GDK monitor to the shell's Monitor in physical pixels. GDK gives its geometry in
// logical units, so each field is multiplied by the monitor's integer scale: a monitor at logical
// (1920, 0) sized 1280x720 with scale 2 gives x 3840, y 0, width 2560, height 1440. A scale of
// zero or less is taken as 1, so the rectangle never collapses to nothing.
Monitor monitor_of(GdkMonitor* m) {
    Monitor out;
    // The name stays empty when GDK knows no model for the monitor.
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

// The page's settings and the scripts every document of the window's page starts with: the
// bridge's page script, then the window's own.
void make_view(const GtkShell::Impl& impl, const WindowSpec& props, Window& w) {
    // The content manager and its scripts exist before the view is made, so the very first load
    // already carries them. The bridge's script goes into every frame, the window's own only into
    // the top frame.
    w.content = webkit_user_content_manager_new();
    webkit_user_content_manager_add_script(
        w.content,
        webkit_user_script_new(impl.page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    if (!props.init_script.empty()) {
        webkit_user_content_manager_add_script(
            w.content,
            webkit_user_script_new(props.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    }
    // Every window's view is built on the same impl.web_context.
    w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.web_context,
                                          "user-content-manager", w.content, nullptr));
    // From here on w.content is only borrowed and lives as long as the view does.
    g_object_unref(w.content); // the view keeps it
    WebKitSettings* settings = webkit_web_view_get_settings(w.view);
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
    // The Window's address is the signal's user data, so the Window must not move while the view
    // lives; it sits on the heap, and only its unique_ptr is moved into the window map.
    g_signal_connect(w.view, "user-message-received", G_CALLBACK(on_user_message), &w);
}

// The top-level window around the view, with what the window manager is asked for.
void make_toplevel(const WindowSpec& props, Window& w) {
    // The view must already exist, since it is put into this window at the end.
    w.widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(w.widget);
    gtk_window_set_title(win, props.title.c_str());
    // Logical units, as given; apply_or_remember_state may later replace this size with a
    // remembered one divided by the scale.
    gtk_window_set_default_size(win, static_cast<int>(props.width), static_cast<int>(props.height));
    if (props.min_size) {
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(props.min_size->first);
        hints.min_height = static_cast<int>(props.min_size->second);
        // Only a minimum size is hinted; the window can still grow without limit.
        gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (props.center) {
        gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    }
    // An explicit position is asked for after centring. apply_or_remember_state resets the
    // position policy to none before it moves the window to a remembered place.
    if (props.position) {
        gtk_window_move(win, static_cast<int>(props.position->first),
                        static_cast<int>(props.position->second));
    }
    gtk_window_set_decorated(win, props.decorations);
    gtk_window_set_focus_on_map(win, props.focus);
    // Not taking the focus on map is not enough: some window managers (openbox) focus a new
    // full-screen window anyway unless it accepts no focus at all.
    gtk_window_set_accept_focus(win, props.focus);
    // The view is shown now; the toplevel stays hidden until create_window shows it, and only when
    // the spec asks for it to be visible.
    gtk_container_add(GTK_CONTAINER(w.widget), GTK_WIDGET(w.view));
    gtk_widget_show(GTK_WIDGET(w.view));
}

// Puts the window among the shell's, under its label.
Window& register_window(GtkShell::Impl& impl, std::unique_ptr<Window> w) {
    // The reference is taken before ownership moves into the map; the Window itself stays where it
    // is on the heap.
    Window& ref = *w;
    impl.windows.emplace(ref.label, std::move(w));
    // The labels are also kept in a separate set guarded by labels_mutex, so has_window can answer
    // from any thread without going through the main thread.
    std::lock_guard lock(impl.labels_mutex);
    impl.labels.insert(ref.label);
    return ref;
}

} // namespace

// Builds, registers, loads and optionally shows a window, all on the main thread; the Status stays
// empty on success.
Status GtkShell::create_window(const WindowSpec& props) {
    Status result;
    run_on_main([&] {
        Impl& impl = *impl_;
        // A duplicate label is refused before anything is built, so a failed call leaves no
        // widgets behind.
        if (impl.find(props.label)) {
            result =
                make_error(fmt::format("a window with label `{}` already exists", props.label));
            return;
        }
        auto made = std::make_unique<Window>();
        made->label = props.label;
        // The view comes before the toplevel, which adds it; signals are connected before the
        // window is registered.
        make_view(impl, props, *made);
        make_toplevel(props, *made);
        add_quit_key(GTK_WINDOW(made->widget));
        connect_window_signals(*made);
        Window& w = register_window(impl, std::move(made));
        // Only labels that WindowRecords remembers have a remembered state applied, or their
        // starting state recorded, and this happens before the load and the show, so the window
        // first appears at its remembered size and place.
        if (WindowRecords::remembers(w.label)) {
            impl.apply_or_remember_state(w, window_scale(w.widget));
        }

        // App pages are loaded through the bridge's URL for props.url; any other URL is loaded as
        // given.
        const std::string uri = props.app_page ? bridge::app_page_url(props.url) : props.url;
        webkit_web_view_load_uri(w.view, uri.c_str());

        // The page loads even when the window starts hidden.
        if (props.visible) {
            gtk_widget_show(w.widget);
            if (props.focus) {
                gtk_window_present(GTK_WINDOW(w.widget));
            }
        }
    });
    return result;
}

// Answers from the label set under its mutex rather than on the main thread.
bool GtkShell::has_window(std::string_view label) {
    std::lock_guard lock(impl_->labels_mutex);
    return impl_->labels.find(label) != impl_->labels.end();
}

namespace {

// Runs `op` on the window `label` on the main thread; an error when there is no such window.
template <class Op>
Status with_window(GtkShell& shell, GtkShell::Impl& impl, std::string_view label, Op op) {
    // The Status reports only a missing window; what op does is not checked.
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
        // The raise happens only once the widget has a GdkWindow.
        if (GdkWindow* gdk = gtk_widget_get_window(w.widget)) {
            gdk_window_raise(gdk);
        }
    });
}

Status GtkShell::hide_window(std::string_view label) {
    // A hidden window comes back through place_when_shown_again, which decides where it is put.
    return with_window(*this, *impl_, label, [](Window& w) { gtk_widget_hide(w.widget); });
}

Status GtkShell::unminimize_window(std::string_view label) {
    return with_window(*this, *impl_, label,
                       [](Window& w) { gtk_window_deiconify(GTK_WINDOW(w.widget)); });
}

Status GtkShell::focus_window(std::string_view label) {
    return with_window(*this, *impl_, label, [](Window& w) {
        // GDK_CURRENT_TIME stands in for the timestamp of a user event.
        gtk_window_present_with_time(GTK_WINDOW(w.widget), GDK_CURRENT_TIME);
    });
}

Status GtkShell::close_window(std::string_view label) {
    // Asks to close the window as its close button would, so the window's delete handling still
    // runs.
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
        // Coordinates go to GTK as logical units, truncated toward zero: 10.7 becomes 10.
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
    // value is default-built and is returned only when the window exists; otherwise the not-found
    // error is returned.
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
    // Read from the Window's own flag rather than asked of GDK.
    return window_fact<bool>(*this, *impl_, label, [](Window& w) { return w.minimized; });
}

Result<bool> GtkShell::is_fullscreen(std::string_view label) {
    return window_fact<bool>(*this, *impl_, label, [](Window& w) {
        GdkWindow* gdk = gtk_widget_get_window(w.widget);
        // A window without a GdkWindow yet is reported as not full screen.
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
        // A window with no title gives an empty string.
        return std::string(text != nullptr ? text : "");
    });
}

Result<double> GtkShell::scale_factor(std::string_view label) {
    return window_fact<double>(*this, *impl_, label,
                               [](Window& w) { return window_scale(w.widget); });
}

Status GtkShell::set_window_event_handler(std::string_view label, WindowEventHandler handler) {
    // The handler is moved into the Window on the main thread and replaces any earlier one.
    return with_window(*this, *impl_, label, [&](Window& w) { w.handler = std::move(handler); });
}

// ------------------------------------------------------------------------------------------
// Monitors

std::vector<window_state::Rect> GtkShell::Impl::monitor_rects() {
    // These rectangles are in physical pixels, the same conversion as available_monitors, and are
    // what records.placement checks a remembered place against.
    std::vector<window_state::Rect> rects;
    GdkDisplay* display = gdk_display_get_default();
    // With no default display the list is empty.
    for (int i = 0; display != nullptr && i < gdk_display_get_n_monitors(display); ++i) {
        Monitor m = monitor_of(gdk_display_get_monitor(display, i));
        rects.push_back({m.x, m.y, m.width, m.height});
    }
    return rects;
}

// The label is not used: the monitors are those of the default display.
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
        // Empty when there is no display or GDK names no primary monitor.
        if (GdkMonitor* m = gdk_display_get_primary_monitor(display)) {
            out = monitor_of(m);
        }
    });
    return out;
}

} // namespace vorlu::shell::gtk
