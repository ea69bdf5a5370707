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

// The panel's two origins that the "remote" capability covers, such as "https://biz.vorlu.ir".
struct PanelOrigins {
    std::string_view production;
    std::string_view development;
};

// Main thread (read-only data, safe anywhere). Checks against the configured panel origins.
bool command_allowed(std::string_view command, std::string_view window_label,
                     const PageContext& page);

// The same check against the given origins.
bool command_allowed(std::string_view command, std::string_view window_label,
                     const PageContext& page, const PanelOrigins& origins);

// Whether the page URL `url` lies under `origin`: the same scheme, host and port (the scheme's
// default port when either leaves it out); path, query and fragment do not matter. A URL that
// does not parse, or that carries a user name or password, never matches.
bool url_matches_origin(std::string_view url, std::string_view origin);

// "Command {} not allowed by ACL"
std::string not_allowed_text(std::string_view command);

} // namespace vorlu::config
