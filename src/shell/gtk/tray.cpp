// The tray icons (Ayatana AppIndicator) with their menus, and their registration with the
// status-notifier watcher.
#include <filesystem>

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "config/identity.h"
#include "shell/gtk/gtk_shell_impl.h"
#include "support/log.h"

namespace vorlu::shell::gtk {
namespace {

void on_tray_item_activate(GtkMenuItem* item, gpointer data) {
    auto* tray = static_cast<Tray*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "vorlu-item-id"));
    if (tray->on_menu && id != nullptr) {
        tray->on_menu(id);
    }
}

// AppIndicator now and then fails to register with a watcher that is already on the bus when
// it starts (it logs "g_dbus_proxy_new: assertion 'G_IS_DBUS_CONNECTION (connection)' failed"
// and stays unregistered for good, whatever is set on it afterwards), which leaves the user
// without a tray icon. So the registration is checked some seconds after a watcher is seen,
// and while it is missing the indicator is made anew.
constexpr guint kTrayRegisterCheckSeconds = 3;
constexpr int kTrayRegisterAttempts = 5;

void on_tray_connection_changed(AppIndicator*, gboolean connected, gpointer data);

// Makes the indicator of `tray` with its menu, title and status (it registers by itself).
bool start_indicator(Tray& tray) {
    tray.indicator = app_indicator_new_with_path(tray.indicator_id.c_str(), tray.icon_name.c_str(),
                                                 APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                 tray.icon_folder.c_str());
    if (tray.indicator == nullptr) {
        return false;
    }
    tray.registered = false;
    g_signal_connect(tray.indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                     G_CALLBACK(on_tray_connection_changed), &tray);
    tray.menu = gtk_menu_new();
    for (const TrayMenuItem& item : tray.items) {
        GtkWidget* widget = nullptr;
        if (item.separator) {
            widget = gtk_separator_menu_item_new();
        } else {
            widget = gtk_menu_item_new_with_label(item.text.c_str());
            g_object_set_data_full(G_OBJECT(widget), "vorlu-item-id", g_strdup(item.id.c_str()),
                                   g_free);
            g_signal_connect(widget, "activate", G_CALLBACK(on_tray_item_activate), &tray);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(tray.menu), widget);
    }
    gtk_widget_show_all(tray.menu);
    app_indicator_set_menu(tray.indicator, GTK_MENU(tray.menu));
    // AppIndicator has no tooltip; its title is what status-notifier hosts show instead.
    app_indicator_set_title(tray.indicator, tray.title.c_str());
    app_indicator_set_status(tray.indicator, APP_INDICATOR_STATUS_ACTIVE);
    return true;
}

// Ends the indicator of `tray` and its menu. An indicator stuck in a failed registration
// keeps a reference to itself, so its D-Bus objects are dropped explicitly: a new one takes
// the same paths.
void stop_indicator(Tray& tray) {
    g_signal_handlers_disconnect_by_data(tray.indicator, &tray);
    GtkWidget* menu = tray.menu;
    g_object_ref(menu);
    g_object_run_dispose(G_OBJECT(tray.indicator));
    g_object_unref(tray.indicator);
    tray.indicator = nullptr;
    gtk_widget_destroy(menu);
    g_object_unref(menu);
    tray.menu = nullptr;
}

gboolean on_tray_register_check(gpointer data);

void schedule_tray_register_check(Tray& tray) {
    if (tray.check_source == 0) {
        tray.check_source =
            g_timeout_add_seconds(kTrayRegisterCheckSeconds, on_tray_register_check, &tray);
    }
}

void cancel_tray_register_check(Tray& tray) {
    if (tray.check_source != 0) {
        g_source_remove(tray.check_source);
        tray.check_source = 0;
    }
}

void on_tray_connection_changed(AppIndicator*, gboolean connected, gpointer data) {
    auto& tray = *static_cast<Tray*>(data);
    tray.registered = connected != FALSE;
    if (tray.registered) {
        cancel_tray_register_check(tray);
    } else if (tray.watcher_present) {
        schedule_tray_register_check(tray);
    }
}

gboolean on_tray_register_check(gpointer data) {
    auto& tray = *static_cast<Tray*>(data);
    tray.check_source = 0;
    if (tray.registered || !tray.watcher_present ||
        tray.register_attempts >= kTrayRegisterAttempts) {
        return G_SOURCE_REMOVE;
    }
    ++tray.register_attempts;
    log::warn(kShellTarget, fmt::format("tray icon `{}` is not registered with the status-notifier "
                                        "watcher; registering it again",
                                        tray.id));
    stop_indicator(tray);
    if (!start_indicator(tray)) {
        log::error(kShellTarget, fmt::format("tray icon `{}` cannot be created again", tray.id));
        return G_SOURCE_REMOVE;
    }
    schedule_tray_register_check(tray);
    return G_SOURCE_REMOVE;
}

void on_tray_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto& tray = *static_cast<Tray*>(data);
    tray.watcher_present = true;
    tray.register_attempts = 0;
    if (!tray.registered) {
        schedule_tray_register_check(tray);
    }
}

