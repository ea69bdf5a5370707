/*
 * Checks the app-info record and the pieces it is built from: the numeric version code, the
 * normalised OS version text, the VERSION_ID parser for os-release text, and the reader that
 * fetches the OS version. os::set_os_release_files points the reader at files inside a temporary
 * folder, so the tests can rewrite, rename, remove or restrict those files between calls and see
 * each change on the next call; an empty list restores the default files. One test forks a child
 * under another user to check read access and leftover descriptors, and the last one parses
 * app_info output to check its values and key order.
 */
#include "app/app_info.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/identity.h"
#include "config/process_values.h"
#include "support/os/os_version.h"
#include "support/os_release.h"
#include "test_util.h"

namespace vorlu::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using testing::ScopedEnv;
using testing::TempFolder;
using testing::write_file;

// --- version and OS version ----------------------------------------------------------------------

TEST(AppInfo, VersionCode) {
    // The package version gives 10000, matching the versionName 1.0.0 checked in the record test.
    EXPECT_EQ(semver::version_code(config::kPackage.version), 10000u);
    // The code is major times 10000 plus minor times 100 plus patch: 1*10000 + 2*100 + 345 =
    // 10545, so a patch above 99 spills into the minor digits.
    EXPECT_EQ(semver::version_code({1, 2, 345, "", ""}), 10545u);
    EXPECT_EQ(semver::version_code({0, 0, 7, "", ""}), 7u);
    // Pre-release and build parts leave the code alone: 2.1.0-beta.1+abc gives 20100, the same as
    // 2.1.0.
    EXPECT_EQ(semver::version_code({2, 1, 0, "beta.1", "abc"}), 20100u);
}

