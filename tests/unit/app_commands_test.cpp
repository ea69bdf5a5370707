/*
 * Tests the app commands: the version code and OS version text in the app_info record, and how
 * os-release files are parsed and reread on each call. They also cover the launch agent and
 * desktop entry texts used to start at login, and enabling and disabling that entry both on disk
 * and through dispatch_command. The last group covers the serial port listing. File-system tests
 * work inside a TempFolder, reached through set_os_release_files, an AutostartEntry, or scoped XDG
 * and HOME variables. The autostart command tests install a FakeShell so dispatch_command has a
 * shell. One test forks a child that runs as another user when started as root.
 */
#include "app/app_commands.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "config/identity.h"
#include "config/process_values.h"
#include "fake_shell.h"
#include "test_util.h"

namespace vorlu::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using testing::read_file;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::write_file;

// --- version and OS version ----------------------------------------------------------------------

TEST(AppInfo, VersionCode) {
    // The cases show the code as major·10000 + minor·100 + patch, with pre-release and build text
    // ignored: 1.2.345 gives 10000 + 200 + 345 = 10545, and 2.1.0-beta.1 gives 20100.
    EXPECT_EQ(semver::version_code(config::kPackage.version), 10000u);
    EXPECT_EQ(semver::version_code({1, 2, 345, "", ""}), 10545u);
    EXPECT_EQ(semver::version_code({0, 0, 7, "", ""}), 7u);
    EXPECT_EQ(semver::version_code({2, 1, 0, "beta.1", "abc"}), 20100u);
}

TEST(AppInfo, OsVersionForms) {
    struct Case {
        std::optional<std::string> raw;
        const char* expected;
    };
    // One to three numeric parts are padded to three after trimming surrounding whitespace, so
    // "12" becomes "12.0.0". Anything else passes through unchanged, such as four parts, a
    // trailing dot, a sign or words. A part above 18446744073709551615, the largest 64-bit
    // unsigned value, is not taken as a number. A missing or empty value reads "Unknown".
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
        // The raw input is streamed into the failure message so a failing case can be identified.
        EXPECT_EQ(os_version_text(c.raw), c.expected) << c.raw.value_or("<none>");
    }
}

TEST(AppInfo, OsReleaseVersionId) {
    // These expectations require the key to match VERSION_ID as a whole name, strip either kind of
    // quote, and decode a backslash escape inside double quotes. A file without the key gives
    // nullopt.
    EXPECT_EQ(os_release_version_id("NAME=\"Debian\"\nVERSION_ID=\"12\"\nID=debian\n"), "12");
    EXPECT_EQ(os_release_version_id("VERSION_ID=22.04\n"), "22.04");
    EXPECT_EQ(os_release_version_id("VERSION_ID='9.3'"), "9.3");
    EXPECT_EQ(os_release_version_id("VERSION_ID=\"a\\\"b\"\n"), "a\"b");
    EXPECT_EQ(os_release_version_id("NAME=Debian\nPRETTY_NAME=\"Debian sid\"\n"), std::nullopt);
    EXPECT_EQ(os_release_version_id("MY_VERSION_ID=3\n"), std::nullopt);
    // Lines end in LF or CRLF, the last VERSION_ID counts, and the last line needs no end.
    EXPECT_EQ(os_release_version_id("VERSION_ID=11\r\n\n  VERSION_ID=\"12\"\r\nID=x"), "12");
    EXPECT_EQ(os_release_version_id("ID=x\nVERSION_ID=13"), "13");
}

