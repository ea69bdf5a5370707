// Which page may call which command: the two capabilities "boot" and "remote" resolved into
// one table that the bridge consults on every call.
#pragma once

#include <string>
#include <string_view>

namespace vorlu::config {

// The calling page: the program's own page ("local"), or a remote page with its full URL.
struct PageContext {
    bool local = false;
    std::string url;
};

// Main thread (read-only data, safe anywhere).
bool command_allowed(std::string_view command, std::string_view window_label,
                     const PageContext& page);

// "Command {} not allowed by ACL"
std::string not_allowed_text(std::string_view command);

} // namespace vorlu::config
