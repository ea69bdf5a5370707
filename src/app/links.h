// Links of the program's own URL scheme: call links and other links for the panel.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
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
void on_second_instance(const std::vector<std::string>& args, const std::string& working_folder);

namespace detail {

// What a call link reaches, so that the routing can be tested apart from caller ID.
struct CallRoute {
    std::function<std::optional<std::string>(std::string_view)> normalize_phone;
    std::function<void(const std::string& number, std::string_view source, bool bring_to_front)>
        emit_caller_id;
    std::function<bool()> bring_to_front;
};

// handle_deep_link with the call route given.
void handle_deep_link(const std::string& link, const CallRoute& route);

// The number text of a call link before normalisation: the value of the first "phone" or
// "number" query pair, else the path without leading and trailing "/". None when the link is
// not a "vorlu-biz" URL with the host "call".
std::optional<std::string> call_link_candidate(std::string_view link);

} // namespace detail

} // namespace vorlu::app
