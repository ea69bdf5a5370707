// The web-process part of the command bridge, loaded by WebKit into every web process of the
// program.
//
// In every frame of every page it runs a relay in a script world of its own: the relay takes the
// calls that the page's bridge script of that frame sends as DOM events, stamps them with the
// document's own origin and URL (so the program learns the calling page from the document that
// really sent the call; the page's world cannot reach the relay's `self` or `location`) and hands
// them to this module, which writes them to a socket that the program gave this page. Answers
// come back on the same socket and are handed to the document that made the call; an answer for a
// document that has since been replaced is dropped. Events for the page's listeners come the same
// way. Documents are numbered across all frames of the page; when a frame's document that made
// calls goes (the frame shows another one, is removed, or the top frame's document is replaced),
// the program is told, so that it lets that document's listeners go.
//
// Talking over a socket of its own keeps a call to two small writes and two wake-ups, where
// WebKit's script messages cost several thread hops and a JavaScript context in the program.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <webkit2/webkit-web-extension.h>

#include "shell/bridge_page.h"
#include "shell/gtk/bridge_frames.h"
#include "shell/gtk/bridge_names.h"
#include "shell/gtk/frame_socket.h"

namespace bridge = vorlu::shell::bridge;
using vorlu::shell::gtk::FrameSocket;

namespace {

// Where a relay's calls come from: bound to the relay's send function of one document.
struct RelayOrigin {
    guint64 page_id = 0;
    std::uint64_t frame = 0; // 0: the top frame
    std::uint64_t document = 0;
};

// A frame inside the page, for the notice of its end.
struct FrameKey {
    guint64 page_id = 0;
    std::uint64_t frame = 0;
};

// The current document of a frame inside the page and its relay's answer function.
struct FrameDocument {
    std::uint64_t document = 0;
    JSCValue* deliver = nullptr; // owned; none when the relay could not start
    bool spoke = false;          // it made a call: the program may hold listeners of it
};

// The document a call came from.
struct Caller {
    std::uint64_t frame = 0;
    std::uint64_t document = 0;
};

// One page (a web view's content in this process) and its socket to the program.
struct PageChannel {
    guint64 page_id = 0;
    WebKitWebPage* page = nullptr; // not owned; the entry goes when the page does
    FrameSocket socket;
    std::vector<std::string> waiting; // frames written before the socket arrived
    bool requested = false;           // the socket was asked for
    guint ask_again = 0;              // the timer that asks again while no socket came
    guint ask_interval_ms = 0;
    bool closed = false;

    // The number of the page's newest document, in whichever frame.
    std::uint64_t last_document = 0;
    // The current top-frame document: its number and the relay's answer function.
    std::uint64_t document = 0;
    JSCValue* deliver = nullptr;
    // The current documents of the frames inside the page, by frame id.
    std::unordered_map<std::uint64_t, FrameDocument> frames;
    // Calls in flight: call number → the document that made it.
    std::uint64_t next_call = 1;
    std::unordered_map<std::uint64_t, Caller> calls;

