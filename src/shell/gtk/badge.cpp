// The launcher badge: the Unity launcher-entry signal on the session bus, which docks and panels
// that show a count listen to.
#include <string>

#include <fmt/format.h>
#include <gio/gio.h>

#include "config/identity.h"
#include "shell/gtk/gtk_shell.h"

namespace vorlu::shell::gtk {

// A count sends that count with count-visible true. An empty optional sends 0 with count-visible
// false, which hides the badge.
Status GtkShell::set_badge(std::optional<std::int64_t> count) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    // On failure g_bus_get_sync fills `error`, so its message becomes the returned error before it
    // is freed.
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
        // The emit only queues the signal; flushing makes sure it is sent before the connection
        // reference is dropped.
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    // The reference is released on both the success and the failure path.
    g_object_unref(bus);
    return result;
}

} // namespace vorlu::shell::gtk
