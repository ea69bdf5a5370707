/*
 * Loads the settings file into a store held as global state, answers the settings commands and
 * saves changes. A patch is merged into the current settings' JSON value under the store's lock
 * and read back by the settings reader. The result is written to the file by atomic replacement
 * and only then put in place. Listeners are told after the lock is released. register_store must
 * run before apply_settings_patch, which aborts when no store exists.
 */
#include "settings/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fmt/format.h>
#include <system_error>

#include "config/folders.h"
#include "support/files.h"
#include "support/log.h"
#include "support/os/folders.h"
#include "support/text.h"

namespace vorlu::settings {
namespace fs = std::filesystem;

namespace {
// Null until register_store runs; while null, current_settings gives defaults and store() returns
// null.
std::unique_ptr<SettingsStore> g_store;

constexpr std::string_view kFileName = "settings.json";
constexpr std::string_view kFallbackFolder = "vorlu-desktop";

SettingsStore& registered_store() {
    if (!g_store) {
        std::abort(); // the set-up step registers the store before any command can run
    }
    return *g_store;
}

// When app_data_dir yields nothing, the settings live in a fixed folder under the temporary
// folder.
fs::path data_folder() {
    if (auto dir = config::app_data_dir()) {
        return *dir;
    }
    return os::temp_dir() / kFallbackFolder;
}

Status os_error(int error_number) {
    return make_error(text::os_error_text(error_number));
}

Status write_all(int fd, std::string_view text) {
    if (const int error_number = files::write_all(fd, text); error_number != 0) {
        return os_error(error_number);
    }
    return {};
}
} // namespace

std::unique_ptr<SettingsStore> load_settings() {
    const fs::path folder = data_folder();
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    fs::path path = folder / kFileName;

    Settings settings;
    // A missing file, invalid UTF-8 or text the reader refuses all leave the defaults in place,
    // and the file is not rewritten here.
    if (auto text = files::read_whole_file(path); text && text::is_valid_utf8(*text)) {
        if (auto read = settings_from_text(*text)) {
            settings = std::move(*read);
        }
    }
    return std::make_unique<SettingsStore>(std::move(path), std::move(settings));
}

void register_store(std::unique_ptr<SettingsStore> store) {
    g_store = std::move(store);
}
SettingsStore* store() {
    return g_store.get();
}

Settings current_settings() {
    return g_store ? g_store->copy() : Settings{};
}

Status save_settings_file(const fs::path& path, std::string_view text) {
    fs::path temporary = path;
    // The process id keeps two processes saving the same file from sharing one temporary name,
    // e.g. "settings.json.4321.tmp".
    temporary += fmt::format(".{}.tmp", ::getpid());
    // The new file is made afresh: whatever already has its name (a leftover, a link to another
    // file, a FIFO) is taken away first rather than written through.
    auto make = [&] {
        return ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                      0666);
    };
    int fd = make();
    // Only one retry: if the unlink or the second open fails, the errno of that failing step is
    // returned.
    if (fd < 0 && errno == EEXIST && ::unlink(temporary.c_str()) == 0) {
        fd = make();
    }
    if (fd < 0) {
        return os_error(errno);
    }
    Status written = write_all(fd, text);
    // Each later step runs only while written is still good, so the first error is the one
    // reported; close runs on every path.
    if (written && ::fsync(fd) != 0) {
        written = os_error(errno);
    }
    if (::close(fd) != 0 && written) {
        written = os_error(errno);
    }
    if (written && ::rename(temporary.c_str(), path.c_str()) != 0) {
        written = os_error(errno);
    }
    // On any failure the temporary is removed and the file at path keeps its old text.
    if (!written) {
        ::unlink(temporary.c_str());
        return written;
    }
    // Make the rename itself durable; a failure here leaves a complete file either way.
    if (const int dir = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(),
                               O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

Result<Settings> apply_settings_patch(const nlohmann::json& patch) {
    log::info(log::kTargetLib, fmt::format("settings changed: {}", patch_keys(patch)));
    // Copied before the lock is taken, because copy() locks the same mutex, which is not
    // recursive.
    const Settings before = current_settings();
    SettingsStore& store = registered_store();
    Settings next;
    {
        std::lock_guard lock(store.mutex());
        nlohmann::json merged = settings_to_value(store.settings_locked());
        merge_json(merged, patch);
        auto read = settings_from_value(merged);
        if (!read) {
            return make_error(fmt::format("invalid settings: {}", read.error()));
        }
        next = std::move(*read);
        // Saving comes before the settings in memory are replaced, so a failed save leaves both
        // the file and the store at the old settings.
        if (auto saved = save_settings_file(store.file(), write_settings_pretty(next)); !saved) {
            return make_error(saved.error());
        }
        store.settings_locked() = next;
    }
    // Runs without the lock, so a listener may call current_settings without deadlocking.
    store.tell_listeners(before, next);
    return next;
}

nlohmann::json get_settings() {
    return settings_to_value(current_settings());
}

Result<nlohmann::json> set_settings(const nlohmann::json& patch) {
    auto applied = apply_settings_patch(patch);
    if (!applied) {
        return make_error(applied.error());
    }
    return settings_to_value(*applied);
}

void get_settings(const shell::Responder& responder) {
    responder.resolve_json_text(write_settings_compact(current_settings()));
}

void set_settings(const nlohmann::json& patch, const shell::Responder& responder) {
    auto applied = apply_settings_patch(patch);
    if (!applied) {
        responder.reject(applied.error());
        return;
    }
    responder.resolve_json_text(write_settings_compact(*applied));
}

} // namespace vorlu::settings
