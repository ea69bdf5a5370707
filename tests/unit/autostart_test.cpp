/*
 * Tests starting the app at login: the macOS launch agent plist and the Linux desktop entry text
 * with its Exec quoting, then enabling, checking and disabling the entry on disk, and finally the
 * get_autostart and set_autostart commands through the dispatcher. The file tests drive an
 * AutostartEntry of folder, file name and executable inside a temporary folder. The command tests
 * instead steer where the entry lands through XDG_CONFIG_HOME and HOME, and their executable is
 * the running test binary.
 */
#include "app/autostart.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "fake_shell.h"
#include "shell/linux/xdg_autostart.h"
#include "support/os/autostart.h"
#include "test_util.h"

namespace vorlu::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using testing::read_file;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::write_file;

// --- start at login ------------------------------------------------------------------------------

TEST(Autostart, LaunchAgentFile) {
    // The name becomes the Label, the executable is passed with --hidden as a second argument, and
    // RunAtLoad is true.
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
    // Only & and < are escaped in text; > is left as it is, as /x/&lt;y>&amp;z shows.
    const std::string escaped = launch_agent_plist("A&B", "/x/<y>&z");
    EXPECT_NE(escaped.find("<string>A&amp;B</string>"), std::string::npos);
    EXPECT_NE(escaped.find("<array><string>/x/&lt;y>&amp;z</string><string>--hidden</string>"),
              std::string::npos);
}

// The path is wrapped in double quotes, and a quote, dollar, backquote or backslash gets a
// backslash that the desktop file's string escaping doubles again, so /a"b is written with two
// backslashes before the quote. A percent is doubled, newline and tab are written as backslash-n
// and backslash-t, and characters such as ; | & stay as they are inside the quotes.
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
        EXPECT_EQ(os::xdg::desktop_exec_argument(c.path), c.exec) << c.path;
    }
    // The entry runs the quoted path with --hidden and without a terminal.
    EXPECT_EQ(os::autostart_file("Vorlu Biz", "/opt/Vorlu Biz/vorlu-biz"),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Vorlu Biz\n"
              "Exec=\"/opt/Vorlu Biz/vorlu-biz\" --hidden\n"
              "Terminal=false\n");
}

class AutostartFiles : public ::testing::Test {
protected:
    // The executable is an empty file whose name holds a space; the autostart folder itself is not
    // made here, so enabling has to create it.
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
    // Nothing exists yet, so the entry reports disabled.
    EXPECT_FALSE(autostart_enabled(entry_));
    ASSERT_TRUE(enable_autostart(entry_));
    EXPECT_TRUE(autostart_enabled(entry_));
    EXPECT_EQ(read_file(file()),
              os::autostart_file("Vorlu Biz", entry_.executable.string()));
    // Again: the file is rewritten whole.
    write_file(file(),
               "a much longer text than the entry itself, and then some more of it ....."
               "..........................................................................");
    // After the file is overwritten with a longer text, a second enable must leave exactly the
    // entry, with no tail of the old text after it.
    ASSERT_TRUE(enable_autostart(entry_));
    EXPECT_EQ(read_file(file()),
              os::autostart_file("Vorlu Biz", entry_.executable.string()));

    ASSERT_TRUE(disable_autostart(entry_));
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_FALSE(autostart_enabled(entry_));
    // Disabling when there is no file still succeeds.
    EXPECT_TRUE(disable_autostart(entry_)); // nothing to remove
}

TEST_F(AutostartFiles, AnyFileThereCountsAsEnabled) {
    fs::create_directories(entry_.folder);
    write_file(file(), "not a desktop entry");
    EXPECT_TRUE(autostart_enabled(entry_));
    fs::remove(file());
    // autostart_enabled looks only at whether something exists under the name, not at its content
    // or type.
    fs::create_directory(file()); // even a folder of that name
    EXPECT_TRUE(autostart_enabled(entry_));
}

TEST_F(AutostartFiles, Failures) {
    AutostartEntry missing = entry_;
    missing.executable = dir_.path() / "bin" / "gone";
    // The executable must exist and be absolute; each failure comes back as an error text in the
    // result.
    EXPECT_EQ(enable_autostart(missing).error(),
              "app path doesn't exist: " + missing.executable.string());

    AutostartEntry relative = entry_;
    relative.executable = ".";
    EXPECT_EQ(enable_autostart(relative).error(), "app path is not absolute: .");

    // A file where the folder should be.
    AutostartEntry blocked = entry_;
    write_file(dir_.path() / "plain-file", "");
    blocked.folder = dir_.path() / "plain-file";
    // With a plain file at the folder's path, making the folder fails and the system's error text
    // is passed through.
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
    // Sends a named command with its JSON args through dispatch_command and returns what the
    // responder received; reading answer right after the dispatch relies on the responder being
    // called before dispatch_command returns.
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
    testing::ScopedFakeShell shell_;
};

TEST_F(AutostartCommands, ThroughTheDispatcher) {
    // With XDG_CONFIG_HOME set, the entry lands in its autostart subfolder under the name Vorlu
    // Biz.desktop.
    ScopedEnv config("XDG_CONFIG_HOME", dir_.path().c_str());
    const fs::path file = dir_.path() / "autostart" / "Vorlu Biz.desktop";

    EXPECT_EQ(call("get_autostart", json::object()).text, "false");
    auto answer = call("set_autostart", {{"enabled", true}});
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.text, "true");
    // The executable written into the entry is the running test binary, found through
    // /proc/self/exe.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(read_file(file), os::autostart_file("Vorlu Biz", self.string()));
    EXPECT_EQ(call("get_autostart", json::object()).text, "true");
    EXPECT_EQ(call("set_autostart", {{"enabled", false}}).text, "false");
    EXPECT_FALSE(fs::exists(file));
    // Disabling again when nothing is there still answers false.
    EXPECT_EQ(call("set_autostart", {{"enabled", false}}).text, "false");
}

TEST_F(AutostartCommands, FolderUnderTheHomeFolder) {
    // A relative XDG_CONFIG_HOME is ignored, so the folder falls back to .config under HOME.
    ScopedEnv config("XDG_CONFIG_HOME", "relative/is/ignored");
    ScopedEnv home("HOME", dir_.path().c_str());
    // ~/.config does not exist yet: it is made along with the autostart folder.
    EXPECT_EQ(call("set_autostart", {{"enabled", true}}).text, "true");
    EXPECT_TRUE(fs::exists(dir_.path() / ".config" / "autostart" / "Vorlu Biz.desktop"));
}

} // namespace
} // namespace vorlu::app
