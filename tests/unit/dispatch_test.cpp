/*
 * Tests for `dispatch_command`, which takes a named request and reports whether the name was
 * known; a known command answers once through the request's `Responder` with an ok flag and a
 * text. `DispatchTest` points the per-user folders into a temporary folder, adds a hidden "main"
 * window to the fake shell and registers a settings store, which `TearDown` removes again.
 * `AnswerBox` gathers the answers of one request under a mutex so that a body may answer from any
 * thread. `call` builds on `dispatch`, and each test checks the exact error texts, the argument
 * shapes that reach a command body, the names that are not handled and the thread that answers.
 */
#include "app/app.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fake_shell.h"
#include "settings/settings.h"
#include "test_util.h"

namespace vorlu::app {
namespace {

using nlohmann::json;

// One responder call: the ok flag and the answer text, which is `"null"` for commands that return
// nothing.
struct Answer {
    bool ok = false;
    std::string text;
};

// Collects the one answer of a request, from whichever thread gives it.
class AnswerBox {
public:
    // The lambda keeps only `this`, so the box must stay alive until the request has answered.
    shell::Responder responder() {
        return shell::Responder([this](bool ok, std::string text) {
            std::lock_guard lock(mutex_);
            // Answers are appended, not replaced, so that `count()` can show a body that answered
            // twice.
            answers_.push_back({ok, std::move(text)});
            cv_.notify_all();
        });
    }
    std::optional<Answer> wait(std::chrono::seconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        // The predicate also covers an answer that came before the wait began, and spurious
        // wake-ups; the result is empty only when the limit passes with no answer at all.
        if (!cv_.wait_for(lock, limit, [this] { return !answers_.empty(); })) {
            return std::nullopt;
        }
        // A copy of the first answer is returned, and any later ones stay in the box for
        // `count()`.
        return answers_.front();
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return answers_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Answer> answers_;
};

// The per-user folders point into a private temporary folder for the test.
class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = temp_.path();
        std::filesystem::create_directories(root_ / "config");
        std::filesystem::create_directories(root_ / "data");
        // Both variables are set here and not in the initializer list, because their values depend
        // on `root_`, which is known only once `temp_` exists.
        config_env_.emplace("XDG_CONFIG_HOME", (root_ / "config").string());
        data_env_.emplace("XDG_DATA_HOME", (root_ / "data").string());
        shell_->add_window("main", false, false);
        // The store is given an explicit file inside the temporary folder and starts from default
        // `Settings`, so each test begins from the same settings.
        settings::register_store(std::make_unique<settings::SettingsStore>(
            root_ / "data" / "settings.json", settings::Settings{}));
    }
    // The store must be removed here because its file lies in `temp_`, which is destroyed after
    // `TearDown`, and the next test must not find a store left behind.
    void TearDown() override { settings::register_store(nullptr); }

    // Dispatches and returns whether the request was handled; the answer lands in `box`.
    bool dispatch(AnswerBox& box, std::string name, shell::CommandArgs args,
                  std::string args_text = {}) {
        shell::CommandRequest request;
        request.name = std::move(name);
        request.args = std::move(args);
        request.args_text = std::move(args_text);
        // "main" matches the window that `SetUp` adds to the fake shell.
        request.window_label = "main";
        request.responder = box.responder();
        // The result is true only for a known command name; the answer itself comes later through
        // `box`.
        return dispatch_command(std::move(request));
    }

    // Expects the request to be handled and answered exactly once within the wait limit. If no
    // answer comes, it returns `{false, "<no answer>"}`, so that the caller's own checks fail
    // instead of reading an empty optional.
    Answer call(std::string name, shell::CommandArgs args, std::string args_text = {}) {
        AnswerBox box;
        EXPECT_TRUE(dispatch(box, name, std::move(args), std::move(args_text))) << name;
        auto answer = box.wait();
        EXPECT_TRUE(answer.has_value()) << name << " gave no answer";
        EXPECT_EQ(box.count(), 1u) << name;
        return answer.value_or(Answer{false, "<no answer>"});
    }