void on_tray_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto& tray = *static_cast<Tray*>(data);
    tray.watcher_present = false;
    tray.registered = false;
    cancel_tray_register_check(tray);
}

void watch_tray_registration(Tray& tray) {
    tray.watcher_watch = g_bus_watch_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher",
                                          G_BUS_NAME_WATCHER_FLAGS_NONE, on_tray_watcher_appeared,
                                          on_tray_watcher_vanished, &tray, nullptr);
}

} // namespace

void stop_watching_tray_registration(Tray& tray) {
    if (tray.watcher_watch != 0) {
        g_bus_unwatch_name(tray.watcher_watch);
        tray.watcher_watch = 0;
    }
    cancel_tray_register_check(tray);
    if (tray.indicator != nullptr) {
        g_signal_handlers_disconnect_by_data(tray.indicator, &tray);
    }
}

Status GtkShell::create_tray(TraySpec props) {
    Status result;
    run_on_main([&] {
        Impl& impl = *impl_;
        if (impl.trays.count(props.id) != 0) {
            result = make_error(fmt::format("a tray icon with id `{}` already exists", props.id));
            return;
        }
        // Decode the image first: a broken image fails here, as the decoder says.
        GError* error = nullptr;
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
        if (loader == nullptr ||
            !gdk_pixbuf_loader_write(loader,
                                     reinterpret_cast<const guchar*>(props.image_png.data()),
                                     props.image_png.size(), &error) ||
            !gdk_pixbuf_loader_close(loader, &error) ||
            gdk_pixbuf_loader_get_pixbuf(loader) == nullptr) {
            result =
                make_error(error != nullptr ? error->message : "the tray image is not a PNG image");
            if (error != nullptr) {
                g_error_free(error);
            }
            if (loader != nullptr) {
                g_object_unref(loader);
            }
            return;
        }
        GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);

        // The status-notifier host loads the icon by name from a folder of ours.
        std::filesystem::path folder = std::filesystem::path(g_get_user_runtime_dir()) /
                                       std::string(config::app_identifier()) / "tray";
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        std::string icon_name = props.icon_name.empty() ? "tray-" + props.id : props.icon_name;
        const std::string png_file = (folder / (icon_name + ".png")).string();
        bool saved = false;
        if (props.template_image && !props.symbolic_svg.empty()) {
            // A template is drawn in the menu bar's own colour: hosts that recolour symbolic
            // icons (a "-symbolic" name) draw it in their foreground colour; hosts that ask
            // for regular icons instead find the full-colour one under the plain name.
            const std::string svg_file = (folder / (icon_name + "-symbolic.svg")).string();
            const std::string& png = props.color_png.empty() ? props.image_png : props.color_png;
            saved = g_file_set_contents(svg_file.c_str(), props.symbolic_svg.data(),
                                        static_cast<gssize>(props.symbolic_svg.size()), &error) &&
                    g_file_set_contents(png_file.c_str(), png.data(),
                                        static_cast<gssize>(png.size()), &error);
            icon_name += "-symbolic";
        } else {
            saved = gdk_pixbuf_save(pixbuf, png_file.c_str(), "png", &error, nullptr);
        }
        g_object_unref(loader);
        if (!saved) {
            result = make_error(error->message);
            g_error_free(error);
            return;
        }

        auto tray = std::make_unique<Tray>();
        tray->id = props.id;
        tray->on_menu = std::move(props.on_menu);
        tray->items = std::move(props.menu);
        tray->title = std::move(props.tooltip);
        tray->indicator_id = std::string(config::app_identifier()) + "-" + props.id;
        tray->icon_name = icon_name;
        tray->icon_folder = folder.string();
        // AppIndicator connects to the session bus and watches for the status-notifier
        // watcher at once; when the watcher's name is seen before its own bus connection is
        // ready it never registers (g_dbus_proxy_new on a null connection). Opening the shared
        // connection first makes that rare; the registration check catches the rest.
        if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
            g_object_unref(bus);
        }
        if (!start_indicator(*tray)) {
            result = make_error("the tray icon cannot be created");
            return;
        }
        watch_tray_registration(*tray);
        impl.trays.emplace(props.id, std::move(tray));
    });
    return result;
}

bool GtkShell::has_tray(std::string_view id) {
    bool found = false;
    run_on_main([&] { found = impl_->trays.find(id) != impl_->trays.end(); });
    return found;
}

Status GtkShell::set_tray_tooltip(std::string_view id, const std::string& text) {
    Status result;
    run_on_main([&] {
        auto it = impl_->trays.find(id);
        if (it == impl_->trays.end()) {
            result = make_error(fmt::format("tray icon not found: {}", id));
            return;
        }
        it->second->title = text;
        if (it->second->indicator != nullptr) {
            app_indicator_set_title(it->second->indicator, text.c_str());
        }
    });
    return result;
}

} // namespace vorlu::shell::gtk
