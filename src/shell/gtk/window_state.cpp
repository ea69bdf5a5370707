// The windows as the window-state component sees them: what the window manager shows of them is
// gathered here and handed to WindowRecords, which decides what is remembered; what it gives back
// is applied when a window is made or shown again. Written at exit.
#include <gtk/gtk.h>

#include "shell/gtk/gtk_shell_impl.h"
#include "shell/gtk/window_frame.h"
#include "support/window_state.h"

namespace vorlu::shell::gtk {

void GtkShell::Impl::apply_or_remember_state(Window& w, double scale) {
    GtkWindow* win = GTK_WINDOW(w.widget);
    if (auto placement = records.placement(w.label, monitor_rects())) {
        if (placement->position) {
            gtk_window_set_position(win, GTK_WIN_POS_NONE);
            gtk_window_move(win, static_cast<int>(placement->position->first / scale),
                            static_cast<int>(placement->position->second / scale));
        }
        gtk_window_set_default_size(win, static_cast<int>(placement->width / scale),
                                    static_cast<int>(placement->height / scale));
        gtk_window_resize(win, static_cast<int>(placement->width / scale),
                          static_cast<int>(placement->height / scale));
        // Maximised only once the window manager has placed it at its normal size and place:
        // a window mapped maximised is placed by some window managers (xfwm4) as if its
        // maximised frame, which has no borders, were its normal one, and un-maximising it
        // then puts it a border's width away from where it was.
        w.maximize_when_mapped = placement->maximized;
    } else {
        int width = 0;
        int height = 0;
        gtk_window_get_default_size(win, &width, &height);
        int x = 0;
        int y = 0;
        gtk_window_get_position(win, &x, &y);
        records.record_start(w.label, width, height, {x, y}, scale, gtk_window_is_maximized(win));
    }
    w.tracked = true;
}

WindowFacts GtkShell::Impl::window_facts(const Window& w) {
    WindowFacts facts;
    facts.shown = window_shown(w.widget);
    if (!facts.shown) {
        return facts;
    }
    facts.minimized = w.minimized;
    facts.maximized = w.maximized;
    gtk_window_get_size(GTK_WINDOW(w.widget), &facts.width, &facts.height);
    facts.scale = window_scale(w.widget);
    facts.origin = frame_origin(w.widget);
    return facts;
}

bool GtkShell::Impl::refresh_state(Window& w, bool on_exit) {
    return records.record(w.label, window_facts(w), on_exit);
}

void GtkShell::Impl::record_state_as_at_exit(Window& w) {
    if (w.state_refresh != 0 || w.state_recheck != 0) {
        // A move the window manager made before the close request (its frame put in the
        // maximised place, say) is recorded before the request, as it came first.
        if (w.state_refresh != 0) {
            g_source_remove(w.state_refresh);
            w.state_refresh = 0;
        }
        if (w.state_recheck != 0) {
            g_source_remove(w.state_recheck);
            w.state_recheck = 0;
        }
        refresh_state(w, false);
    }
    refresh_state(w, true);
}

// A window that is hidden (closed to the tray) and shown again is placed anew: by the toolkit,
// which places it as the first time (centred) when it has a new size or place to ask for as it
// shows it, and otherwise by the window manager, which forgets a withdrawn window. A window once
// shown comes back where it was last seen; a maximised one is maximised again by the toolkit.
void GtkShell::Impl::place_when_shown_again(Window& w) {
    GtkWindow* win = GTK_WINDOW(w.widget);
    gtk_window_set_position(win, GTK_WIN_POS_NONE);
    if (auto last = records.place_when_shown_again(w.label, w.maximized)) {
        const double scale = window_scale(w.widget);
        gtk_window_move(win, static_cast<int>(last->first / scale),
                        static_cast<int>(last->second / scale));
    }
}

void GtkShell::Impl::save_state() {
    for (auto& [label, w] : windows) {
        if (w->tracked) {
            record_state_as_at_exit(*w);
        }
    }
    (void)records.save();
}

} // namespace vorlu::shell::gtk
