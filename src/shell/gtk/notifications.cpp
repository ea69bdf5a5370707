// Desktop notifications through libnotify.
#include <string>

#include <gtk/gtk.h>
#include <libnotify/notify.h>

#include "config/identity.h"
#include "shell/gtk/gtk_shell_impl.h"

namespace vorlu::shell::gtk {

Status GtkShell::show_notification(const std::string& title, const std::string& body) {
    Status result;
    run_on_main([&] {
        if (!impl_->notify_ready) {
            impl_->notify_ready = notify_init(std::string(config::kProductName).c_str());
        }
        // A server that takes markup in bodies would read "<12>" as a tag and "&" as the start
        // of an entity: escaped, the body shows exactly as written. Asked on every notification,
        // as the server may have been replaced since the last one.
        bool body_markup = false;
        GList* caps = notify_get_server_caps();
        for (GList* cap = caps; cap != nullptr; cap = cap->next) {
            body_markup =
                body_markup || g_strcmp0(static_cast<const char*>(cap->data), "body-markup") == 0;
        }
        g_list_free_full(caps, g_free);
        gchar* escaped = body_markup ? g_markup_escape_text(body.c_str(), -1) : nullptr;
        NotifyNotification* n = notify_notification_new(
            title.c_str(), escaped != nullptr ? escaped : body.c_str(), nullptr);
        g_free(escaped);
        GError* error = nullptr;
        if (!notify_notification_show(n, &error)) {
            result = make_error(error != nullptr ? error->message : "notification failed");
            if (error != nullptr) {
                g_error_free(error);
            }
        }
        g_object_unref(n);
    });
    return result;
}

} // namespace vorlu::shell::gtk
