// Links of the program's own URL scheme: call links and other links for the panel.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlu::app {

inline constexpr const char* kOpenUrlEvent = "deep-link://new-url";
inline constexpr const char* kDeepLinkEvent = "deep-link";

// A call link becomes an incoming call; any other link shows the main window and is passed to
// the panel as "deep-link". Any thread.
void handle_deep_link(const std::string& link);

// Native listener of "deep-link://new-url"; main thread.
void on_deep_link_event(const std::string& payload);

// The first argument (the program's path counts) that begins with "vorlu-biz://".
std::optional<std::string> find_link_argument(const std::vector<std::string>& args);

// Body of the start-up link thread: waits 4 s, then handles the link.
void deliver_startup_deep_link(std::string link);

// A second launch handed over its arguments (program path first): its first link is handled,
// else the main window comes to the front. The working folder is not used. Async runtime.
// Until `start_handling_second_instances` the hand-over is kept instead: the guard listens from
// the very start, before the main window, the settings and caller ID exist.
void on_second_instance(const std::vector<std::string>& args, const std::string& working_folder);

// The set-up step calls this once everything a hand-over reaches exists. Handles the hand-overs
// kept so far on the calling thread, in the order they came (and any that come meanwhile, after
// them); later ones are handled as they come.
void start_handling_second_instances();

namespace detail {

// What a call link reaches, so that the routing can be tested apart from caller ID.
struct CallRoute {
    std::function<std::optional<std::string>(std::string_view)> normalize_phone;
    std::function<void(const std::string& number, std::string_view source, bool bring_to_front)>
        emit_caller_id;
    std::function<bool()> bring_to_front;
};

// Hand-overs kept until the program is ready for them, then handled in the order they came.
class HandoverGate {
public:
    using Handle = std::function<void(const std::vector<std::string>& args)>;
    explicit HandoverGate(Handle handle) : handle_(std::move(handle)) {}

    // Handles `args` at once when open, else keeps them.
    void arrive(std::vector<std::string> args);
    // Handles what was kept on the calling thread, and what arrives meanwhile after it, then lets
    // every later arrival through at once.
    void open();

private:
    const Handle handle_;
    std::mutex mutex_;
    std::deque<std::vector<std::string>> kept_;
    bool open_ = false;
};

// handle_deep_link with the call route given.
void handle_deep_link(const std::string& link, const CallRoute& route);

// The number text of a call link before normalisation: the value of the first "phone" or
// "number" query pair, else the path without leading and trailing "/". None when the link is
// not a "vorlu-biz" URL with the host "call".
std::optional<std::string> call_link_candidate(std::string_view link);

} // namespace detail

} // namespace vorlu::app
