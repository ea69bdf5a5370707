// The web views' side of the command bridge: the program's own pages, and the socket each page
// gets for its calls. Calls, answers and events pass through here as frames; what they mean is
// the bridge host's (shell/bridge_host.h).
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/bridge_host.h"
#include "shell/gtk/bridge_frames.h"
#include "shell/gtk/bridge_names.h"
#include "shell/gtk/gtk_shell_impl.h"
#include "support/log.h"

namespace vorlu::shell::gtk {
namespace {

gboolean on_page_socket_readable(gint, GIOCondition, gpointer data) {
    auto* socket = static_cast<PageSocket*>(data);
    Window* w = g_impl != nullptr ? g_impl->find(socket->label) : nullptr;
    if (w == nullptr) {
        return G_SOURCE_CONTINUE; // the window's end removes this watch
    }
    auto it = std::find_if(w->sockets.begin(), w->sockets.end(),
                           [&](const auto& held) { return held.get() == socket; });
    if (it == w->sockets.end()) {
        return G_SOURCE_CONTINUE;
    }
    const std::shared_ptr<PageSocket> held = *it; // alive until this call ends
    g_impl->on_page_socket_readable(held, held->socket.receive());
    return G_SOURCE_CONTINUE;
}

// Sends a call's answer to the page of `socket` as a frame. An answer may come from any thread;
// it reaches the page on the main thread, unless the page has gone by then.
bridge::BridgeHost::Answer answer_through(const std::shared_ptr<PageSocket>& socket) {
    return [socket = std::weak_ptr<PageSocket>(socket)](std::uint64_t number, std::string text) {
        auto send = [socket, frame = bridge::encode_frame(
                                 bridge::encode_answer({number, std::move(text)}))] {
            if (auto held = socket.lock()) {
                held->socket.send(frame);
            }
        };
        if (g_impl != nullptr && g_impl->on_main()) {
            send();
        } else {
            post_to_main(std::move(send));
        }
    };
}

} // namespace

// Serves the program's own pages under its own origin (bridge::kAppOrigin).
void serve_app_page(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<std::string> body;
    if (impl->assets && path != nullptr) {
        body = impl->assets(path);
    }
    if (!body) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s",
                                    path != nullptr ? path : "");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GBytes* bytes = g_bytes_new(body->data(), body->size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
    webkit_uri_scheme_response_set_content_type(response, "text/html; charset=utf-8");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// A page asks for its bridge socket: one end goes to the page's web process with the answer,
// the other stays with the window.
gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    if (g_impl == nullptr ||
        g_strcmp0(webkit_user_message_get_name(message), kChannelMessage) != 0) {
        return FALSE;
    }
    auto* w = static_cast<Window*>(data);
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0) {
        log::error(kShellTarget, fmt::format("the page of window `{}` gets no bridge: {}", w->label,
                                             g_strerror(errno)));
        webkit_user_message_send_reply(message, webkit_user_message_new(kChannelMessage, nullptr));
        return TRUE;
    }
    GUnixFDList* fds = g_unix_fd_list_new();
    g_unix_fd_list_append(fds, ends[1], nullptr);
    ::close(ends[1]);
    webkit_user_message_send_reply(
        message, webkit_user_message_new_with_fd_list(kChannelMessage, nullptr, fds));
    g_object_unref(fds);

    static std::uint64_t next_socket_id = 0;
    auto socket = std::make_shared<PageSocket>();
    socket->id = ++next_socket_id;
    socket->label = w->label;
    socket->socket.open(ends[0], on_page_socket_readable, socket.get());
    w->sockets.push_back(std::move(socket));
    return TRUE;
}

void GtkShell::Impl::on_page_socket_readable(const std::shared_ptr<PageSocket>& socket, bool open) {
    while (auto frame = socket->socket.reader().next()) {
        Window* w = find(socket->label);
        if (w == nullptr) {
            return; // a command closed the window
        }
        auto call = bridge::decode_call(frame->payload);
        if (!call) {
            continue;
        }
        if (call->number == bridge::kDocumentGone) {
            bridge->document_gone(w->label, {socket->id, call->document, call->frame});
            continue;
        }
        bridge::IncomingCall incoming;
        incoming.window_label = w->label;
        incoming.from = {socket->id, call->document, call->frame};
        incoming.number = call->number;
        incoming.origin = std::move(call->origin);
        incoming.url = std::move(call->url);
        incoming.text = std::move(call->call);
        incoming.too_large = frame->cut;
        bridge->handle_call(std::move(incoming), answer_through(socket));
    }
    if (!open) {
        bridge->page_closed(socket->label, socket->id);
        if (Window* w = find(socket->label)) {
            std::erase(w->sockets, socket);
        }
    }
}

void GtkShell::Impl::send_to_page(std::string_view label, std::uint64_t page,
                                  const std::string& frame) {
    Window* w = find(label);
    if (w == nullptr) {
        return;
    }
    auto socket = std::find_if(w->sockets.begin(), w->sockets.end(),
                               [&](const auto& held) { return held->id == page; });
    if (socket != w->sockets.end()) {
        (*socket)->socket.send(frame);
    }
}

} // namespace vorlu::shell::gtk
