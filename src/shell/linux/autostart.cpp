#include "support/os/autostart.h"

#include <system_error>

#include <fmt/format.h>

#include "config/identity.h"
#include "shell/linux/xdg_autostart.h"
#include "support/os/folders.h"
#include "support/text.h"

namespace vorlu::os {
namespace {

// A value of a desktop entry's string type: backslash and control characters escaped.
std::string desktop_string_value(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

namespace xdg {

std::string desktop_exec_argument(std::string_view executable) {
    // Quoted as one argument: inside double quotes '"', '`', '$' and '\' take a backslash, and
    // '%' is doubled so that it cannot start a field code. The string-value escaping of the key
    // then applies on top (a literal backslash ends up as four).
    std::string quoted = "\"";
    for (char c : executable) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (c == '%') {
            quoted += "%%";
        } else {
            quoted += c;
        }
    }
    quoted += '"';
    return desktop_string_value(quoted);
}

} // namespace xdg

std::string autostart_file(std::string_view name, std::string_view executable) {
    return fmt::format("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name={}\n"
                       "Exec={} {}\n"
                       "Terminal=false\n",
                       desktop_string_value(name), xdg::desktop_exec_argument(executable),
                       config::kHiddenArgument);
}

Result<AutostartPlace> autostart_place(std::string_view name) {
    auto base = config_home();
    if (!base) {
        return Error{base.error()};
    }
    return AutostartPlace{*base / "autostart", std::string(name) + ".desktop"};
}

Status make_autostart_folder(const std::filesystem::path& folder) {
    // A fresh account may have no ~/.config yet; the autostart folder needs its parents.
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        return make_error(text::os_error_text(error.value()));
    }
    return {};
}

} // namespace vorlu::os
