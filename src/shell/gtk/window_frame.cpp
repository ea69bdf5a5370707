#include "shell/gtk/window_frame.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <array>

namespace vorlu::shell::gtk {

namespace {

// A window's place in its parent and its size; for a child of the root, (x, y) is its outer
// corner, border included.
struct Geometry {
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
};

std::optional<Geometry> geometry_of(Display* xdisplay, ::Window window) {
    ::Window root = 0;
    Geometry g;
    unsigned bit_depth = 0;
    if (XGetGeometry(xdisplay, window, &root, &g.x, &g.y, &g.width, &g.height, &g.border,
                     &bit_depth) == 0) {
        return std::nullopt;
    }
    return g;
}

// The frame's borders around the window (left, right, top, bottom) as the window manager
// announces them; none when it announces none.
std::optional<std::array<long, 4>> announced_extents(GdkDisplay* display, ::Window window) {
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    const Atom name = gdk_x11_get_xatom_by_name_for_display(display, "_NET_FRAME_EXTENTS");
    if (XGetWindowProperty(xdisplay, window, name, 0, 4, False, XA_CARDINAL, &type, &format, &count,
                           &remaining, &data) != Success) {
        return std::nullopt;
    }
    std::optional<std::array<long, 4>> extents;
    if (type == XA_CARDINAL && format == 32 && count == 4 && data != nullptr) {
        const auto* values = reinterpret_cast<const long*>(data); // format 32 comes as longs
        extents = std::array<long, 4>{values[0], values[1], values[2], values[3]};
    }
    if (data != nullptr) {
        XFree(data);
    }
    return extents;
}

// Whether a frame of this outer size holds the whole window with the borders the window manager
// announces. A frame that does not is on its way somewhere: openbox, (de)iconifying a window,
// moves the frame step by step between the window's place and a small box far off (down to its
// title bar), and a window that grew is held for a moment by the frame of its old size.
bool holds_window(GdkDisplay* display, ::Window own, const Geometry& frame) {
    const auto window = geometry_of(GDK_DISPLAY_XDISPLAY(display), own);
    if (!window) {
        return false;
    }
    const auto extents = announced_extents(display, own).value_or(std::array<long, 4>{});
    const long frame_width = static_cast<long>(frame.width) + 2L * frame.border;
    const long frame_height = static_cast<long>(frame.height) + 2L * frame.border;
    return frame_width >= static_cast<long>(window->width) + extents[0] + extents[1] &&
           frame_height >= static_cast<long>(window->height) + extents[2] + extents[3];
}

} // namespace

double window_scale(GtkWidget* window) {
    const int scale = gtk_widget_get_scale_factor(window);
    return scale > 0 ? scale : 1;
}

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
    const ::Window own = GDK_WINDOW_XID(gdk);
    ::Window frame = own;
    std::optional<std::pair<std::int32_t, std::int32_t>> origin;
    gdk_x11_display_error_trap_push(display); // the frame may go away meanwhile
    // The toolkit counts a window as shown from the moment it asks for that; until the window
    // manager has framed and mapped it, it lies wherever the window manager left it when it was
    // last hidden.
    XWindowAttributes attributes{};
    const bool viewable =
        XGetWindowAttributes(xdisplay, own, &attributes) != 0 && attributes.map_state == IsViewable;
    for (int depth = 0; viewable && depth < 16; ++depth) {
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
            const auto geometry = geometry_of(xdisplay, frame);
            if (geometry && (frame == own || holds_window(display, own, *geometry))) {
                origin = std::make_pair(static_cast<std::int32_t>(geometry->x),
                                        static_cast<std::int32_t>(geometry->y));
            }
            break;
        }
        frame = parent;
    }
    gdk_x11_display_error_trap_pop_ignored(display);
    return origin;
}

} // namespace vorlu::shell::gtk