TEST(AppInfo, ReadsTheOsVersionOnEveryCall) {
    TempFolder folder;
    // Keeps whatever app_info uses as its data home inside the temporary folder.
    ScopedEnv data("XDG_DATA_HOME", folder.path().c_str());
    const fs::path etc = folder.path() / "os-release";
    const fs::path lib = folder.path() / "usr-lib-os-release";
    // The first path is read first and the second is the fallback, as the later steps show.
    set_os_release_files({etc, lib});
    // Parses a fresh app_info record on each call, so every check goes through the full answer.
    auto os_version = [] { return json::parse(app_info())["osVersion"].get<std::string>(); };

    write_file(etc, "ID=debian\nVERSION_ID=\"12\"\n");
    EXPECT_EQ(os_version(), "12.0.0");
    write_file(etc, "ID=debian\nVERSION_ID=\"13.1\"\n"); // upgraded while the program runs
    EXPECT_EQ(os_version(), "13.1.0");
    // A package manager writes the new file beside the old one and renames it over: same size.
    write_file(folder.path() / "os-release.new", "ID=debian\nVERSION_ID=\"13.2\"\n");
    // The three VERSION_ID texts have equal lengths, so these steps show the answer follows the
    // file's content, not its size or times.
    fs::rename(folder.path() / "os-release.new", etc);
    EXPECT_EQ(os_version(), "13.2.0");
    write_file(etc, "ID=debian\nVERSION_ID=\"13.3\"\n"); // in place, same size, same times
    EXPECT_EQ(os_version(), "13.3.0");
    // Whatever the file holds comes through as JSON text.
    write_file(etc, "VERSION_ID=\"a\\\"b\\\\\xff\"\n");
    // The escaped quote and backslash are decoded. The invalid byte 0xFF comes out as U+FFFD, the
    // UTF-8 replacement character, so the record stays valid JSON.
    EXPECT_EQ(os_version(), "a\"b\\\xEF\xBF\xBD");
    fs::remove(etc);
    fs::create_directory(etc); // a folder in its place is no file to read
    write_file(lib, "VERSION_ID=trixie/sid\n");
    // With a folder at the first path, the value comes from the second file.
    EXPECT_EQ(os_version(), "trixie/sid");
    fs::remove(etc);
    fs::remove(lib);
    // With neither file present, the record says "Unknown".
    EXPECT_EQ(os_version(), "Unknown");
    write_file(etc, "VERSION_ID=\"14\"\n");
    // 20 << 30 bytes is 20 GiB, mostly a hole. The expected "Unknown" shows a file this large is
    // not read at all, even though its first line holds a version id.
    fs::resize_file(etc, std::uintmax_t{20} << 30); // a sparse giant is no os-release
    EXPECT_EQ(os_version(), "Unknown");
    fs::remove(etc);

    set_os_release_files({});
    // An empty list restores the default files, so app_info must agree with the machine's own
    // os-release.
    EXPECT_EQ(os_version(), os_version_text(query_os_version()));
}

TEST(AppInfo, ReadsOnlyAnOsReleaseItMayStillOpen) {
    // The program keeps os-release open between calls: a file it may no longer open, or that is
    // gone, must not be read through the descriptor it kept. Root may open anything, so a child
    // process runs as another user.
    TempFolder folder;
    // The folder must be writable by the child even after it switches to another user.
    fs::permissions(folder.path(), fs::perms::all);
    const fs::path etc = folder.path() / "os-release";
    const fs::path lib = folder.path() / "usr-lib-os-release";
    write_file(lib, "VERSION_ID=77.7\n");
    // The child's checks reach the parent only through its exit status, so each check sets one bit
    // of the code it exits with.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only when started as root does the child switch to an unprivileged user id, so the
        // permission changes below take effect. Exit code 100 marks a failed switch.
        if (::geteuid() == 0 && ::setuid(54321) != 0) {
            ::_exit(100);
        }
        // Looks at every open descriptor's link target. Any target under the temporary folder
        // after both files are gone means a removed file is still held open.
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
        set_os_release_files({etc, lib});
        write_file(etc, "VERSION_ID=50.1\n");
        int failed = 0;
        failed |= query_os_version() != "50.1" ? 1 : 0;
        // With no permissions the child can no longer open the file, so the answer must come from
        // the fallback file, 77.7.
        fs::permissions(etc, fs::perms::none);
        failed |= query_os_version() != "77.7" ? 2 : 0;
        fs::permissions(etc, fs::perms::owner_read | fs::perms::owner_write);
        failed |= query_os_version() != "50.1" ? 4 : 0;
        fs::remove(etc);
        failed |= query_os_version() != "77.7" ? 8 : 0;
        write_file(etc, "VERSION_ID=50.2\n");
        // Bit 8 is shared by the removed and recreated cases, matching the failure message below.
        failed |= query_os_version() != "50.2" ? 8 : 0;
        fs::remove(etc);
        fs::remove(lib);
        // Both files gone gives no version at all.
        failed |= query_os_version() != std::nullopt ? 8 : 0;
        failed |= holds_removed_file() ? 16 : 0;
        ::_exit(failed);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that crashed or was killed fails here rather than reporting a code.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: first read, 2: no longer readable, 4: readable "
           "again, 8: removed or made again, 16: a removed file still held open";
}