    // Members are destroyed in reverse order: the fake shell first, then the environment variables
    // are restored, and the temporary folder is removed last.
    testing::TempFolder temp_;
    std::filesystem::path root_;
    std::optional<testing::ScopedEnv> config_env_;
    std::optional<testing::ScopedEnv> data_env_;
    testing::ScopedFakeShell shell_;
};

// A bytes payload instead of JSON; only its kind matters to the tests, not its contents.
const std::vector<std::uint8_t> kRawBytes = {0x01, 0x02, 0x03};

// Every error has the form "invalid args `key` for command `name`: detail". Integers outside u32
// are reported as invalid values, while any float, even `2.0`, is the wrong type. `3e0` is shown
// as `3.0`. Keys are case-sensitive, an array or a bare string counts as a missing key, and bytes
// get their own message.
TEST_F(DispatchTest, ArgumentErrors) {
    struct Case {
        const char* command;
        shell::CommandArgs args;
        const char* expected;
    };
    const Case cases[] = {
        {"set_badge", json::parse(R"({"count": true})"),
         "invalid args `count` for command `set_badge`: invalid type: boolean `true`, expected "
         "u32"},
        {"set_badge", json::parse(R"({"count": "3"})"),
         "invalid args `count` for command `set_badge`: invalid type: string \"3\", expected u32"},
        {"set_badge", json::parse(R"({"count": -1})"),
         "invalid args `count` for command `set_badge`: invalid value: integer `-1`, expected u32"},
        {"set_badge", json::parse(R"({"count": 4294967296})"),
         "invalid args `count` for command `set_badge`: invalid value: integer `4294967296`, "
         "expected u32"},
        {"set_badge", json::parse(R"({"count": 2.0})"),
         "invalid args `count` for command `set_badge`: invalid type: floating point `2.0`, "
         "expected u32"},
        {"set_badge", json::parse(R"({"count": 1.5})"),
         "invalid args `count` for command `set_badge`: invalid type: floating point `1.5`, "
         "expected u32"},
        {"set_badge", json::parse(R"({"count": 3e0})"),
         "invalid args `count` for command `set_badge`: invalid type: floating point `3.0`, "
         "expected u32"},
        {"set_badge", json::parse(R"({"count": null})"),
         "invalid args `count` for command `set_badge`: invalid type: null, expected u32"},
        {"set_badge", json::object(),
         "invalid args `count` for command `set_badge`: command set_badge missing required key "
         "count"},
        {"set_badge", json::parse(R"({"Count": 1})"),
         "invalid args `count` for command `set_badge`: command set_badge missing required key "
         "count"},
        {"set_badge", json::array({3}),
         "invalid args `count` for command `set_badge`: command set_badge missing required key "
         "count"},
        {"set_badge", json("count"),
         "invalid args `count` for command `set_badge`: command set_badge missing required key "
         "count"},
        {"set_badge", kRawBytes,
         "invalid args `count` for command `set_badge`: command set_badge expected a value for "
         "key count but the IPC call used a bytes payload"},
        {"set_autostart", json::parse(R"({"enabled": 1})"),
         "invalid args `enabled` for command `set_autostart`: invalid type: integer `1`, expected "
         "a boolean"},
        {"set_autostart", json::parse(R"({"enabled": "true"})"),
         "invalid args `enabled` for command `set_autostart`: invalid type: string \"true\", "
         "expected a boolean"},
        {"set_autostart", json::object(),
         "invalid args `enabled` for command `set_autostart`: command set_autostart missing "
         "required key enabled"},
        {"open_display", json::parse(R"({"monitor": 2})"),
         "invalid args `monitor` for command `open_display`: invalid type: integer `2`, expected "
         "a string"},
        {"open_display", json::parse(R"({"monitor": false})"),
         "invalid args `monitor` for command `open_display`: invalid type: boolean `false`, "
         "expected a string"},
        {"open_display", kRawBytes,
         "invalid args `monitor` for command `open_display`: command open_display expected a "
         "value for key monitor but the IPC call used a bytes payload"},
        {"callerid_test", json::parse(R"({"number": null})"),
         "invalid args `number` for command `callerid_test`: invalid type: null, expected a "
         "string"},
        {"callerid_test", json::parse(R"({"number": ["1"]})"),
         "invalid args `number` for command `callerid_test`: invalid type: sequence, expected a "
         "string"},
        {"callerid_test", json::parse(R"({"number": {"a": 1}})"),
         "invalid args `number` for command `callerid_test`: invalid type: map, expected a "
         "string"},
        {"callerid_test", json::parse(R"({"number": "a\"b\\c\n"})"),
         nullptr}, // a string is the right kind: reaches the body
        {"set_settings", json::object(),
         "invalid args `patch` for command `set_settings`: command set_settings missing required "
         "key patch"},
        {"set_settings", kRawBytes,
         "invalid args `patch` for command `set_settings`: command set_settings expected a value "
         "for key patch but the IPC call used a bytes payload"},
        {"notify", json::parse(R"({"input": "hello"})"),
         "invalid args `input` for command `notify`: invalid type: string \"hello\", expected "
         "struct NotifyInput"},
        {"notify", json::parse(R"({"input": null})"),
         "invalid args `input` for command `notify`: invalid type: null, expected struct "
         "NotifyInput"},
        {"notify", json::object(),
         "invalid args `input` for command `notify`: command notify missing required key input"},
        {"notify", kRawBytes,
         "invalid args `input` for command `notify`: command notify expected a value for key "
         "input but the IPC call used a bytes payload"},
    };
    for (const auto& c : cases) {
        const Answer answer = call(c.command, c.args);
        // A null `expected` marks arguments of the right kind: the body may still fail, but not
        // with an argument error.
        if (c.expected == nullptr) {
            // `rfind` starting at position 0 tests only whether the text begins with "invalid
            // args".
            EXPECT_EQ(answer.text.rfind("invalid args", 0), std::string::npos) << answer.text;
            continue;
        }
        EXPECT_FALSE(answer.ok) << c.command;
        EXPECT_EQ(answer.text, c.expected);
    }
}

