/*
 * Works out the user's home, data, config, log and temporary folders from environment variables,
 * treating empty variables as unset. When HOME is missing, the account database supplies the home
 * folder. The XDG folders fall back to fixed names under home only when their variable is
 * unusable. Log folders sit under the data folder, so a failure to find home passes up unchanged
 * through every caller.
 */
#include "support/os/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace vorlu::os {
namespace fs = std::filesystem;

namespace {
// A variable that is set but empty counts as unset, so HOME= or TMPDIR= falls through to the
// fallback.
const char* non_empty_env(const char* name) {
    const char* v = std::getenv(name);
    return (v != nullptr && *v != '\0') ? v : nullptr;
}

// The home folder of the user's account entry, for processes started without HOME
// (some service managers and cron jobs).
std::optional<fs::path> passwd_home() {
    // sysconf gives -1 when it knows no limit; the first try then uses 4096 bytes.
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 4096);
    for (;;) {
        struct passwd entry {};
        struct passwd* found = nullptr;
        int err = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the entry did not fit, so the buffer doubles and the lookup repeats: 4096,
        // 8192, and so on. Growth stops once the buffer reaches 1 MiB, and the ERANGE then ends
        // the lookup below.
        if (err == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // No entry for this user id, or an empty home field, gives none rather than an empty path.
        if (err != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
            return std::nullopt;
        }
        return fs::path(found->pw_dir);
    }
}

// An XDG base folder: the variable when it holds an absolute path (relative values are
// ignored, as the XDG base-directory rules require), else home + fallback.
Result<fs::path> xdg_dir(const char* variable, const char* fallback) {
    // A relative value is passed over just like an unset one, so it gets the home-based fallback.
    if (const char* v = non_empty_env(variable); v != nullptr && fs::path(v).is_absolute()) {
        return fs::path(v);
    }
    auto home = home_dir();
    if (!home) {
        return home;
    }
    return *home / fallback;
}
} // namespace

Result<fs::path> home_dir() {
    if (const char* h = non_empty_env("HOME"); h != nullptr) {
        return fs::path(h);
    }
    if (auto home = passwd_home()) {
        return *home;
    }
    return make_error("Failed to find home directory");
}

Result<fs::path> app_data_dir(std::string_view identifier) {
    auto base = xdg_dir("XDG_DATA_HOME", ".local/share");
    if (!base) {
        return base;
    }
    return *base / std::string(identifier);
}

Result<fs::path> config_home() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

Result<fs::path> app_config_dir(std::string_view identifier) {
    auto base = config_home();
    if (!base) {
        return base;
    }
    return *base / std::string(identifier);
}

Result<fs::path> app_log_dir(std::string_view identifier) {
    auto data = app_data_dir(identifier);
    if (!data) {
        return data;
    }
    return *data / "logs";
}

fs::path temp_dir() {
    if (const char* t = non_empty_env("TMPDIR"); t != nullptr) {
        return fs::path(t);
    }
    return fs::path("/tmp");
}

} // namespace vorlu::os
