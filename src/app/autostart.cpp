/*
 * Manages the start-at-login file. `autostart_entry` pairs the folder and file name that
 * `os::autostart_place` gives for the product with the executable path, which is resolved once per
 * run. The entry counts as enabled exactly when its file exists. Enabling checks the executable,
 * creates the folder when needed and writes the content `os::autostart_file` builds; disabling
 * removes the file. `set_autostart` then reads the state back from disk, so its answer is what the
 * file system now shows.
 */
#include "app/autostart.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "config/identity.h"
#include "support/files.h"
#include "support/os/autostart.h"
#include "support/os/executable.h"
#include "support/text.h"
#include "support/unique_fd.h"

namespace vorlu::app {
namespace fs = std::filesystem;

namespace {

// Escapes only `&` and `<`, which is enough for text inside an element. Each character is handled
// once, so "a&b<c" becomes "a&amp;b&lt;c" with no double escaping.
std::string xml_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else {
            out += c;
        }
    }
    return out;
}

// The running executable with symbolic links resolved, fixed for the run: after an update has
// swapped the program's folder the entry still names the same path.
const fs::path& executable_path() {
    static const fs::path path = [] {
        auto resolved = os::executable_path();
        // A failed resolution leaves an empty path, which `enable_autostart` then rejects as not
        // existing.
        return resolved ? *resolved : fs::path();
    }();
    return path;
}

} // namespace

std::string launch_agent_plist(std::string_view label, std::string_view executable) {
    return fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                       "<plist version=\"1.0\">\n"
                       "  <dict>\n"
                       "  <key>Label</key>\n"
                       "  <string>{}</string>\n"
                       "  <key>AssociatedBundleIdentifiers</key>\n"
                       "  <array></array>\n"
                       "  <key>ProgramArguments</key>\n"
                       "  <array><string>{}</string><string>{}</string></array>\n"
                       "  <key>RunAtLoad</key>\n"
                       "  <true/>\n"
                       "  </dict>\n"
                       "</plist>",
                       xml_text(label), xml_text(executable), config::kHiddenArgument);
}

Result<AutostartEntry> autostart_entry() {
    auto place = os::autostart_place(config::kProductName);
    if (!place) {
        return Error{place.error()};
    }
    return AutostartEntry{std::move(place->folder), std::move(place->file_name), executable_path()};
}

bool autostart_enabled(const AutostartEntry& entry) {
    std::error_code error;
    // An error while checking also yields false, so an unreadable folder reports disabled.
    return fs::exists(entry.folder / entry.file_name, error);
}

Status enable_autostart(const AutostartEntry& entry) {
    std::error_code error;
    // Existence is checked before absoluteness, so an empty path, or an error from `exists`,
    // reports "doesn't exist".
    if (!fs::exists(entry.executable, error)) {
        return make_error(fmt::format("app path doesn't exist: {}", entry.executable.string()));
    }
    if (!entry.executable.is_absolute()) {
        return make_error(fmt::format("app path is not absolute: {}", entry.executable.string()));
    }
    // The folder is created only when absent; a failed creation returns its own error and nothing
    // is written.
    if (!fs::exists(entry.folder, error)) {
        if (Status made = os::make_autostart_folder(entry.folder); !made) {
            return made;
        }
    }
    return files::write_whole_file(entry.folder / entry.file_name,
                                   os::autostart_file(config::kProductName,
                                                      entry.executable.string()));
}

Status disable_autostart(const AutostartEntry& entry) {
    const fs::path file = entry.folder / entry.file_name;
    std::error_code error;
    // An absent file counts as already disabled and succeeds. `errno` is read right after a failed
    // `unlink`, before any other call can change it.
    if (fs::exists(file, error) && ::unlink(file.c_str()) != 0) {
        return make_error(text::os_error_text(errno));
    }
    return {};
}

Result<bool> get_autostart() {
    auto entry = autostart_entry();
    if (!entry) {
        return Error{entry.error()};
    }
    return autostart_enabled(*entry);
}

Result<bool> set_autostart(bool enabled) {
    auto entry = autostart_entry();
    if (!entry) {
        return Error{entry.error()};
    }
    // A failed change returns its error. On success the answer comes from a fresh lookup, so it
    // reflects the file actually present.
    const Status changed = enabled ? enable_autostart(*entry) : disable_autostart(*entry);
    if (!changed) {
        return Error{changed.error()};
    }
    return get_autostart();
}

} // namespace vorlu::app
