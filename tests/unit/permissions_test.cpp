/*
 * Checks the command gate that decides, from a command name, a window label and the calling page,
 * whether a page may call into the program. A page is either the local boot page or a remote URL,
 * and a remote URL counts only when it matches one of the PanelOrigins. The tests cross every name
 * list with every caller from callers() and derive the expected answer from the caller's flags.
 * Program and event commands are allowed in main or display from local or panel pages, core plugin
 * commands only for the boot page in main, and any other name nowhere. URL matching is checked
 * separately for scheme, host case, port, user info and lookalike hosts.
 */
#include "config/permissions.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorlu::config {
namespace {

const PanelOrigins kOrigins{"https://biz.vorlu.ir", "https://dev.vorlu.ir"};

// The first field marks the page as local; in these tests only the boot page sets it.
PageContext boot_page() {
    return {true, "vorlu://localhost/index.html"};
}
// Remote pages are never local, so only the URL can make them panel pages.
PageContext remote(std::string url) {
    return {false, std::move(url)};
}

// Every check here except the ones with their own origins goes through the two production panel
// origins.
bool allowed(std::string_view command, std::string_view window, const PageContext& page) {
    return command_allowed(command, window, page, kOrigins);
}

// Commands a main or display window may call from the boot page or from a panel page.
const std::vector<std::string> kProgramCommands = {
    "app_info",     "callerid_test",  "check_update",  "close_display", "get_autostart",
    "get_settings", "install_update", "list_monitors", "list_printers", "list_serial_ports",
    "notify",       "open_display",   "print_raw",     "set_autostart", "set_badge",
    "set_settings", "show_main"};

// Event plugin commands follow the program commands' rule and also count toward the 92-name total
// checked below.
const std::vector<std::string> kEventCommands = {"plugin:event|emit", "plugin:event|emit_to",
                                                 "plugin:event|listen", "plugin:event|unlisten"};

// Builds each boot-only name as plugin:<group>|<command>, e.g. group window with command title
// gives plugin:window|title.
std::vector<std::string> boot_only_commands() {
    const std::vector<std::pair<std::string, std::vector<std::string>>> groups = {
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
          "supports_multiple_windows", "version", "shell_version"}},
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
    std::vector<std::string> names;
    for (const auto& [group, commands] : groups) {
        for (const auto& command : commands) {
            names.push_back("plugin:" + group + "|" + command);
        }
    }
    return names;
}

// Every page and window combination the grants distinguish, plus ones no grant covers.
struct Caller {
    std::string window;
    PageContext page;
    bool is_local;
    bool is_panel;
};

// Four windows times four pages gives 16 callers: the boot page, the two panel origins and one
// foreign site, each in main, display, an unlisted window and an empty label.
std::vector<Caller> callers() {
    std::vector<Caller> out;
    for (std::string window : {"main", "display", "other", ""}) {
        out.push_back({window, boot_page(), true, false});
        out.push_back({window, remote("https://biz.vorlu.ir/orders"), false, true});
        out.push_back({window, remote("https://dev.vorlu.ir/"), false, true});
        out.push_back({window, remote("https://example.com/"), false, false});
    }
    return out;
}

TEST(Permissions, ProgramAndEventCommandsFollowTheRemoteCapability) {
    std::vector<std::string> names = kProgramCommands;
    names.insert(names.end(), kEventCommands.begin(), kEventCommands.end());
    for (const auto& name : names) {
        for (const auto& caller : callers()) {
            // Only main and display hold the remote capability; the other and empty labels never
            // pass.
            const bool program_window = caller.window == "main" || caller.window == "display";
            // For example, dev.vorlu.ir in display gives true and the boot page in other gives
            // false.
            const bool expected = program_window && (caller.is_local || caller.is_panel);
            EXPECT_EQ(allowed(name, caller.window, caller.page), expected)
                << name << " from " << caller.page.url << " in '" << caller.window << "'";
        }
    }
}

