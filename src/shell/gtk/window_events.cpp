// The windows' events: what the window manager and the user do to a window, handed to the
// window's event handler and to the window-state component.
#include <mutex>

#include <gtk/gtk.h>

#include "shell/gtk/gtk_shell_impl.h"

namespace vorlu::shell::gtk {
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
        g_impl->records.record_maximized(w->label, w->maximized);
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

void add_quit_key(GtkWindow* window) {
    // The application menu's Quit has no menu bar here: its key, Ctrl+Q, in every window.
    // A window's accelerators are matched before the page is given the key, so no page can
    // keep it from quitting; and by the key's place on a Latin layout when another one (the
    // Persian) is in front.
    GtkAccelGroup* keys = gtk_accel_group_new();
    gtk_accel_group_connect(keys, GDK_KEY_q, GDK_CONTROL_MASK, GtkAccelFlags{},
                            g_cclosure_new(G_CALLBACK(on_quit_key), nullptr, nullptr));
    gtk_window_add_accel_group(window, keys);
    g_object_unref(keys); // the window keeps it
}

void connect_window_signals(Window& w) {
    g_signal_connect(w.widget, "delete-event", G_CALLBACK(on_delete_event), &w);
    g_signal_connect(w.widget, "focus-in-event", G_CALLBACK(on_focus_event), &w);
    g_signal_connect(w.widget, "focus-out-event", G_CALLBACK(on_focus_event), &w);
    g_signal_connect(w.widget, "window-state-event", G_CALLBACK(on_window_state_event), &w);
    g_signal_connect(w.widget, "configure-event", G_CALLBACK(on_configure_event), &w);
    g_signal_connect(w.widget, "property-notify-event", G_CALLBACK(on_property_notify_event), &w);
    g_signal_connect(w.widget, "map-event", G_CALLBACK(on_map_event), &w);
    // After the toolkit's own unmap, which forgets where the window was.
    g_signal_connect(w.widget, "unmap", G_CALLBACK(on_unmap), &w);
    g_signal_connect(w.widget, "destroy", G_CALLBACK(on_destroy), &w);
}

} // namespace vorlu::shell::gtk
