#include "shell/gtk/window_frame.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace vorlu::shell::gtk {

bool window_shown(GtkWidget* window) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    return gdk != nullptr && gtk_widget_get_mapped(window) &&
           (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_WITHDRAWN) == 0;
}

std::optional<std::pair<std::int32_t, std::int32_t>> frame_origin(GtkWidget* window) {
    if (!window_shown(window)) {
        return std::nullopt;
    }
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (!GDK_IS_X11_WINDOW(gdk)) {
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        const int scale = gdk_window_get_scale_factor(gdk);
        return std::make_pair(static_cast<std::int32_t>(frame.x * scale),
                              static_cast<std::int32_t>(frame.y * scale));
    }
    // The frame is the window manager's window that holds ours: the child of the root that ours
    // lies in (ours itself when nothing frames it). Its place is read from the X server, not
    // worked out from the frame's sizes that the window manager announces separately
    // (_NET_FRAME_EXTENTS): a window manager changes the frame and announces its new sizes in two
    // steps, and content read between them against the old sizes is a place where the frame
    // never was.
    GdkDisplay* display = gdk_window_get_display(gdk);
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    ::Window frame = GDK_WINDOW_XID(gdk);
    std::optional<std::pair<std::int32_t, std::int32_t>> origin;
    gdk_x11_display_error_trap_push(display); // the frame may go away meanwhile
    for (int depth = 0; depth < 16; ++depth) {
        ::Window root = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(xdisplay, frame, &root, &parent, &children, &count) == 0) {
            break;
        }
        if (children != nullptr) {
            XFree(children);
        }
        if (parent == root || parent == 0) {
            ::Window geometry_root = 0;
            int x = 0;
            int y = 0;
            unsigned width = 0;
            unsigned height = 0;
            unsigned border = 0;
            unsigned bit_depth = 0;
            // For a child of the root, (x, y) is its outer corner, border included.
            if (XGetGeometry(xdisplay, frame, &geometry_root, &x, &y, &width, &height, &border,
                             &bit_depth) != 0) {
                origin = std::make_pair(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
            }
            break;
        }
        frame = parent;
    }
    gdk_x11_display_error_trap_pop_ignored(display);
    return origin;
}

} // namespace vorlu::shell::gtk