// One to three dot-separated numbers, after surrounding whitespace is trimmed, are padded to three
// parts; any other non-empty text passes through untouched, and a missing or empty value reads as
// Unknown.
TEST(AppInfo, OsVersionForms) {
    struct Case {
        std::optional<std::string> raw;
        const char* expected;
    };
    // Each part must fit in an unsigned 64-bit value: 18446744073709551615 is padded, while one
    // more no longer parses and is kept as written, as are a trailing dot, a sign, a fourth part
    // and words.
    const Case cases[] = {
        {"14.5", "14.5.0"},
        {"10.15.7", "10.15.7"},
        {"12", "12.0.0"},
        {" 14.5\n", "14.5.0"},
        {"15.1 beta", "15.1 beta"},
        {"1.2.3.4", "1.2.3.4"},
        {"14.", "14."},
        {"-1.0", "-1.0"},
        {"18446744073709551615", "18446744073709551615.0.0"},
        {"18446744073709551616", "18446744073709551616"},
        {"bookworm/sid", "bookworm/sid"},
        {std::nullopt, "Unknown"},
        {"", "Unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(os_version_text(c.raw), c.expected) << c.raw.value_or("<none>");
    }
}

// VERSION_ID may be bare or quoted in single or double quotes, with backslash escapes inside
// double quotes; the key must match the whole name, so MY_VERSION_ID is ignored, and a text
// without it gives nullopt.
TEST(AppInfo, OsReleaseVersionId) {
    EXPECT_EQ(os_release::version_id("NAME=\"Debian\"\nVERSION_ID=\"12\"\nID=debian\n"), "12");
    EXPECT_EQ(os_release::version_id("VERSION_ID=22.04\n"), "22.04");
    EXPECT_EQ(os_release::version_id("VERSION_ID='9.3'"), "9.3");
    EXPECT_EQ(os_release::version_id("VERSION_ID=\"a\\\"b\"\n"), "a\"b");
    EXPECT_EQ(os_release::version_id("NAME=Debian\nPRETTY_NAME=\"Debian sid\"\n"), std::nullopt);
    EXPECT_EQ(os_release::version_id("MY_VERSION_ID=3\n"), std::nullopt);
    // Lines end in LF or CRLF, the last VERSION_ID counts, and the last line needs no end.
    EXPECT_EQ(os_release::version_id("VERSION_ID=11\r\n\n  VERSION_ID=\"12\"\r\nID=x"), "12");
    EXPECT_EQ(os_release::version_id("ID=x\nVERSION_ID=13"), "13");
}

// Each app_info call reads the file again instead of keeping an earlier answer, even when a rename
// or an in-place write leaves the size and times unchanged.
TEST(AppInfo, ReadsTheOsVersionOnEveryCall) {
    TempFolder folder;
    ScopedEnv data("XDG_DATA_HOME", folder.path().c_str());
    const fs::path etc = folder.path() / "os-release";
    const fs::path lib = folder.path() / "usr-lib-os-release";
    // etc is tried first, and lib is used when etc cannot be read as a file.
    os::set_os_release_files({etc, lib});
    auto os_version = [] { return json::parse(app_info())["osVersion"].get<std::string>(); };

    write_file(etc, "ID=debian\nVERSION_ID=\"12\"\n");
    EXPECT_EQ(os_version(), "12.0.0");
    write_file(etc, "ID=debian\nVERSION_ID=\"13.1\"\n"); // upgraded while the program runs
    EXPECT_EQ(os_version(), "13.1.0");
    // A package manager writes the new file beside the old one and renames it over: same size.
    write_file(folder.path() / "os-release.new", "ID=debian\nVERSION_ID=\"13.2\"\n");
    fs::rename(folder.path() / "os-release.new", etc);
    EXPECT_EQ(os_version(), "13.2.0");
    write_file(etc, "ID=debian\nVERSION_ID=\"13.3\"\n"); // in place, same size, same times
    EXPECT_EQ(os_version(), "13.3.0");
    // Whatever the file holds comes through as JSON text.
    write_file(etc, "VERSION_ID=\"a\\\"b\\\\\xff\"\n");
    // Inside the quotes the escaped quote and escaped backslash decode to plain ones, and the byte
    // that is not UTF-8 comes out as the replacement character in the JSON text.
    EXPECT_EQ(os_version(), "a\"b\\\xEF\xBF\xBD");
    fs::remove(etc);
    // With a folder where etc was, the reader moves on to lib.
    fs::create_directory(etc); // a folder in its place is no file to read
    write_file(lib, "VERSION_ID=trixie/sid\n");
    EXPECT_EQ(os_version(), "trixie/sid");
    fs::remove(etc);
    fs::remove(lib);
    // With neither file present there is no value, which the record shows as Unknown.
    EXPECT_EQ(os_version(), "Unknown");
    write_file(etc, "VERSION_ID=\"14\"\n");
    // resize_file extends the file to 20 GiB (20 << 30 bytes) without writing data; its valid
    // first line is still not used, so the size alone rules the file out.
    fs::resize_file(etc, std::uintmax_t{20} << 30); // a sparse giant is no os-release
    EXPECT_EQ(os_version(), "Unknown");
    fs::remove(etc);

    // An empty list gives the reader back its default files, so the record must then agree with a
    // direct query.
    os::set_os_release_files({});
    EXPECT_EQ(os_version(), os_version_text(os::query_os_version()));
}

TEST(AppInfo, ReadsOnlyAnOsReleaseItMayStillOpen) {
    // The program keeps os-release open between calls: a file it may no longer open, or that is
    // gone, must not be read through the descriptor it kept. Root may open anything, so a child
    // process runs as another user.
    TempFolder folder;
    // Opened to every user so that the child, after dropping to another uid, can still create and
    // remove files in the folder.
    fs::permissions(folder.path(), fs::perms::all);
    const fs::path etc = folder.path() / "os-release";
    const fs::path lib = folder.path() / "usr-lib-os-release";
    write_file(lib, "VERSION_ID=77.7\n");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Root can open any file whatever its mode, so the child switches to an unprivileged uid;
        // exit code 100 reports a failed switch.
        if (::geteuid() == 0 && ::setuid(54321) != 0) {
            ::_exit(100);
        }
        // Walks the child's open descriptors through /proc/self/fd and reports whether any still
        // points into the temporary folder.
        const auto holds_removed_file = [&] {
            for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
                std::error_code ec;
                const std::string target = fs::read_symlink(entry.path(), ec).string();
                if (target.rfind(folder.path().string(), 0) == 0) {
                    return true;
                }
            }
            return false;
        };
        os::set_os_release_files({etc, lib});
        write_file(etc, "VERSION_ID=50.1\n");
        // Each check ORs in its own bit, so the exit status tells which steps failed, as the
        // message below spells out.
        int failed = 0;
        failed |= os::query_os_version() != "50.1" ? 1 : 0;
        // With no read permission, etc can no longer be opened by this user, so the answer must
        // come from lib even though etc was read before.
        fs::permissions(etc, fs::perms::none);
        failed |= os::query_os_version() != "77.7" ? 2 : 0;
        fs::permissions(etc, fs::perms::owner_read | fs::perms::owner_write);
        failed |= os::query_os_version() != "50.1" ? 4 : 0;
        fs::remove(etc);
        // After removal the value falls back to lib, and a new etc written in its place is read
        // fresh.
        failed |= os::query_os_version() != "77.7" ? 8 : 0;
        write_file(etc, "VERSION_ID=50.2\n");
        failed |= os::query_os_version() != "50.2" ? 8 : 0;
        fs::remove(etc);
        fs::remove(lib);
        failed |= os::query_os_version() != std::nullopt ? 8 : 0;
        // Once both files are gone, no descriptor into the folder may remain open.
        failed |= holds_removed_file() ? 16 : 0;
        ::_exit(failed);
    }
    int status = 0;
    // The parent learns the outcome only from the exit status, so the child reports through bits
    // rather than gtest assertions.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: first read, 2: no longer readable, 4: readable "
           "again, 8: removed or made again, 16: a removed file still held open";
}