TEST(Permissions, CoreDefaultsOnlyForTheBootPageInMain) {
    const auto names = boot_only_commands();
    // The 88 core names plus the 4 event commands are pinned at 92, so a name added to or dropped
    // from either list shows up here.
    ASSERT_EQ(names.size() + kEventCommands.size(), 92u);
    for (const auto& name : names) {
        for (const auto& caller : callers()) {
            // A panel page in main is refused these, unlike the program commands.
            const bool expected = caller.window == "main" && caller.is_local;
            EXPECT_EQ(allowed(name, caller.window, caller.page), expected)
                << name << " from " << caller.page.url << " in '" << caller.window << "'";
        }
    }
}

TEST(Permissions, NamesOutsideTheTableAreRefusedEverywhere) {
    // Plugin commands with no grant, core commands outside the defaults, and names that differ
    // from granted ones by case, a space or a missing prefix. Matching must be exact.
    const std::vector<std::string> names = {
        // the plug-in components
        "plugin:autostart|enable", "plugin:autostart|is_enabled", "plugin:deep-link|get_current",
        "plugin:log|log", "plugin:notification|notify", "plugin:notification|is_permission_granted",
        "plugin:process|restart", "plugin:process|exit", "plugin:updater|check",
        "plugin:updater|download_and_install", "plugin:window-state|save_window_state",
        // core commands outside the defaults
        "plugin:window|close", "plugin:window|hide", "plugin:window|show",
        "plugin:window|set_title", "plugin:webview|create_webview", "plugin:app|app_show",
        // near misses of granted names
        "App_info", "app_info ", "", "plugin:event|", "plugin:window|is_visible ", "event|listen"};
    for (const auto& name : names) {
        for (const auto& caller : callers()) {
            EXPECT_FALSE(allowed(name, caller.window, caller.page))
                << name << " from " << caller.page.url << " in '" << caller.window << "'";
        }
    }
}

TEST(Permissions, PanelPageUrls) {
    struct Case {
        std::string_view url;
        bool admitted;
    };
    // Admitted: https, or upper-case HTTPS, on the default port with a panel host in any case and
    // any path, query or fragment. Refused: user info, other ports, other schemes, lookalike
    // hosts, an origin that appears only in the path, query or fragment, and text with no scheme.
    const Case cases[] = {
        {"https://biz.vorlu.ir", true},
        {"https://biz.vorlu.ir/", true},
        {"https://biz.vorlu.ir/a/b/c?x=1&y=2#frag", true},
        {"https://biz.vorlu.ir:443/orders", true},
        {"https://BIZ.Vorlu.IR/orders", true},
        {"HTTPS://biz.vorlu.ir/", true},
        {"https://dev.vorlu.ir/deep/path?q#f", true},
        {"http://biz.vorlu.ir/", false},
        {"http://dev.vorlu.ir/", false},
        {"https://biz.vorlu.ir:8443/", false},
        {"wss://biz.vorlu.ir/", false},
        {"https://biz.vorlu.ir.evil.com/", false},
        {"https://evilbiz.vorlu.ir/", false},
        {"https://vorlu.ir/", false},
        {"https://biz.vorlu.ir@evil.com/", false},
        {"https://user:pw@biz.vorlu.ir/", false},
        {"https://evil.com/https://biz.vorlu.ir/", false},
        {"https://evil.com/?https://biz.vorlu.ir", false},
        {"https://evil.com/#https://biz.vorlu.ir", false},
        {"biz.vorlu.ir", false},
        {"//biz.vorlu.ir/", false},
        {"about:blank", false},
        {std::string_view("https://biz.vorlu.ir\0.evil.com/", 31), false},
        {"", false},
    };
    // The 31-byte case keeps its embedded NUL in both the string_view and the std::string built
    // from it, so the matcher sees the bytes after it and must still refuse.
    for (const auto& c : cases) {
        // Both program windows must agree, so the answer depends on the URL alone.
        for (const char* window : {"main", "display"}) {
            EXPECT_EQ(allowed("get_settings", window, remote(std::string(c.url))), c.admitted)
                << c.url << " in " << window;
        }
    }
}