    ~PageChannel() {
        if (ask_again != 0) {
            g_source_remove(ask_again);
        }
        if (deliver != nullptr) {
            g_object_unref(deliver);
        }
        for (auto& [frame, current] : frames) {
            if (current.deliver != nullptr) {
                g_object_unref(current.deliver);
            }
        }
    }
};

std::map<guint64, std::unique_ptr<PageChannel>>& channels() {
    static auto* all = new std::map<guint64, std::unique_ptr<PageChannel>>;
    return *all;
}

PageChannel* find_channel(guint64 page_id) {
    auto it = channels().find(page_id);
    return it == channels().end() ? nullptr : it->second.get();
}

// The program closed the socket: the page's calls go unanswered from now on.
void close_channel(PageChannel& c) {
    c.closed = true;
    if (c.ask_again != 0) {
        g_source_remove(c.ask_again);
        c.ask_again = 0;
    }
    c.socket.close();
    c.waiting.clear();
    c.calls.clear();
}

// The relay's answer function of `document` in `frame` while the frame still shows it.
JSCValue* current_relay(PageChannel& c, const Caller& from) {
    if (from.frame == 0) {
        return from.document == c.document ? c.deliver : nullptr;
    }
    const auto it = c.frames.find(from.frame);
    return it != c.frames.end() && it->second.document == from.document ? it->second.deliver
                                                                        : nullptr;
}

// The relay's answer function of `document`, in whichever frame shows it now.
JSCValue* relay_of_document(PageChannel& c, std::uint64_t document) {
    if (document == c.document) {
        return c.deliver;
    }
    for (const auto& [frame, current] : c.frames) {
        if (current.document == document) {
            return current.deliver;
        }
    }
    return nullptr;
}

void call_relay(JSCValue* deliver, const char* kind, const std::string& text) {
    if (deliver == nullptr) {
        return;
    }
    // The page's script may end the frame, and with it this function's entry, while it runs.
    g_object_ref(deliver);
    JSCValue* result = jsc_value_function_call(deliver, G_TYPE_STRING, kind, G_TYPE_STRING,
                                               text.c_str(), G_TYPE_NONE);
    if (result != nullptr) {
        g_object_unref(result);
    }
    g_object_unref(deliver);
}

void hand_to_page(PageChannel& c, std::string_view payload) {
    const auto answer = bridge::decode_answer(payload);
    if (!answer) {
        return;
    }
    if (answer->call == bridge::kEventFrame) {
        // An event is for the document that listened: one that has replaced it since (another
        // page, perhaps of another origin) never sees it.
        const auto event = bridge::decode_event(answer->text);
        if (event) {
            call_relay(relay_of_document(c, event->document), "vorlu:event", event->text);
        }
        return;
    }
    const auto it = c.calls.find(answer->call);
    if (it == c.calls.end()) {
        return;
    }
    const Caller from = it->second;
    c.calls.erase(it);
    if (answer->text.empty()) {
        return; // no answer for the page
    }
    call_relay(current_relay(c, from), "vorlu:answer", answer->text); // none: its document is gone
}

gboolean on_readable(gint, GIOCondition, gpointer data) {
    const auto page_id = static_cast<guint64>(GPOINTER_TO_SIZE(data));
    PageChannel* c = find_channel(page_id);
    if (c == nullptr) {
        return G_SOURCE_REMOVE;
    }
    const bool open = c->socket.receive();
    while (auto frame = c->socket.reader().next()) {
        if (frame->cut) {
            continue; // the program fits its answers in a frame; an event this large is lost
        }
        hand_to_page(*c, frame->payload);
        // A page's script may have ended the page meanwhile.
        if ((c = find_channel(page_id)) == nullptr) {
            return G_SOURCE_CONTINUE; // the page's end removed this watch
        }
    }
    if (!open) {
        close_channel(*c);
    }
    return G_SOURCE_CONTINUE;
}

void on_channel_reply(GObject* source, GAsyncResult* result, gpointer data);
void ask_for_socket(PageChannel& c);

gboolean on_ask_again(gpointer data) {
    PageChannel* c = find_channel(static_cast<guint64>(GPOINTER_TO_SIZE(data)));
    if (c == nullptr) {
        return G_SOURCE_REMOVE;
    }
    c->ask_again = 0;
    if (!c->closed && !c->socket.is_open()) {
        c->ask_interval_ms = std::min(c->ask_interval_ms * 2, 2000u);
        ask_for_socket(*c);
    }
    return G_SOURCE_REMOVE;
}

// Asks the program for this page's socket, at the page's first call: by then the page is the
// view's committed one. A page whose commit the program has not taken in yet is not heard (the
// message gets no answer at all), so the question is asked again until a socket comes.
void ask_for_socket(PageChannel& c) {
    webkit_web_page_send_message_to_view(
        c.page, webkit_user_message_new(vorlu::shell::gtk::kChannelMessage, nullptr), nullptr,
        on_channel_reply, GSIZE_TO_POINTER(c.page_id));
    c.ask_again = g_timeout_add(c.ask_interval_ms, on_ask_again, GSIZE_TO_POINTER(c.page_id));
}

void send_frame(PageChannel& c, std::string frame) {
    if (c.closed) {
        return;
    }
    if (!c.socket.is_open()) {
        c.waiting.push_back(std::move(frame));
        if (!c.requested) {
            c.requested = true;
            c.ask_interval_ms = 100;
            ask_for_socket(c);
        }
        return;
    }
    c.socket.send(frame);
}

// The relay's send(origin, url, call), bound to one document of one page.
void send_call(GPtrArray* args, gpointer data) {
    const auto* from = static_cast<const RelayOrigin*>(data);
    PageChannel* c = find_channel(from->page_id);
    if (c == nullptr || c->closed || args->len != 3) {
        return;
    }
    if (from->frame != 0) {
        const auto frame = c->frames.find(from->frame);
        if (frame == c->frames.end() || frame->second.document != from->document) {
            return; // a document that has gone: its answer would reach no one
        }
        frame->second.spoke = true;
    }
    std::string parts[3];
    for (guint i = 0; i < 3; ++i) {
        auto* value = static_cast<JSCValue*>(g_ptr_array_index(args, i));
        if (!jsc_value_is_string(value)) {
            return;
        }
        char* text = jsc_value_to_string(value);
        parts[i] = text != nullptr ? text : "";
        g_free(text);
    }
    const std::uint64_t number = c->next_call++;
    c->calls.emplace(number, Caller{from->frame, from->document});
    send_frame(*c, bridge::encode_frame(bridge::encode_call(
                       {number, from->document, std::move(parts[0]), std::move(parts[1]),
                        std::move(parts[2]), from->frame})));
}

// The frame `frame` no longer shows `gone`: the program lets go of its listeners, if it has any.
void end_frame_document(PageChannel& c, std::uint64_t frame, FrameDocument& gone) {
    if (gone.spoke) {
        send_frame(c, bridge::encode_frame(bridge::encode_call(
                          {bridge::kDocumentGone, gone.document, {}, {}, {}, frame})));
    }
    if (gone.deliver != nullptr) {
        g_object_unref(gone.deliver);
        gone.deliver = nullptr;
    }
}

void on_frame_gone(gpointer data, GObject*) {
    std::unique_ptr<FrameKey> key(static_cast<FrameKey*>(data));
    PageChannel* c = find_channel(key->page_id);
    if (c == nullptr) {
        return;
    }
    const auto it = c->frames.find(key->frame);
    if (it != c->frames.end()) {
        FrameDocument gone = it->second;
        c->frames.erase(it);
        end_frame_document(*c, key->frame, gone);
    }
}

void on_channel_reply(GObject* source, GAsyncResult* result, gpointer data) {
    const auto page_id = static_cast<guint64>(GPOINTER_TO_SIZE(data));
    WebKitUserMessage* reply =
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr);
    PageChannel* c = find_channel(page_id);
    const bool reply_failed = reply == nullptr;
    int fd = -1;
    if (reply != nullptr) {
        GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
        if (fds != nullptr && g_unix_fd_list_get_length(fds) == 1) {
            fd = g_unix_fd_list_get(fds, 0, nullptr);
        }
        g_object_unref(reply);
    }
    if (c == nullptr || c->closed || c->socket.is_open()) {
        if (fd >= 0) {
            ::close(fd); // an answer to a question asked again: the program drops its end too
        }
        return;
    }
    if (reply_failed) {
        return; // not heard: the timer asks again
    }
    if (fd < 0) {
        // The program could not make a socket now (its descriptors may be used up for a while):
        // the timer asks again, so the page gets its bridge once it can have one.
        return;
    }
    if (c->ask_again != 0) {
        g_source_remove(c->ask_again);
        c->ask_again = 0;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    c->socket.open(fd, on_readable, GSIZE_TO_POINTER(page_id));
    for (const std::string& frame : c->waiting) {
        c->socket.send(frame);
    }
    c->waiting.clear();
}

void on_page_gone(gpointer data, GObject*) {
    channels().erase(static_cast<guint64>(GPOINTER_TO_SIZE(data)));
}

PageChannel& ensure_channel(WebKitWebPage* page) {
    const guint64 page_id = webkit_web_page_get_id(page);
    if (PageChannel* c = find_channel(page_id)) {
        return *c;
    }
    auto channel = std::make_unique<PageChannel>();
    channel->page_id = page_id;
    channel->page = page;
    PageChannel& made = *channel;
    channels()[page_id] = std::move(channel);
    g_object_weak_ref(G_OBJECT(page), on_page_gone, GSIZE_TO_POINTER(page_id));
    return made;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    ensure_channel(page);
}

// Starts the relay in the new document of `frame`; answers its answer function, or none.
JSCValue* start_relay(WebKitScriptWorld* world, WebKitFrame* frame, const RelayOrigin& origin) {
    JSCContext* js = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* send = jsc_value_new_function_variadic(
        js, "send", G_CALLBACK(send_call), new RelayOrigin(origin),
        [](gpointer data) { delete static_cast<RelayOrigin*>(data); }, G_TYPE_NONE);
    JSCValue* relay = jsc_context_evaluate(js, bridge::kRelayScript, -1);
    JSCValue* deliver = jsc_value_function_call(relay, JSC_TYPE_VALUE, send, G_TYPE_NONE);
    if (deliver != nullptr && !jsc_value_is_function(deliver)) {
        g_object_unref(deliver);
        deliver = nullptr;
    }
    g_object_unref(relay);
    g_object_unref(send);
    g_object_unref(js);
    return deliver;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
    PageChannel* c = &ensure_channel(page);
    const bool top = webkit_frame_is_main_frame(frame);
    const std::uint64_t frame_id = top ? 0 : webkit_frame_get_id(frame);
    // A new document: answers to the calls of the one before are dropped.
    const std::uint64_t document = ++c->last_document;
    JSCValue* deliver = start_relay(world, frame, {c->page_id, frame_id, document});
    if (top) {
        c->document = document;
        if (c->deliver != nullptr) {
            g_object_unref(c->deliver);
        }
        c->deliver = deliver;
        // The frames of the document before have gone with it.
        auto frames = std::move(c->frames);
        c->frames.clear();
        for (auto& [id, gone] : frames) {
            end_frame_document(*c, id, gone);
        }
        return;
    }
    auto [it, made] = c->frames.try_emplace(frame_id);
    if (made) {
        g_object_weak_ref(G_OBJECT(frame), on_frame_gone, new FrameKey{c->page_id, frame_id});
    } else {
        FrameDocument gone = it->second;
        end_frame_document(*c, frame_id, gone);
    }
    it->second = {document, deliver, false};
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    // Never freed: the world lives as long as the process.
    WebKitScriptWorld* world = webkit_script_world_new_with_name(vorlu::shell::gtk::kRelayWorld);
    g_signal_connect(world, "window-object-cleared", G_CALLBACK(on_window_object_cleared), nullptr);
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
