/*
 * Decides whether a page in a given window may invoke a command. A read-only table, built once,
 * maps each command name ("plugin:group|command" for shell commands, plain names for the program's
 * own) to grants. Each grant names a context and the windows it covers. command_allowed looks up
 * the command and passes if any grant covers the window and fits the page. Remote pages are judged
 * by comparing scheme, host and port as parsed by libcurl's URL API, with the last four parse
 * answers kept per thread.
 */
#include "config/permissions.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>

#include "config/identity.h"

namespace vorlu::config {
namespace {

// The window shell's core default commands that the "boot" capability grants, by group.
struct CoreGroup {
    std::string_view group;
    std::vector<std::string_view> commands;
};

// Function-local static, built on first call; the returned reference stays valid for the rest of
// the run.
const std::vector<CoreGroup>& core_defaults() {
    static const std::vector<CoreGroup> groups = {
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
          "supports_multiple_windows", "version", "shell_version"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"}},
        {"resources", {"close"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
          "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
          "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"webview",
         {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window",
         {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
          "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
          "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
          "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
          "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
          "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
          "scale_factor",       "scene_identifier",   "theme",           "title"}},
    };
    return groups;
}

// The program's own commands, all granted by "remote".
constexpr std::array<std::string_view, 17> kProgramCommands = {
    "app_info",     "callerid_test",  "check_update",  "close_display", "get_autostart",
    "get_settings", "install_update", "list_monitors", "list_printers", "list_serial_ports",
    "notify",       "open_display",   "print_raw",     "set_autostart", "set_badge",
    "set_settings", "show_main"};

// Where a grant admits a call from.
enum class Context { Local, Production, Development };

// One permission: a call passes it when the calling window's label is in windows and the page fits
// context.
struct Grant {
    Context context;
    std::vector<std::string_view> windows;
};

using Table = std::map<std::string, std::vector<Grant>, std::less<>>;

// "boot": the core defaults, local pages in "main". "remote": the program's commands and the
// event group, in "main" and "display", for local pages and both panel origins.
Table build_table() {
    Table table;
    for (const CoreGroup& group : core_defaults()) {
        for (std::string_view command : group.commands) {
            // For example, group "app" and command "version" give the key "plugin:app|version",
            // with one Local grant for "main" only.
            table[fmt::format("plugin:{}|{}", group.group, command)].push_back(
                {Context::Local, {"main"}});
        }
    }
    std::vector<std::string> remote(kProgramCommands.begin(), kProgramCommands.end());
    // The event commands already have a Local grant from the core defaults. After this loop each
    // of them holds four grants: that one plus the three remote ones.
    for (std::string_view command : {"emit", "emit_to", "listen", "unlisten"}) {
        remote.push_back(fmt::format("plugin:event|{}", command));
    }
    for (const std::string& command : remote) {
        auto& grants = table[command];
        // Three grants per remote command, one per context, each covering both the "main" and
        // "display" windows.
        for (Context context : {Context::Local, Context::Production, Context::Development}) {
            grants.push_back({context, {"main", "display"}});
        }
    }
    return table;
}

const Table& table() {
    // Built once under the static-initialisation rule, then only read, so concurrent readers see
    // the finished table.
    static const Table value = build_table();
    return value;
}

struct UrlHandle {
    // Deleter for unique_ptr, so the parsed URL handle goes back through libcurl's cleanup on
    // every return path.
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
};

// Copies one URL part out of libcurl's allocation into a std::string and frees the original; a
// failed get or a null value gives none.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) {
        return std::nullopt;
    }
    std::string text(value);
    curl_free(value);
    return text;
}

std::string ascii_lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        // Lowers only A–Z by adding 32 ('H' 72 becomes 'h' 104); other bytes, non-ASCII included,
        // pass unchanged.
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    });
    return text;
}

