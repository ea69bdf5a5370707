// Where a window lies as the window manager frames it. Apart from the shell because the X11
// headers it needs define names (Status, None, Bool) that the shell's own code uses.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include <gtk/gtk.h>

namespace vorlu::shell::gtk {

// The window's scale factor: physical pixels per logical unit.
double window_scale(GtkWidget* window);

// Whether the window is on the screen. A hidden (withdrawn) window has no position and no states
// of its own: the toolkit answers with what it would ask for when the window is shown again.
bool window_shown(GtkWidget* window);

// The top-left corner of the window's outer frame in physical pixels, desktop coordinates; none
// while the window is not shown or not yet mapped by the window manager, and while the frame does
// not hold the whole window (the window manager is moving it through an animation or has not yet
// fitted it to a new size).
std::optional<std::pair<std::int32_t, std::int32_t>> frame_origin(GtkWidget* window);

} // namespace vorlu::shell::gtk
