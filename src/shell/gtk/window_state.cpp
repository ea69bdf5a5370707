// What the window-state component remembers of the windows between runs, as the window manager
// shows them: applied when a window is made, refreshed as it changes, written at exit.
#include <mutex>

#include <gtk/gtk.h>

#include "shell/gtk/gtk_shell_impl.h"
#include "shell/gtk/window_frame.h"
#include "support/window_state.h"

namespace vorlu::shell::gtk {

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

bool GtkShell::Impl::refresh_state(Window& w, bool on_exit) {
    // A hidden window (closed to the tray) keeps what it was last seen with.
    if (!window_shown(w.widget)) {
        return true;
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
        return origin.has_value();
    }
    if (!w.minimized) {
        record_origin();
    }
    if (!w.minimized && !maximized && width > 0 && height > 0) {
        entry.width = static_cast<std::uint32_t>(width * scale);
        entry.height = static_cast<std::uint32_t>(height * scale);
    }
    return w.minimized || origin.has_value();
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
            record_state_as_at_exit(*w);
        }
    }
    std::lock_guard lock(state_mutex);
    if (state_folder) {
        (void)window_state::save(*state_folder, state);
    }
}

} // namespace vorlu::shell::gtk
