// Loaded into the program (LD_PRELOAD) by the tray tests: the first request for a proxy of the
// status-notifier watcher is dropped, without an answer, as in AppIndicator's failed start
// ("g_dbus_proxy_new: assertion 'G_IS_DBUS_CONNECTION (connection)' failed"). That failure comes
// in a few starts out of a hundred on its own; this makes it come every time.
#include <dlfcn.h>

#include <atomic>
#include <cstring>

#include <gio/gio.h>

extern "C" void g_dbus_proxy_new(GDBusConnection* connection, GDBusProxyFlags flags,
                                 GDBusInterfaceInfo* info, const gchar* name,
                                 const gchar* object_path, const gchar* interface_name,
                                 GCancellable* cancellable, GAsyncReadyCallback callback,
                                 gpointer user_data) {
    using Real = void (*)(GDBusConnection*, GDBusProxyFlags, GDBusInterfaceInfo*, const gchar*,
                          const gchar*, const gchar*, GCancellable*, GAsyncReadyCallback, gpointer);
    static std::atomic<bool> dropped{false};
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "g_dbus_proxy_new"));
    if (name != nullptr && std::strcmp(name, "org.kde.StatusNotifierWatcher") == 0 &&
        !dropped.exchange(true)) {
        return;
    }
    real(connection, flags, info, name, object_path, interface_name, cancellable, callback,
         user_data);
}