TEST(AppInfo, AnswersTheRecordInOrder) {
    TempFolder home;
    ScopedEnv data("XDG_DATA_HOME", home.path().c_str());
    // Two calls let the test check that the installation id stays the same from one call to the
    // next.
    const std::string first = app_info();
    const std::string second = app_info();

    const auto info = json::parse(first);
    EXPECT_EQ(info["versionName"], "1.0.0");
    EXPECT_EQ(info["versionCode"], 10000);
    EXPECT_EQ(info["os"], "linux");
    EXPECT_EQ(info["osVersion"], os_version_text(os::query_os_version()));
    EXPECT_EQ(info["arch"], std::string(config::arch()));
    EXPECT_EQ(info["installationId"], config::installation_id());
    EXPECT_EQ(info["panelUrl"], std::string(config::panel_url()));
    EXPECT_EQ(info["debug"], false);
    EXPECT_EQ(json::parse(second)["installationId"], info["installationId"]);

    // Compact, with the keys in the record's order.
    EXPECT_EQ(nlohmann::ordered_json::parse(first).dump(), first);
    std::size_t at = 0;
    for (const char* key : {"versionName", "versionCode", "os", "osVersion", "arch",
                            "installationId", "panelUrl", "debug"}) {
        // Each key is searched from the position of the one before it, so a key placed ahead of
        // its predecessor is not found and the assertion fails.
        const auto found = first.find(fmt::format("\"{}\":", key), at);
        ASSERT_NE(found, std::string::npos) << key << " in " << first;
        at = found;
    }
    EXPECT_EQ(first.front(), '{');
    // versionCode is written as a bare number, not a string, and debug closes the object.
    EXPECT_NE(first.find("\"versionCode\":10000,"), std::string::npos);
    EXPECT_NE(first.find(",\"debug\":false}"), std::string::npos);
}

} // namespace
} // namespace vorlu::app
