/*
 * Exercises the settings store against a real folder. Each test points XDG_DATA_HOME at a fresh
 * temporary directory and captures log lines through a test sink. It then drives load_settings,
 * get_settings and set_settings as the application does. Loading reads settings.json and falls
 * back to defaults without writing anything. Setting merges a patch, validates the result, saves
 * it by way of a temporary name, logs the patch's keys and moves the caller ID generation only
 * when that section changed.
 */
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/app.h"
#include "callerid/callerid.h"
#include "config/identity.h"
#include "settings/settings.h"
#include "support/log.h"

namespace vorlu::settings {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// Reads the file as raw bytes; a path that cannot be read gives an empty string.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Replaces the file's content with exactly these bytes, with no newline added.
void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Sets or clears an environment variable for one test and puts it back afterwards.
class ScopedEnv {
public:
    // Saves any current value first, so the destructor can restore it, or unset the variable if it
    // had none. A null value unsets it for the test.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the X's in place, so the pattern must be a writable array rather than a
        // literal.
        char pattern[] = "/tmp/vorlu-settings-test-XXXXXX";
        root_ = ::mkdtemp(pattern);
        // The store's folder then lands under root_, named by the app identifier.
        xdg_.emplace("XDG_DATA_HOME", root_.c_str());
        folder_ = root_ / std::string(config::app_identifier());
        // set_settings may log from the writer thread in the read-only test, so appends take the
        // mutex.
        log::set_test_sink([this](log::Level, std::string_view target, std::string_view message) {
            std::lock_guard lock(log_mutex_);
            log_.push_back(std::string(target) + " " + std::string(message));
        });
    }
    void TearDown() override {
        // Log capture stops and the store is unregistered before the environment is restored.
        // Owner rights are given back in case a test left the folder read-only, so remove_all can
        // delete it.
        log::set_test_sink({});
        register_store(nullptr);
        xdg_.reset();
        std::error_code ignored;
        fs::permissions(folder_, fs::perms::owner_all, ignored);
        fs::remove_all(root_);
    }

    fs::path file() const { return folder_ / "settings.json"; }

    // As the set-up step does, with the application's restart of caller ID on a change.
    void load() { app::register_settings_store(load_settings()); }

    // Runs `set_settings` as the dispatcher does and returns (ok, answer text).
    std::pair<bool, std::string> set(const json& patch) {
        // This placeholder remains only if the responder is never called.
        std::pair<bool, std::string> answer{false, "no answer"};
        // answer is captured by reference, so this helper returns a result only if the responder
        // runs before set_settings returns.
        set_settings(patch, shell::Responder([&](bool ok, std::string text) {
                         answer = {ok, std::move(text)};
                     }));
        return answer;
    }

    std::vector<std::string> log_lines() {
        std::lock_guard lock(log_mutex_);
        return log_;
    }

    fs::path root_;
    fs::path folder_;
    std::optional<ScopedEnv> xdg_;
    std::mutex log_mutex_;
    std::vector<std::string> log_;
};