// The raw `args_text` decides which field is reported first, not the parsed object, whose keys the
// default nlohmann `json` keeps in sorted order. In the first case, sorted order would reach
// `title: 2` first, yet `url: 1` is named because the page wrote it first. Likewise `chime: "no"`
// sorts before `url: true` but is not the field reported.
TEST_F(DispatchTest, NotifyNamesTheFirstBadFieldThePageWrote) {
    const struct {
        const char* args;
        const char* expected;
    } cases[] = {
        {R"({"input":{"url":1,"title":2,"body":"b"}})", "invalid type: integer `1`, expected a "
                                                        "string"},
        {R"({"input":{"title":null,"body":3}})", "invalid type: null, expected a string"},
        {R"({"other":0,"input":{"url":true,"chime":"no","title":"t","body":"b"}})",
         "invalid type: boolean `true`, expected a string"},
    };
    for (const auto& c : cases) {
        // The third argument passes the same text as `args_text`, so that the written order of the
        // fields is available.
        const Answer answer = call("notify", json::parse(c.args), c.args);
        EXPECT_FALSE(answer.ok) << c.args;
        EXPECT_EQ(answer.text,
                  std::string("invalid args `input` for command `notify`: ") + c.expected);
    }
}

// These cases cover the whole u32 range, 0 through 4294967295, and extra keys are ignored.
TEST_F(DispatchTest, ArgumentsThatReachTheBody) {
    // set_badge has no failure of its own: a null answer means the count was read.
    for (const char* args : {R"({"count": 3})", R"({"count": 0})", R"({"count": 4294967295})",
                             R"({"count": 1, "other": true})"}) {
        const Answer answer = call("set_badge", json::parse(args));
        EXPECT_TRUE(answer.ok) << args << ": " << answer.text;
        EXPECT_EQ(answer.text, "null");
    }
    // open_display's monitor is optional: these all run the body with no monitor.
    for (const shell::CommandArgs& args :
         {shell::CommandArgs(json::object()),
          shell::CommandArgs(json::parse(R"({"monitor":null})")), shell::CommandArgs(json::array()),
          shell::CommandArgs(json("x"))}) {
        const Answer answer = call("open_display", args);
        EXPECT_EQ(answer.text.rfind("invalid args", 0), std::string::npos) << answer.text;
    }
    // set_settings takes any JSON value, null included.
    for (const char* patch : {R"({"patch": null})", R"({"patch": 5})"}) {
        const Answer answer = call("set_settings", json::parse(patch));
        EXPECT_EQ(answer.text.rfind("invalid args", 0), std::string::npos) << answer.text;
    }
}

