// The program's side of the command bridge, the same on every platform: what it makes of each
// call a page sends (the run's key, the permission check, the bridge's own `plugin:*` commands,
// the hand-over to the command handler) and which page gets which event. The platform layer only
// carries calls, answers and events: it hands each call in as it arrived and delivers the answer
// and event texts it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/command.h"
#include "shell/page_listeners.h"
#include "shell/shell.h"

namespace vorlu::shell::bridge {

// A call as the transport received it.
struct IncomingCall {
    std::string window_label; // the window whose page made the call
    DocumentRef from;         // the page (its channel), its document and where the page shows it
    std::uint64_t number = 0; // the page's number for the call, which its answer carries back
    std::string origin;       // as the page's relay stamped it
    std::string url;
    std::string text;       // the call's JSON text
    bool too_large = false; // longer than the transport carries: `text` is only its beginning
};

class BridgeHost {
public:
    // Sends the answer `text` to call `number` of the page that made the call (a page that is gone
    // gets nothing); an empty text tells the page that the call gets no answer. Called exactly
    // once per call, on whatever thread the answer came from.
    using Answer = std::function<void(std::uint64_t number, std::string text)>;
    // Sends the event `text` (a "vorlu:event" text) for the listeners of document `document` to
    // page `page` of the window `label`; a page that is gone gets nothing. Main thread.
    using EventSender = std::function<void(std::string_view label, std::uint64_t page,
                                           std::uint64_t document, std::string text)>;

    // `key` is the run's bridge key; `local_origin` the origin of the program's own pages;
    // `max_answer_bytes` the longest answer text the transport carries. Window facts and the
    // window list come from `shell`.
    BridgeHost(Shell& shell, std::string key, std::string local_origin,
               std::size_t max_answer_bytes, EventSender send_event);

    // Main thread, before the first call.
    void set_command_handler(CommandHandler handler);

    // Main thread. Answers `call` once through `answer`, now or later.
    void handle_call(IncomingCall call, Answer answer);

    // Main thread. A document of a page of window `label` has gone, with its listeners.
    void document_gone(std::string_view label, DocumentRef document);
    // Main thread. The page `page` of window `label` has gone (its socket closed).
    void page_closed(std::string_view label, std::uint64_t page);
    // Main thread. The window `label` is gone with its listeners.
    void window_closed(std::string_view label);

    // Main thread. Delivers `event` to every page that listens to it and to the native listeners.
    void emit(const std::string& event, const nlohmann::json& payload);
    // Main thread. A native listener; gets the payload as JSON text.
    void listen(std::string event, std::function<void(const std::string& payload)> cb);

private:
    bool handle_plugin_command(const std::string& label, DocumentRef from, const std::string& name,
                               const nlohmann::json& args, const Responder& responder);
    void answer_window_query(const std::string& name, const std::string& label,
                             const Responder& responder);
    void deliver_to_pages(const std::string& event, const nlohmann::json& payload,
                          const std::optional<std::string>& only_label);

    Shell& shell_;
    std::string key_;
    std::string local_origin_;
    std::size_t max_answer_bytes_;
    EventSender send_event_;
    CommandHandler command_handler_;
    // The listeners of the documents each window shows, by window label.
    std::map<std::string, DocumentListeners, std::less<>> listeners_;
    std::map<std::string, std::vector<std::function<void(const std::string&)>>, std::less<>>
        native_listeners_;
};

// The bytes of a call's "bytes" member, read as the page's Base64 with anything outside the
// alphabet skipped, up to the first NUL; an unfinished last group gives nothing.
std::vector<std::uint8_t> decode_call_bytes(std::string_view text);

} // namespace vorlu::shell::bridge