TEST(AppInfo, AnswersTheRecordInOrder) {
    TempFolder home;
    ScopedEnv data("XDG_DATA_HOME", home.path().c_str());
    const std::string first = app_info();
    // A second call checks that the installation id stays the same across calls.
    const std::string second = app_info();

    const auto info = json::parse(first);
    EXPECT_EQ(info["versionName"], "1.0.0");
    EXPECT_EQ(info["versionCode"], 10000);
    EXPECT_EQ(info["os"], "linux");
    EXPECT_EQ(info["osVersion"], os_version_text(query_os_version()));
    EXPECT_EQ(info["arch"], std::string(config::arch()));
    EXPECT_EQ(info["installationId"], config::installation_id());
    EXPECT_EQ(info["panelUrl"], std::string(config::panel_url()));
    EXPECT_EQ(info["debug"], false);
    EXPECT_EQ(json::parse(second)["installationId"], info["installationId"]);

    // Compact, with the keys in the record's order.
    EXPECT_EQ(nlohmann::ordered_json::parse(first).dump(), first);
    // Each search starts where the previous key was found, so the keys must appear in exactly the
    // listed order.
    std::size_t at = 0;
    for (const char* key : {"versionName", "versionCode", "os", "osVersion", "arch",
                            "installationId", "panelUrl", "debug"}) {
        const auto found = first.find(fmt::format("\"{}\":", key), at);
        ASSERT_NE(found, std::string::npos) << key << " in " << first;
        at = found;
    }
    EXPECT_EQ(first.front(), '{');
    // versionCode is written as a number and debug as a boolean that closes the object.
    EXPECT_NE(first.find("\"versionCode\":10000,"), std::string::npos);
    EXPECT_NE(first.find(",\"debug\":false}"), std::string::npos);
}

// --- start at login ------------------------------------------------------------------------------

TEST(Autostart, LaunchAgentFile) {
    // The launch agent label is the app name, and it runs the executable with --hidden at load.
    EXPECT_EQ(
        launch_agent_plist("Vorlu Biz", "/Applications/Vorlu Biz.app/Contents/MacOS/vorlu-biz"),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n"
        "  <dict>\n"
        "  <key>Label</key>\n"
        "  <string>Vorlu Biz</string>\n"
        "  <key>AssociatedBundleIdentifiers</key>\n"
        "  <array></array>\n"
        "  <key>ProgramArguments</key>\n"
        "  <array><string>/Applications/Vorlu Biz.app/Contents/MacOS/vorlu-biz</string>"
        "<string>--hidden</string></array>\n"
        "  <key>RunAtLoad</key>\n"
        "  <true/>\n"
        "  </dict>\n"
        "</plist>");
    // & and < are escaped in both the label and the path, while > is left as it is.
    const std::string escaped = launch_agent_plist("A&B", "/x/<y>&z");
    EXPECT_NE(escaped.find("<string>A&amp;B</string>"), std::string::npos);
    EXPECT_NE(escaped.find("<array><string>/x/&lt;y>&amp;z</string><string>--hidden</string>"),
              std::string::npos);
}

TEST(Autostart, DesktopEntryExecQuoting) {
    struct Case {
        const char* path;
        const char* exec; // as written in the file
    };
    const Case cases[] = {
        {"/opt/vorlu/vorlu-biz", R"("/opt/vorlu/vorlu-biz")"},
        {"/opt/Vorlu Biz/vorlu-biz", R"("/opt/Vorlu Biz/vorlu-biz")"},
        {"/a\"b", R"("/a\\"b")"},
        {"/a$HOME", R"("/a\\$HOME")"},
        {"/a`id`", R"("/a\\`id\\`")"},
        {"/a\\b", R"("/a\\\\b")"},
        {"/a%u", R"("/a%%u")"},
        {"/a;rm -rf ~|x&y", R"("/a;rm -rf ~|x&y")"},
        {"/a\nb", R"("/a\nb")"},
        {"/a\tb", R"("/a\tb")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(desktop_exec_argument(c.path), c.exec) << c.path;
    }
    // The whole entry: the quoted executable followed by --hidden, and no terminal.
    EXPECT_EQ(autostart_desktop_entry("Vorlu Biz", "/opt/Vorlu Biz/vorlu-biz"),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Vorlu Biz\n"
              "Exec=\"/opt/Vorlu Biz/vorlu-biz\" --hidden\n"
              "Terminal=false\n");
}

class AutostartFiles : public ::testing::Test {
protected:
    // The executable must exist for enabling to succeed, and its name holds a space to exercise
    // quoting. The autostart folder itself is left for enable_autostart to create.
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        fs::create_directories(dir_.path() / "bin");
        write_file(dir_.path() / "bin" / "vorlu biz", "");
        entry_ = {dir_.path() / "autostart", "Vorlu Biz.desktop",
                  dir_.path() / "bin" / "vorlu biz"};
    }
    fs::path file() const { return entry_.folder / entry_.file_name; }

    TempFolder dir_;
    AutostartEntry entry_;
};

