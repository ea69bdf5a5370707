// Links of the program's own URL scheme: call links and other links for the panel.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vorlu::app {

inline constexpr const char* kOpenUrlEvent = "deep-link://new-url";

// A call link becomes an incoming call; any other link shows the main window and is passed to
// the panel as "deep-link". Any thread.
void handle_deep_link(const std::string& link);

// Native listener of "deep-link://new-url"; main thread.
void on_deep_link_event(const std::string& payload);

// The first argument (the program's path counts) that begins with "vorlu-biz://".
std::optional<std::string> find_link_argument(const std::vector<std::string>& args);

// Body of the start-up link thread: waits 4 s, then handles the link.
void deliver_startup_deep_link(std::string link);

} // namespace vorlu::app
