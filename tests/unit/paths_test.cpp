/*
 * Checks where the program puts its data, configuration and log folders, and its temp folder. Each
 * case sets HOME, the XDG base variables or TMPDIR and reads the folder functions back.
 * EnvOverride records each variable's prior value before changing it and restores them
 * newest-first when it goes out of scope, so every case starts from the test's own environment.
 * Expected paths put the app identifier below the base folder, and the log folder is always logs
 * under the data folder.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/folders.h"
#include "config/identity.h"
#include "support/os/folders.h"

namespace vorlu {
namespace {
namespace fs = std::filesystem;

// Sets or unsets environment variables for one test and puts the old values back.
class EnvOverride {
public:
    // Newest-first matters when one name is set twice in a scope: the value saved first, the one
    // from before the test, is applied last.
    ~EnvOverride() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                ::unsetenv(it->first.c_str());
            }
        }
    }
    void set(const std::string& name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The app identifier as a path component, appended to every expected folder.
const fs::path kId{std::string(config::app_identifier())};

TEST(Paths, FollowTheXdgBaseFolders) {
    struct Case {
        const char* name;
        std::optional<std::string> data_home, config_home;
        fs::path data, config;
    };
    const Case cases[] = {
        {"defaults under HOME", std::nullopt, std::nullopt, "/h/.local/share" / kId,
         "/h/.config" / kId},
        {"empty values are unset", "", "", "/h/.local/share" / kId, "/h/.config" / kId},
        {"absolute values win", "/xd", "/xc", "/xd" / kId, "/xc" / kId},
        {"relative values are ignored", "rel/data", "./conf", "/h/.local/share" / kId,
         "/h/.config" / kId},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EnvOverride env;
        // HOME is pinned so the defaults are predictable, e.g. /h/.local/share followed by the
        // identifier.
        env.set("HOME", "/h");
        env.set("XDG_DATA_HOME", c.data_home);
        env.set("XDG_CONFIG_HOME", c.config_home);
        auto data = config::app_data_dir();
        auto config = config::app_config_dir();
        auto logs = config::app_log_dir();
        ASSERT_TRUE(data.ok() && config.ok() && logs.ok());
        EXPECT_EQ(*data, c.data);
        EXPECT_EQ(*config, c.config);
        EXPECT_EQ(*logs, c.data / "logs");
    }
}

TEST(Paths, HomeFallsBackToTheAccountEntryWithoutHome) {
    struct passwd* entry = ::getpwuid(::getuid());
    // Without a usable account entry there is nothing to compare the fallback against.
    if (entry == nullptr || entry->pw_dir == nullptr || *entry->pw_dir == '\0') {
        GTEST_SKIP() << "this account has no home folder entry";
    }
    const fs::path account_home = entry->pw_dir;
    // Both an unset HOME and an empty one must fall back to the account entry.
    for (const std::optional<std::string>& home :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        EnvOverride env;
        env.set("HOME", home);
        env.set("XDG_DATA_HOME", std::nullopt);
        auto dir = os::home_dir();
        ASSERT_TRUE(dir.ok()) << dir.error();
        EXPECT_EQ(*dir, account_home);
        auto data = config::app_data_dir();
        ASSERT_TRUE(data.ok());
        EXPECT_EQ(*data, account_home / ".local/share" / kId);
    }
}

TEST(Paths, TempFolderFromTmpdir) {
    EnvOverride env;
    env.set("TMPDIR", "/var/tmp/x");
    EXPECT_EQ(os::temp_dir(), fs::path("/var/tmp/x"));
    // Unsetting TMPDIR in the same scope must give /tmp.
    env.set("TMPDIR", std::nullopt);
    EXPECT_EQ(os::temp_dir(), fs::path("/tmp"));
}

} // namespace
} // namespace vorlu
