#include "shell/gtk/gl_compat.h"

#include <cstdlib>

namespace vorlu::shell::gtk {
namespace {

// GDK reads it once, when it opens the display.
constexpr const char* kGdkGl = "GDK_GL";
// libglvnd reads it once, when EGL is first used: the vendor libraries to load, here none.
constexpr const char* kEglVendors = "__EGL_VENDOR_LIBRARY_FILENAMES";

bool g_kept_out = false;

bool is_set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

} // namespace

void keep_gl_out_of_this_process() {
    // Only proven where GDK draws on an X server; a Wayland session keeps the usual path.
    if (is_set("WAYLAND_DISPLAY") || is_set(kGdkGl) || std::getenv(kEglVendors) != nullptr) {
        return;
    }
    ::setenv(kGdkGl, "disable", 1);
    ::setenv(kEglVendors, "", 1);
    g_kept_out = true;
}

void give_gl_back_to_helpers() {
    if (!g_kept_out) {
        return;
    }
    // Unlike setenv, unsetenv never moves the environment, so threads reading it stay safe.
    ::unsetenv(kGdkGl);
    ::unsetenv(kEglVendors);
    g_kept_out = false;
}

} // namespace vorlu::shell::gtk