TEST_F(AutostartFiles, EnableWritesAndDisableRemoves) {
    // Before enabling, neither the folder nor the file exists.
    EXPECT_FALSE(autostart_enabled(entry_));
    ASSERT_TRUE(enable_autostart(entry_));
    EXPECT_TRUE(autostart_enabled(entry_));
    EXPECT_EQ(read_file(file()), autostart_desktop_entry("Vorlu Biz", entry_.executable.string()));
    // Again: the file is rewritten whole.
    write_file(file(),
               "a much longer text than the entry itself, and then some more of it ....."
               "..........................................................................");
    ASSERT_TRUE(enable_autostart(entry_));
    EXPECT_EQ(read_file(file()), autostart_desktop_entry("Vorlu Biz", entry_.executable.string()));

    ASSERT_TRUE(disable_autostart(entry_));
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_FALSE(autostart_enabled(entry_));
    EXPECT_TRUE(disable_autostart(entry_)); // nothing to remove
}

TEST_F(AutostartFiles, AnyFileThereCountsAsEnabled) {
    fs::create_directories(entry_.folder);
    write_file(file(), "not a desktop entry");
    // Only the name's existence is checked, whatever it holds.
    EXPECT_TRUE(autostart_enabled(entry_));
    fs::remove(file());
    fs::create_directory(file()); // even a folder of that name
    EXPECT_TRUE(autostart_enabled(entry_));
}

TEST_F(AutostartFiles, Failures) {
    AutostartEntry missing = entry_;
    missing.executable = dir_.path() / "bin" / "gone";
    // The executable must exist and be absolute. Each failure's exact error text is part of the
    // answer.
    EXPECT_EQ(enable_autostart(missing).error(),
              "app path doesn't exist: " + missing.executable.string());

    AutostartEntry relative = entry_;
    relative.executable = ".";
    EXPECT_EQ(enable_autostart(relative).error(), "app path is not absolute: .");

    // A file where the folder should be.
    AutostartEntry blocked = entry_;
    write_file(dir_.path() / "plain-file", "");
    blocked.folder = dir_.path() / "plain-file";
    // The system error is formatted as its text plus "(os error N)". Here it is ENOTDIR, 20.
    EXPECT_EQ(enable_autostart(blocked).error(), "Not a directory (os error 20)");
    EXPECT_FALSE(autostart_enabled(blocked));
}

TEST_F(AutostartFiles, FreshAccountWithoutConfigFolder) {
    // A new account may have no ~/.config yet: the autostart folder is made with its parents.
    AutostartEntry deep = entry_;
    deep.folder = dir_.path() / "no-config" / "autostart";
    ASSERT_TRUE(enable_autostart(deep));
    EXPECT_TRUE(autostart_enabled(deep));
}

class AutostartCommands : public ::testing::Test {
protected:
    struct Answer {
        bool ok = false;
        std::string text;
    };
    // The responder writes into the local answer, so each command is expected to answer before
    // dispatch_command returns. Otherwise the result stays {false, ""}. dispatch_command returning
    // true means the name was recognised.
    Answer call(std::string name, json args) {
        Answer answer;
        shell::CommandRequest request;
        request.name = std::move(name);
        request.args = std::move(args);
        request.responder = shell::Responder([&answer](bool ok, std::string text) {
            answer = {ok, std::move(text)};
        });
        EXPECT_TRUE(dispatch_command(std::move(request)));
        return answer;
    }
    TempFolder dir_;
    // Installed for the fixture's lifetime so the dispatcher has a shell to work with.
    testing::ScopedFakeShell shell_;
};