TEST_F(SettingsTest, LoadFallsBackToDefaultsAndNeverWrites) {
    // No file: defaults, the folder exists, no file is created, nothing is logged.
    load();
    EXPECT_EQ(store()->file(), file());
    EXPECT_TRUE(fs::is_directory(folder_));
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(current_settings(), Settings{});
    EXPECT_TRUE(log_lines().empty());

    Settings quiet;
    quiet.sound = false;
    Settings no_port;
    no_port.caller_id.source = "serial";
    // Each text is paired with the settings it must load. A text that fails to read as a whole,
    // whether for parse, type, range, duplicate, BOM, trailing data or UTF-8 reasons, yields full
    // defaults rather than the fields that were good.
    const std::pair<std::string, Settings> cases[] = {
        {R"({"sound": false})", quiet},
        {"[false]", quiet},
        {"{\"sound\": false, \"extra\": {\"a\": 1}}\n\n", quiet},
        {R"({"callerId": {"source": "serial", "serialPort": null}})", no_port},
        {R"({"sound": false, "callerId": {"httpPort": 70000}})", Settings{}},
        {R"({"sound": null})", Settings{}},
        {R"({"sound": false, "callerId": {"baudRate": 9600.0}})", Settings{}},
        {R"({"sound": false, "sound": false})", Settings{}},
        {"[false, {}, {}, {}, {}]", Settings{}},
        {"", Settings{}},
        {" \n", Settings{}},
        {"\xEF\xBB\xBF{\"sound\": false}", Settings{}},
        {"{\"sound\": false} {}", Settings{}},
        {"{\"sound\": false, \"printer\": {\"name\": \"\xC3\"}}", Settings{}}, // not UTF-8
    };
    for (const auto& [text, expected] : cases) {
        write_text(file(), text);
        load();
        EXPECT_EQ(current_settings(), expected) << text;
        // Loading never rewrites or repairs the file, even when it falls back.
        EXPECT_EQ(read_text(file()), text) << "the file is left as it was";
    }

    // A file that cannot be read.
    fs::remove(file());
    // A directory in the file's place makes reading fail, which also gives defaults and logs
    // nothing.
    fs::create_directory(file());
    load();
    EXPECT_EQ(current_settings(), Settings{});
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(SettingsTest, WithoutHomeTheSettingsLiveInTheTemporaryFolder) {
    // No HOME and no account entry: a child process takes a user id that has none.
    constexpr uid_t kNoAccount = 54321;
    // Changing user id needs root, and the id must have no passwd entry so that no home folder can
    // be found for it.
    if (::geteuid() != 0 || ::getpwuid(kNoAccount) != nullptr) {
        GTEST_SKIP() << "needs root and a user id without an account entry";
    }
    fs::permissions(root_, fs::perms::all);
    // The fork keeps setuid and the environment changes out of the test process. The child reports
    // through its exit status: 0 for success, 1 for a wrong result and 2 when setuid fails.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("HOME");
        ::setenv("TMPDIR", root_.c_str(), 1);
        if (::setuid(kNoAccount) != 0) {
            ::_exit(2);
        }
        // With no XDG_DATA_HOME, HOME or account, the store must fall back to a folder under
        // TMPDIR, create it and load defaults.
        const auto loaded = load_settings();
        const bool ok = loaded->file() == root_ / "vorlu-desktop" / "settings.json" &&
                        fs::is_directory(root_ / "vorlu-desktop") && loaded->copy() == Settings{};
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(SettingsTest, GetAnswersTheCompactForm) {
    load();
    std::string answer;
    get_settings(shell::Responder([&](bool ok, std::string text) {
        EXPECT_TRUE(ok);
        answer = std::move(text);
    }));
    EXPECT_EQ(answer, write_settings_compact(Settings{}));
    // Called without a responder, get_settings returns the JSON value instead of text.
    EXPECT_EQ(get_settings(), settings_to_value(Settings{}));
}

TEST_F(SettingsTest, SetMergesSavesAndAnswers) {
    load();
    // A caller ID restart shows up as a change in this counter.
    const auto generation = callerid::CALLER_ID_GENERATION.load();

    // An empty patch writes the current settings and restarts nothing.
    auto [ok, answer] = set(json::object());
    EXPECT_TRUE(ok);
    EXPECT_EQ(answer, write_settings_compact(Settings{}));
    // The saved file is the pretty form, while the answer is the compact form.
    EXPECT_EQ(read_text(file()), write_settings_pretty(Settings{}));
    // The log lists the patch's top-level keys after the space, here none.
    EXPECT_EQ(log_lines().back(), "vorlu_desktop_lib settings changed: ");

    // A nested patch keeps the fields it does not name; unknown keys are logged, not kept.
    std::tie(ok, answer) =
        set(json{{"display", {{"openOnStart", true}}}, {"printer", {{"name", "P"}}}, {"zz", 1}});
    ASSERT_TRUE(ok) << answer;
    Settings expected;
    expected.display.open_on_start = true;
    expected.printer.name = "P";
    EXPECT_EQ(answer, write_settings_compact(expected));
    EXPECT_EQ(read_text(file()), write_settings_pretty(expected));
    EXPECT_EQ(current_settings(), expected);
    // Unknown keys are logged even though they are not saved.
    EXPECT_EQ(log_lines().back(), "vorlu_desktop_lib settings changed: display,printer,zz");
    EXPECT_EQ(callerid::CALLER_ID_GENERATION.load(), generation);

    // Only the temporary file's rename leaves the folder: nothing else stays behind.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) {
        names.push_back(entry.path().filename());
    }
    // Only settings.json remains, so the temporary file was renamed over it and nothing stray was
    // left.
    EXPECT_EQ(names, std::vector<std::string>{"settings.json"});

    // The file written by set_settings is what the next start reads.
    load();
    EXPECT_EQ(current_settings(), expected);
}

TEST_F(SettingsTest, WhateverHasTheTemporaryNameIsReplacedNotWrittenThrough) {
    load();
    // The temporary name is the settings file name plus a dot, this process id and .tmp, for
    // example settings.json.1234.tmp.
    fs::path temporary = file();
    temporary += ".";
    temporary += std::to_string(::getpid()) + ".tmp";
    const fs::path victim = folder_.parent_path() / "victim";
    write_text(victim, "precious");

    // A link to another file, then a FIFO that no one reads (writing into it would wait).
    fs::create_hard_link(victim, temporary);
    // Writing through the hard link would change victim. The unchanged content shows that the name
    // was replaced rather than opened for writing.
    auto [ok, answer] = set(json{{"sound", false}});
    ASSERT_TRUE(ok) << answer;
    EXPECT_EQ(read_text(victim), "precious");
    // An open for writing on this FIFO would not return without a reader, so this set returning ok
    // shows the name was replaced again.
    ASSERT_EQ(::mkfifo(temporary.c_str(), 0600), 0);
    std::tie(ok, answer) = set(json{{"sound", true}});
    ASSERT_TRUE(ok) << answer;

    load();
    EXPECT_TRUE(current_settings().sound);
    EXPECT_FALSE(fs::exists(temporary));
}

TEST_F(SettingsTest, RestartsCallerIdOnlyWhenItsPartChanged) {
    load();
    auto generation = callerid::CALLER_ID_GENERATION.load();
    // Reports whether the generation moved since the last check and records the new value.
    auto restarted = [&] {
        const auto now = callerid::CALLER_ID_GENERATION.load();
        const bool moved = now != generation;
        generation = now;
        return moved;
    };
    // "modem" runs no source, so no thread outlives the test.
    const json change = {{"callerId", {{"source", "modem"}, {"serialPort", "/dev/ttyX"}}}};
    ASSERT_TRUE(set(change).first);
    EXPECT_TRUE(restarted());
    // Repeating the same callerId patch changes nothing, so it does not restart.
    ASSERT_TRUE(set(change).first);
    EXPECT_FALSE(restarted());
    ASSERT_TRUE(set(json{{"sound", false}, {"display", {{"monitor", "m"}}}}).first);
    EXPECT_FALSE(restarted());
    ASSERT_TRUE(set(json{{"callerId", {{"bringToFront", false}}}}).first);
    EXPECT_TRUE(restarted());
    // A null in the patch clears the port, which reads back as no value.
    ASSERT_TRUE(set(json{{"callerId", {{"serialPort", nullptr}}}}).first);
    EXPECT_TRUE(restarted());
    EXPECT_FALSE(current_settings().caller_id.serial_port.has_value());

    // An empty array puts every default back, caller ID included.
    auto [ok, answer] = set(json::array());
    ASSERT_TRUE(ok) << answer;
    EXPECT_EQ(answer, write_settings_compact(Settings{}));
    EXPECT_EQ(read_text(file()), write_settings_pretty(Settings{}));
    // The array patch replaced the whole value and reads back as all defaults, so callerId changed
    // and caller ID restarted.
    EXPECT_TRUE(restarted());
    ASSERT_TRUE(set(json::array()).first);
    EXPECT_FALSE(restarted());
}

TEST_F(SettingsTest, InvalidPatchesChangeNothing) {
    load();
    Settings before;
    before.printer.name = "kept";
    ASSERT_TRUE(set(json{{"printer", {{"name", "kept"}}}}).first);
    const std::string file_before = read_text(file());
    const auto generation = callerid::CALLER_ID_GENERATION.load();

    // Each case holds the patch, the answer and the logged keys. The keys are logged whether or
    // not the patch is accepted; non-object patches log none. The first error follows the
    // ascending key order, so callerId is reported before sound.
    const std::tuple<json, std::string, std::string> cases[] = {
        {json{{"sound", nullptr}, {"callerId", {{"httpPort", -1}}}},
         "invalid settings: invalid value: integer `-1`, expected u16", "callerId,sound"},
        {json{{"display", {{"openOnStart", 1}}}, {"printer", {{"paperMm", "80"}}}},
         "invalid settings: invalid type: integer `1`, expected a boolean", "display,printer"},
        {json(nullptr), "invalid settings: invalid type: null, expected struct Settings", ""},
        {json("x"), "invalid settings: invalid type: string \"x\", expected struct Settings", ""},
        {json(5), "invalid settings: invalid type: integer `5`, expected struct Settings", ""},
        {json{{"callerId", nullptr}},
         "invalid settings: invalid type: null, expected struct CallerIdSettings", "callerId"},
    };
    for (const auto& [patch, message, keys] : cases) {
        auto [ok, answer] = set(patch);
        EXPECT_FALSE(ok);
        EXPECT_EQ(answer, message);
        EXPECT_EQ(log_lines().back(), "vorlu_desktop_lib settings changed: " + keys);
        // A rejected patch leaves both memory and the file exactly as they were.
        EXPECT_EQ(current_settings(), before);
        EXPECT_EQ(read_text(file()), file_before);
    }
    EXPECT_EQ(callerid::CALLER_ID_GENERATION.load(), generation);
}

TEST_F(SettingsTest, AMissingFolderAnswersTheSystemError) {
    load();
    fs::remove_all(folder_);
    // With the folder gone the save fails, the answer carries the OS error text and number, and
    // memory keeps sound on.
    auto [ok, answer] = set(json{{"sound", false}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(answer, "No such file or directory (os error 2)");
    EXPECT_TRUE(current_settings().sound);
}

// Drops the capabilities that let root write anywhere, for the calling thread only.
bool drop_file_capabilities_of_this_thread() {
    // A version 3 header uses two 32-bit data words, and a pid of 0 means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        // Capability n sits in word n/32 at bit n%32; for example, 33 would be word 1, bit 1. Only
        // the effective set is cleared.
        data[cap / 32].effective &= ~(1U << (cap % 32));
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

TEST_F(SettingsTest, AReadOnlyFolderAnswersTheSystemErrorAndKeepsEverything) {
    load();
    ASSERT_TRUE(set(json{{"sound", false}}).first);
    const std::string file_before = read_text(file());
    // The owner may list and enter the folder but cannot create or rename files in it.
    fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);

    std::pair<bool, std::string> answer;
    // A separate thread is used so that dropping the capabilities, which would let a root run
    // ignore the permission bits, affects only this save.
    std::thread writer([&] {
        ASSERT_TRUE(drop_file_capabilities_of_this_thread());
        answer = set(json{{"sound", true}, {"display", {{"monitor", "m"}}}});
    });
    writer.join();
    EXPECT_FALSE(answer.first);
    EXPECT_EQ(answer.second, "Permission denied (os error 13)");
    EXPECT_FALSE(current_settings().sound);
    EXPECT_FALSE(current_settings().display.monitor.has_value());
    // The failed save keeps both changes out of memory and leaves the file untouched.
    EXPECT_EQ(read_text(file()), file_before);
}

} // namespace
} // namespace vorlu::settings