TEST(Permissions, ExamplesOfTheCapabilities) {
    EXPECT_TRUE(allowed("print_raw", "main", remote("https://biz.vorlu.ir/pos")));
    // The same panel page that may print is refused a core window command.
    EXPECT_FALSE(allowed("plugin:window|is_visible", "main", remote("https://biz.vorlu.ir/pos")));
    EXPECT_TRUE(allowed("plugin:window|is_visible", "main", boot_page()));
    EXPECT_TRUE(allowed("set_badge", "display", remote("https://dev.vorlu.ir/display?m=1")));
    EXPECT_FALSE(allowed("app_info", "main", remote("http://biz.vorlu.ir/")));
    EXPECT_TRUE(allowed("plugin:event|listen", "main", boot_page()));
    EXPECT_TRUE(allowed("plugin:event|listen", "main", remote("https://biz.vorlu.ir/")));
    EXPECT_TRUE(allowed("plugin:event|listen", "display", remote("https://biz.vorlu.ir/")));
    // A remote page is never local, whatever its URL says.
    EXPECT_FALSE(allowed("plugin:window|is_visible", "main", remote("vorlu://localhost/")));
    // The refusal text embeds the command name in a fixed sentence.
    EXPECT_EQ(not_allowed_text("plugin:window|is_visible"),
              "Command plugin:window|is_visible not allowed by ACL");
}

TEST(Permissions, OriginsWithPorts) {
    // The test build serves the panel on local ports over plain http.
    const PanelOrigins local{"http://127.0.0.1:47380", "http://localhost:47381"};
    // The port is part of the origin: 47380 and 47381 are different origins, and a URL with no
    // port does not match an origin that has one.
    EXPECT_TRUE(command_allowed("app_info", "main", remote("http://127.0.0.1:47380/x?y"), local));
    EXPECT_TRUE(command_allowed("app_info", "display", remote("http://localhost:47381/"), local));
    EXPECT_FALSE(command_allowed("app_info", "main", remote("http://127.0.0.1:47381/"), local));
    EXPECT_FALSE(command_allowed("app_info", "main", remote("http://127.0.0.1/"), local));
    EXPECT_FALSE(command_allowed("app_info", "main", remote("https://127.0.0.1:47380/"), local));
    EXPECT_FALSE(command_allowed("app_info", "main", remote("http://localhost:47380/"), local));
    // An explicit default port, here 80 for http, matches an origin that leaves it out. An origin
    // text that does not parse matches nothing.
    EXPECT_TRUE(url_matches_origin("http://example.org:80/a", "http://example.org"));
    EXPECT_FALSE(url_matches_origin("http://example.org/a", "not a url"));
}

TEST(Permissions, UrlsThatComeAgainGetTheSameAnswer) {
    // More texts than the parser keeps answers for, asked in turn and back again.
    struct Case {
        const char* url;
        const char* origin;
        bool matches;
    };
    const Case cases[] = {
        {"https://biz.vorlu.ir/pos", "https://biz.vorlu.ir", true},
        {"https://biz.vorlu.ir.evil.example/", "https://biz.vorlu.ir", false},
        {"http://127.0.0.1:47380/x", "http://127.0.0.1:47380", true},
        {"http://127.0.0.1:47381/x", "http://127.0.0.1:47380", false},
        {"https://user@biz.vorlu.ir/", "https://biz.vorlu.ir", false},
        {"HTTPS://BIZ.VORLU.IR:443/a", "https://biz.vorlu.ir", true},
    };
    // Rounds alternate forward and backward order, so each URL is asked again after others may
    // have replaced its kept answer; a stale or mixed-up answer would flip an expectation.
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            // For example, round 1 with i 0 picks cases[5], the upper-case URL.
            const Case& c = round % 2 == 0 ? cases[i] : cases[std::size(cases) - 1 - i];
            EXPECT_EQ(url_matches_origin(c.url, c.origin), c.matches)
                << c.url << " round " << round;
        }
    }
}

} // namespace
} // namespace vorlu::config