// Scheme, host and port of an absolute URL; none when it does not parse or names a user.
std::optional<Origin> read_origin(std::string_view text) {
    // The parser reads up to the first NUL byte, so a URL holding one would be judged by a part.
    if (text.empty() || text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    std::unique_ptr<CURLU, UrlHandle> url(curl_url());
    if (!url) {
        return std::nullopt;
    }
    // curl_url_set reads a NUL-terminated string, which a string_view does not guarantee.
    const std::string owned(text);
    if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_DISALLOW_USER) != CURLUE_OK) {
        return std::nullopt;
    }
    auto scheme = url_part(url.get(), CURLUPART_SCHEME, 0);
    auto host = url_part(url.get(), CURLUPART_HOST, 0);
    auto port = url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    // A URL that parses but has an empty host is refused, as is one missing any of the three
    // parts.
    if (!scheme || !host || !port || host->empty()) {
        return std::nullopt;
    }
    // Scheme and host are lowered so a difference in letter case alone does not break a match; the
    // port text is kept as returned.
    return Origin{ascii_lower(*scheme), ascii_lower(*host), *port};
}

// read_origin with the last few answers kept per thread: every call of a page names the page's
// URL and the panel's origins, so the same few texts come again and again.
std::optional<Origin> parse_origin(std::string_view text) {
    struct Entry {
        std::string text;
        std::optional<Origin> origin;
    };
    constexpr std::size_t kKept = 4;
    // thread_local, so no lock is needed; each thread keeps its own four entries.
    thread_local std::array<Entry, kKept> kept;
    thread_local std::size_t next = 0;
    for (const Entry& entry : kept) {
        // An empty entry is an unused slot. Empty input never matches one, and empty input is
        // never stored.
        if (!entry.text.empty() && entry.text == text) {
            return entry.origin;
        }
    }
    auto origin = read_origin(text);
    // Failed parses are kept too, with origin none. Texts over 2048 bytes are parsed on every call
    // and never kept.
    if (!text.empty() && text.size() <= 2048) {
        kept[next] = Entry{std::string(text), origin};
        // Round robin: slots 0, 1, 2, 3, then back to 0, overwriting the oldest entry.
        next = (next + 1) % kKept;
    }
    return origin;
}

// A Local grant needs only a local page. Production and Development grants need a remote page
// whose URL lies under that panel origin, so a local page never meets them.
bool page_matches(const PageContext& page, Context context, const PanelOrigins& origins) {
    switch (context) {
    case Context::Local:
        return page.local;
    case Context::Production:
        return !page.local && url_matches_origin(page.url, origins.production);
    case Context::Development:
        return !page.local && url_matches_origin(page.url, origins.development);
    }
    // Reached only for a Context value outside the three enumerators.
    return false;
}

} // namespace

bool url_matches_origin(std::string_view url, std::string_view origin) {
    const auto want = parse_origin(origin);
    const auto have = parse_origin(url);
    return want && have && want->scheme == have->scheme && want->host == have->host &&
           want->port == have->port;
}

bool command_allowed(std::string_view command, std::string_view window_label,
                     const PageContext& page, const PanelOrigins& origins) {
    // The map's std::less<> comparator lets find take the string_view directly, without building a
    // std::string key.
    const auto entry = table().find(command);
    if (entry == table().end()) {
        return false;
    }
    for (const Grant& grant : entry->second) {
        // Exact label comparison: a window labelled anything other than "main" or "display" meets
        // no grant.
        const bool window_covered = std::find(grant.windows.begin(), grant.windows.end(),
                                              window_label) != grant.windows.end();
        if (window_covered && page_matches(page, grant.context, origins)) {
            return true;
        }
    }
    return false;
}

bool command_allowed(std::string_view command, std::string_view window_label,
                     const PageContext& page) {
    // Uses the compiled-in panel URL and panel development URL as the production and development
    // origins.
    return command_allowed(command, window_label, page, {panel_url(), panel_dev_url()});
}

std::string not_allowed_text(std::string_view command) {
    // For example, "Command print_raw not allowed by ACL".
    return fmt::format("Command {} not allowed by ACL", command);
}

} // namespace vorlu::config