// Each of these commands answers ok whatever arguments it is sent, bytes included.
TEST_F(DispatchTest, CommandsWithoutArgumentsIgnoreThem) {
    for (const char* command : {"show_main", "close_display", "app_info", "get_settings"}) {
        for (const shell::CommandArgs& args :
             {shell::CommandArgs(kRawBytes), shell::CommandArgs(json::array({1, 2})),
              shell::CommandArgs(json::object())}) {
            const Answer answer = call(command, args);
            EXPECT_TRUE(answer.ok) << command << ": " << answer.text;
        }
    }
    EXPECT_EQ(call("show_main", json::object()).text, "null");
    EXPECT_EQ(call("close_display", json::object()).text, "null");
}

// Names are matched exactly, so a change of case, a space or a hyphen makes a name unknown. An
// unknown name returns false and the responder is never called.
TEST_F(DispatchTest, UnknownNamesAreNotHandledAndNotAnswered) {
    for (const char* name : {"App_info", "app_info ", " app_info", "", "plugin:window|is_visible",
                             "plugin:event|listen", "appinfo", "set-badge"}) {
        AnswerBox box;
        EXPECT_FALSE(dispatch(box, name, json::object())) << name;
        EXPECT_EQ(box.count(), 0u) << name;
    }
}

// The arguments of `print_raw` are read inside its task, so `call` still sees the request as
// handled and the error arrives through the responder. `printer` is checked before `base64`: with
// both wrong, as in `{7, 1}`, only `printer` is named.
TEST_F(DispatchTest, PrintRawReadsItsArgumentsInItsTask) {
    struct Case {
        shell::CommandArgs args;
        const char* expected;
    };
    const Case cases[] = {
        {json::object(), "invalid args `printer` for command `print_raw`: command print_raw "
                         "missing required key printer"},
        {json::parse(R"({"base64": "AA=="})"),
         "invalid args `printer` for command `print_raw`: command print_raw missing required key "
         "printer"},
        {json::parse(R"({"printer": "tcp://127.0.0.1"})"),
         "invalid args `base64` for command `print_raw`: command print_raw missing required key "
         "base64"},
        {json::parse(R"({"printer": 7, "base64": 1})"),
         "invalid args `printer` for command `print_raw`: invalid type: integer `7`, expected a "
         "string"},
        {json::parse(R"({"printer": "q", "base64": null})"),
         "invalid args `base64` for command `print_raw`: invalid type: null, expected a string"},
        {kRawBytes, "invalid args `printer` for command `print_raw`: command print_raw expected a "
                    "value for key printer but the IPC call used a bytes payload"},
    };
    for (const auto& c : cases) {
        const Answer answer = call("print_raw", c.args);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, c.expected);
    }
}

// The request carries no arguments, and only the answering thread is checked, not the answer. The
// locals are captured by reference, so the test must wait for the answer before they go out of
// scope.
TEST_F(DispatchTest, PrintRawAnswersFromAnotherThread) {
    std::mutex m;
    std::condition_variable cv;
    std::optional<std::thread::id> answered_on;
    shell::CommandRequest request;
    request.name = "print_raw";
    request.responder = shell::Responder([&](bool, std::string) {
        std::lock_guard lock(m);
        answered_on = std::this_thread::get_id();
        cv.notify_all();
    });
    EXPECT_TRUE(dispatch_command(std::move(request)));
    std::unique_lock lock(m);
    ASSERT_TRUE(
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return answered_on.has_value(); }));
    EXPECT_NE(*answered_on, std::this_thread::get_id());
}

TEST_F(DispatchTest, ShowMainBringsTheMainWindowToTheFront) {
    EXPECT_EQ(call("show_main", json::object()).text, "null");
    // The fake shell's windows are read under its own mutex.
    std::lock_guard lock(shell_->mutex);
    EXPECT_TRUE(shell_->windows.at("main").visible);
    EXPECT_TRUE(shell_->windows.at("main").focused);
}

} // namespace
} // namespace vorlu::app