TEST_F(AutostartCommands, ThroughTheDispatcher) {
    ScopedEnv config("XDG_CONFIG_HOME", dir_.path().c_str());
    const fs::path file = dir_.path() / "autostart" / "Vorlu Biz.desktop";

    EXPECT_EQ(call("get_autostart", json::object()).text, "false");
    auto answer = call("set_autostart", {{"enabled", true}});
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.text, "true");
    // The command writes the path of the running executable, here the test binary, into Exec.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(read_file(file), autostart_desktop_entry("Vorlu Biz", self.string()));
    EXPECT_EQ(call("get_autostart", json::object()).text, "true");
    EXPECT_EQ(call("set_autostart", {{"enabled", false}}).text, "false");
    EXPECT_FALSE(fs::exists(file));
    // Disabling when already disabled still succeeds and answers "false".
    EXPECT_EQ(call("set_autostart", {{"enabled", false}}).text, "false");
}

TEST_F(AutostartCommands, FolderUnderTheHomeFolder) {
    // A relative XDG_CONFIG_HOME is not used, so the entry goes under HOME/.config instead.
    ScopedEnv config("XDG_CONFIG_HOME", "relative/is/ignored");
    ScopedEnv home("HOME", dir_.path().c_str());
    // ~/.config does not exist yet: it is made along with the autostart folder.
    EXPECT_EQ(call("set_autostart", {{"enabled", true}}).text, "true");
    EXPECT_TRUE(fs::exists(dir_.path() / ".config" / "autostart" / "Vorlu Biz.desktop"));
}

// --- serial ports --------------------------------------------------------------------------------

TEST(SerialPorts, EntriesAndLabels) {
    using Kind = SerialPortInfo::Kind;
    // No ports gives an empty JSON array.
    EXPECT_EQ(serial_port_entries({}).dump(), "[]");

    std::vector<SerialPortInfo> ports(5);
    // The label is the path, plus " · " and the last field when that field is set, even when it is
    // empty. A USB port without it adds "USB" instead. Bluetooth and other ports show only the
    // path, and the middle fields never appear.
    ports[0] = {"/dev/ttyUSB0", Kind::Usb, 0x10c4, 0xea60, "0001", "Silicon Labs", "USB UART"};
    ports[1] = {"/dev/ttyACM0", Kind::Usb, 0x2341, 0x0043, std::nullopt, "Arduino", std::nullopt};
    ports[2] = {"/dev/rfcomm0", Kind::Bluetooth, 0, 0, std::nullopt, std::nullopt, std::nullopt};
    ports[3] = {"/dev/ttyS0", Kind::Other, 0, 0, std::nullopt, std::nullopt, std::nullopt};
    ports[4] = {"/dev/ttyUSB1", Kind::Usb, 0, 0, std::nullopt, std::nullopt, ""};
    EXPECT_EQ(serial_port_entries(ports).dump(),
              "[{\"name\":\"/dev/ttyUSB0\",\"label\":\"/dev/ttyUSB0 \u00b7 USB UART\"},"
              "{\"name\":\"/dev/ttyACM0\",\"label\":\"/dev/ttyACM0 \u00b7 USB\"},"
              "{\"name\":\"/dev/rfcomm0\",\"label\":\"/dev/rfcomm0\"},"
              "{\"name\":\"/dev/ttyS0\",\"label\":\"/dev/ttyS0\"},"
              "{\"name\":\"/dev/ttyUSB1\",\"label\":\"/dev/ttyUSB1 \u00b7 \"}]");
}

TEST(SerialPorts, ListsThisMachine) {
    // Enumerating this machine must succeed even with no ports. The command's answer must equal
    // the entries built from the same enumeration, and every path must lie under /dev/.
    auto ports = enumerate_serial_ports();
    ASSERT_TRUE(ports) << ports.error();
    auto answer = list_serial_ports();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, serial_port_entries(*ports).dump());
    for (const auto& port : *ports) {
        EXPECT_EQ(port.path.rfind("/dev/", 0), 0u) << port.path;
    }
}

} // namespace
} // namespace vorlu::app
