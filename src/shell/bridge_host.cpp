/*
 * Takes each call a page sends over the bridge and sees that it gets exactly one answer.
 * admit_call decides whether to drop, refuse or run it. A CommandRequest is then built from the
 * call's "bytes" or "args", with a Responder that caps the answer's size, and the calling page is
 * checked against the permissions. Names starting with "plugin:" are answered here (event
 * listening and emitting, app facts, window queries); every other name goes to the command
 * handler. Page listeners are kept per window label and pruned as documents, pages and windows go;
 * emit reaches those and the native listeners.
 */
#include "shell/bridge_host.h"

#include <set>
#include <utility>

#include <fmt/format.h>

#include "config/identity.h"
#include "config/permissions.h"
#include "shell/bridge_calls.h"
#include "support/base64.h"

namespace vorlu::shell::bridge {
namespace {

using json = nlohmann::json;

// The replace handler turns invalid UTF-8 into U+FFFD instead of throwing, so a malformed string
// in a payload cannot abort an answer or an event.
std::string compact(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Whether `url` is a URL of `origin`, an origin that has no path ("vorlu://localhost").
bool lies_under(std::string_view url, std::string_view origin) {
    return url.starts_with(origin) && url.size() > origin.size() && url[origin.size()] == '/';
}

} // namespace

// A lenient Base64 decoder: it stops at a NUL and reads pads as zero bits. A trailing group of
// fewer than four symbols is dropped. For example, "QUI=" gives the bytes 'A' and 'B', and "QQ=="
// gives just 'A'.
std::vector<std::uint8_t> decode_call_bytes(std::string_view text) {
    std::vector<std::uint8_t> out;
    // Only a size hint; skipped characters can make the output smaller than this.
    out.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int symbols = 0;
    // The last two symbols read: a pad among them shortens the group it ends.
    char last = 0;
    char before_last = 0;
    for (char c : text) {
        if (c == '\0') {
            break;
        }
        // The pad counts as zero bits.
        const std::uint8_t value = c == base64::kPad ? 0 : base64::symbol_value(c);
        // Characters that symbol_value rejects are passed over without counting toward the group,
        // so they cannot shift the symbols that follow.
        if (value == base64::kNotSymbol) {
            continue;
        }
        before_last = last;
        last = c;
        bits = (bits << 6) | value;
        // A group is written only when its fourth symbol arrives. A pad in third place drops the
        // group's middle byte and a pad in fourth place drops its last byte.
        if (++symbols == 4) {
            out.push_back(static_cast<std::uint8_t>(bits >> 16));
            if (before_last != '=') {
                out.push_back(static_cast<std::uint8_t>(bits >> 8));
            }
            if (last != '=') {
                out.push_back(static_cast<std::uint8_t>(bits));
            }
            symbols = 0;
        }
    }
    return out;
}

BridgeHost::BridgeHost(Shell& shell, std::string key, std::string local_origin,
                       std::size_t max_answer_bytes, EventSender send_event)
    : shell_(shell), key_(std::move(key)), local_origin_(std::move(local_origin)),
      max_answer_bytes_(max_answer_bytes), send_event_(std::move(send_event)) {}

void BridgeHost::set_command_handler(CommandHandler handler) {
    command_handler_ = std::move(handler);
}

void BridgeHost::handle_call(IncomingCall incoming, Answer send) {
    // Every call is answered; an empty text tells the page's relay that there is no answer.
    auto answer = [send = std::move(send), number = incoming.number](std::string text) {
        send(number, std::move(text));
    };
    Admission admitted = admit_call(incoming.text, incoming.too_large, key_);
    // The text may be tens of MiB; after admission only the parsed call is needed, so the copy is
    // released early.
    incoming.text = {}; // read; the arguments live on in the admission
    // The empty text still settles the relay's pending call; the page's script sees no answer.
    if (admitted.outcome == Admission::Outcome::Drop) {
        answer(""); // a wrong key is dropped without an answer
        return;
    }
    const std::int64_t id = admitted.id;
    if (admitted.outcome == Admission::Outcome::Refuse) {
        answer(failure_answer(id, admitted.error));
        return;
    }
    auto& call = admitted.call;
    const std::string name = std::move(admitted.command);

    CommandRequest request;
    request.name = name;
    request.window_label = incoming.window_label;
    // A string "bytes" member wins over "args" and reaches the handler as raw bytes, so "args" is
    // then ignored.
    if (call.contains("bytes") && call["bytes"].is_string()) {
        request.args = decode_call_bytes(call["bytes"].get_ref<const std::string&>());
    } else if (call.contains("args") && !call["args"].is_null()) {
        // The arguments' text keeps the page's member order, which argument errors follow.
        request.args_text = call["args"].dump(-1, ' ', false, json::error_handler_t::replace);
        request.args = json(call["args"]);
    } else {
        request.args = json::object();
    }
    // Every success or failure passes through here. A reply longer than max_answer_bytes_ is
    // replaced by a short failure, so the page still gets an answer the transport can carry.
    request.responder = Responder(
        [answer = std::move(answer), id, most = max_answer_bytes_](bool ok, std::string text) {
            std::string reply = ok ? success_answer(id, text) : failure_answer(id, text);
            if (reply.size() > most) {
                reply = failure_answer(id, answer_too_large_text());
            }
            answer(std::move(reply));
        });

    // Which page is calling, from the origin and URL of the calling frame's own document: the
    // program's own origin is local, anything else is remote. The URL speaks for the document only
    // when the document's own origin is the URL's: a sandboxed document has an opaque origin
    // whatever its URL says, and an about:blank, srcdoc or blob document one it took from another.
    config::PageContext page;
    // Only an exact match of the origin counts as local.
    page.local = incoming.origin == local_origin_;
    const bool url_is_own = page.local ? lies_under(incoming.url, local_origin_)
                                       : config::url_matches_origin(incoming.url, incoming.origin);
    // The URL is kept in the context only for remote pages; local pages are judged by their local
    // flag alone.
    if (!page.local) {
        page.url = std::move(incoming.url);
    }
    // Refusing through the responder still answers the call with a failure.
    if (!url_is_own || !config::command_allowed(name, incoming.window_label, page)) {
        request.responder.reject(config::not_allowed_text(name));
        return;
    }
    if (name.rfind("plugin:", 0) == 0) {
        // A plugin command sent with "bytes" sees an empty object as its arguments.
        const json& args = std::holds_alternative<json>(request.args) ? std::get<json>(request.args)
                                                                      : json::object();
        if (!handle_plugin_command(incoming.window_label, incoming.from, name, args,
                                   request.responder)) {
            request.responder.reject(fmt::format("Command {} not found", name));
        }
        return;
    }
    // Copied before the request is moved into the handler, so a handler that returns false can
    // still be rejected here.
    Responder responder = request.responder;
    if (!command_handler_ || !command_handler_(std::move(request))) {
        responder.reject(fmt::format("Command {} not found", name));
    }
}

// Returns true for every name it recognizes, even when it rejects the arguments; false only sends
// unknown names back to the caller's "not found" failure.
bool BridgeHost::handle_plugin_command(const std::string& label, DocumentRef from,
                                       const std::string& name, const json& args,
                                       const Responder& responder) {
    auto text_arg = [&](const char* key) -> std::optional<std::string> {
        if (args.is_object() && args.contains(key) && args[key].is_string()) {
            return args[key].get<std::string>();
        }
        return std::nullopt;
    };
    auto payload_arg = [&] {
        return args.is_object() && args.contains("payload") ? args["payload"] : json(nullptr);
    };
    auto bad_args = [&](const char* key) {
        responder.reject(fmt::format("invalid args `{}` for command `{}`", key, name));
    };

    if (name == "plugin:event|listen") {
        auto event = text_arg("event");
        if (!event) {
            bad_args("event");
        } else if (!args.contains("handler") || !args["handler"].is_number_integer()) {
            bad_args("handler");
        } else {
            const auto handler = args["handler"].get<std::int64_t>();
            // A stale document's listen is answered but keeps nothing.
            (void)listeners_[label].listen(from, *event, handler);
            // The listen resolves with the page's own handler number, which unlisten later passes
            // back as "eventId".
            responder.resolve(handler);
        }
        return true;
    }
    if (name == "plugin:event|unlisten") {
        auto event = text_arg("event");
        if (!event) {
            bad_args("event");
        } else if (!args.contains("eventId") || !args["eventId"].is_number_integer()) {
            bad_args("eventId");
        } else {
            // Unlisten resolves even when the window has no listeners at all.
            if (auto it = listeners_.find(label); it != listeners_.end()) {
                it->second.unlisten(from, *event, args["eventId"].get<std::int64_t>());
            }
            responder.resolve(nullptr);
        }
        return true;
    }
    if (name == "plugin:event|emit") {
        auto event = text_arg("event");
        if (!event) {
            bad_args("event");
            return true;
        }
        emit(*event, payload_arg());
        responder.resolve(nullptr);
        return true;
    }
    // "target" is either a label string or an object with a "label" string. It is checked before
    // "event", so a call missing both is blamed on the target.
    if (name == "plugin:event|emit_to") {
        auto event = text_arg("event");
        std::optional<std::string> target;
        if (args.is_object() && args.contains("target")) {
            const json& t = args["target"];
            if (t.is_string()) {
                target = t.get<std::string>();
            } else if (t.is_object() && t.contains("label") && t["label"].is_string()) {
                target = t["label"].get<std::string>();
            }
        }
        if (!target) {
            bad_args("target");
        } else if (!event) {
            bad_args("event");
        } else {
            deliver_to_pages(*event, payload_arg(), target);
            responder.resolve(nullptr);
        }
        return true;
    }
    if (name == "plugin:app|name") {
        responder.resolve(std::string(config::kProductName));
        return true;
    }
    if (name == "plugin:app|version") {
        responder.resolve(std::string(config::kVersion));
        return true;
    }
    if (name == "plugin:app|identifier") {
        responder.resolve(std::string(config::app_identifier()));
        return true;
    }
    static const std::set<std::string, std::less<>> window_queries = {
        "plugin:window|is_visible",   "plugin:window|is_focused",    "plugin:window|is_maximized",
        "plugin:window|is_minimized", "plugin:window|is_fullscreen", "plugin:window|is_decorated",
        "plugin:window|title",        "plugin:window|scale_factor"};
    if (window_queries.count(name) != 0) {
        // The window a window query is about: the one named by "label", else the caller's.
        const auto named = text_arg("label");
        // Without a "label" argument the query is about the caller's own window.
        const std::string target = named.value_or(label);
        if (!shell_.has_window(target)) {
            // The message echoes the label as given, so it is empty when the caller's own window
            // is gone.
            responder.reject(fmt::format("window not found: {}", named.value_or("")));
            return true;
        }
        answer_window_query(name, target, responder);
        return true;
    }
    return false;
}

void BridgeHost::answer_window_query(const std::string& name, const std::string& label,
                                     const Responder& responder) {
    // Each shell query returns a result that is either a value, which resolves the call, or an
    // error, which rejects it.
    auto answer = [&](auto result) {
        if (result) {
            responder.resolve(*result);
        } else {
            responder.reject(result.error());
        }
    };
    if (name == "plugin:window|is_visible") {
        answer(shell_.is_visible(label));
    } else if (name == "plugin:window|is_focused") {
        answer(shell_.is_focused(label));
    } else if (name == "plugin:window|is_maximized") {
        answer(shell_.is_maximized(label));
    } else if (name == "plugin:window|is_minimized") {
        answer(shell_.is_minimized(label));
    } else if (name == "plugin:window|is_fullscreen") {
        answer(shell_.is_fullscreen(label));
    } else if (name == "plugin:window|is_decorated") {
        answer(shell_.is_decorated(label));
    } else if (name == "plugin:window|title") {
        answer(shell_.window_title(label));
    } else {
        // Only "plugin:window|scale_factor" reaches this branch, because handle_plugin_command
        // calls this method just for names in window_queries.
        answer(shell_.scale_factor(label));
    }
}

void BridgeHost::document_gone(std::string_view label, DocumentRef document) {
    if (auto it = listeners_.find(label); it != listeners_.end()) {
        it->second.document_gone(document);
    }
}

void BridgeHost::page_closed(std::string_view label, std::uint64_t page) {
    if (auto it = listeners_.find(label); it != listeners_.end()) {
        it->second.page_closed(page);
    }
}

// Every listener of every document in the window goes at once.
void BridgeHost::window_closed(std::string_view label) {
    if (auto it = listeners_.find(label); it != listeners_.end()) {
        listeners_.erase(it);
    }
}

void BridgeHost::emit(const std::string& event, const json& payload) {
    deliver_to_pages(event, payload, std::nullopt);
    auto it = native_listeners_.find(event);
    if (it != native_listeners_.end()) {
        const std::string text = compact(payload);
        // Iterating over a copy keeps the loop valid if a callback adds listeners for this event;
        // callbacks added now are not called for this emit.
        auto callbacks = it->second; // a listener may add listeners
        for (auto& cb : callbacks) {
            cb(text);
        }
    }
}

void BridgeHost::listen(std::string event, std::function<void(const std::string&)> cb) {
    native_listeners_[std::move(event)].push_back(std::move(cb));
}

void BridgeHost::deliver_to_pages(const std::string& event, const json& payload,
                                  const std::optional<std::string>& only_label) {
    // With only_label set, just that window's documents receive the event. Otherwise every
    // window's documents do, in turn.
    for (auto& [label, listeners] : listeners_) {
        if (only_label && *only_label != label) {
            continue;
        }
        for (const auto& [document, handlers] : listeners.listening(event)) {
            json message = {
                {"event", event},
                {"ids", json(std::vector<std::int64_t>(handlers->begin(), handlers->end()))},
                {"payload", payload}};
            // Each listening document gets a single message carrying all of its handler ids for
            // the event, not one message per handler.
            send_event_(label, document.page, document.document, compact(message));
        }
    }
}

} // namespace vorlu::shell::bridge
