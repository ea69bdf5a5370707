/*
 * Tests for sending a raw receipt to a print queue and for listing printers. Both are run against
 * fake command scripts instead of the system's print tools. The fake print command writes what it
 * received into the record folder: its arguments, the job file's bytes and mode, and its standard
 * input. Each test then checks those files and the temporary job folder. The printer list tests
 * feed fixed command outputs to the parser and check the JSON it builds.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "printing/detail.h"
#include "printing_test_peers.h"
#include "support/text.h"

namespace vorlu::printing {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempFolder;
using vorlu::testing::read_file;

// Fixture scripts live in the source tree. VORLU_TEST_SOURCE_DIR comes from the build.
const fs::path kFakeLp = fs::path(VORLU_TEST_SOURCE_DIR) / "tests/fixtures/cups/fake-lp";
const fs::path kFakeLpstat = fs::path(VORLU_TEST_SOURCE_DIR) / "tests/fixtures/cups/fake-lpstat";

// Declaration order matters: record must exist before record_env, because record_env's value is
// built from record.path().
class PrintQueueFake : public ::testing::Test {
protected:
    TempFolder temp;   // the job files' folder
    TempFolder record; // what the fake print command saw
    // The fake command's output files share this prefix plus a suffix such as ".args" or ".job".
    ScopedEnv record_env{"FAKE_LP_RECORD", (record.path() / "lp").string()};
};

TEST_F(PrintQueueFake, HandsTheJobFileToTheCommandWithFixedArgumentsThenRemovesIt) {
    ScopedEnv exit_code("FAKE_LP_EXIT", "0");
    // 70000 bytes cycling through every byte value, NUL and 0xFF included, so the job copy must be
    // byte-exact.
    const auto data = test::pattern_bytes(70000);
    // Blanks and a leading "-" stay inside the one argument after "-d".
    auto result = detail::send_to_queue(kFakeLp, temp.path(), "-o Kitchen 2", data);
    ASSERT_TRUE(result.ok()) << result.error();

    // The recorded arguments are one per line, in order.
    std::istringstream args(read_file(record.path() / "lp.args"));
    std::vector<std::string> argv;
    for (std::string line; std::getline(args, line);) {
        argv.push_back(line);
    }
    // Six fixed arguments plus the job file path.
    ASSERT_EQ(argv.size(), 7u);
    // The last argument is left out because the job file name differs on each run.
    const std::vector<std::string> fixed(argv.begin(), argv.end() - 1);
    EXPECT_EQ(fixed,
              (std::vector<std::string>{"-d", "-o Kitchen 2", "-o", "raw", "-t", "Vorlu receipt"}));
    const fs::path job_file = argv.back();
    EXPECT_EQ(job_file.parent_path(), temp.path());
    EXPECT_TRUE(std::regex_match(
        job_file.filename().string(),
        std::regex("vorlu-receipt-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                   "[0-9a-f]{12}\\.bin")))
        << job_file;
    EXPECT_EQ(read_file(record.path() / "lp.job"), test::as_text(data));
    // The job file is readable only by its owner while the command runs.
    EXPECT_EQ(read_file(record.path() / "lp.mode"), "600\n");
    EXPECT_EQ(read_file(record.path() / "lp.stdin"), "");
    // After the command returns, the job file has already been removed.
    EXPECT_TRUE(temp.entries().empty());
}

TEST_F(PrintQueueFake, FailingCommandAnswersItsTrimmedStandardError) {
    // The stderr texts are passed as backslash escape sequences in the environment value, not as
    // raw characters. The expected texts are the decoded, trimmed results.
    const std::pair<std::string, std::string> cases[] = {
        // Only white space: an empty error text, still an error.
        {" \\t\\r\\n", ""},
        {"\\n  lp: Error - The printer or class does not exist.\\n\\n",
         "lp: Error - The printer or class does not exist."},
        // Unicode white space is trimmed too; invalid UTF-8 becomes U+FFFD.
        {"\\0343\\0200\\0200\\0302\\0240bad \\0377 byte\\0342\\0200\\0250",
         "bad \xef\xbf\xbd byte"},
    };
    ScopedEnv exit_code("FAKE_LP_EXIT", "1");
    for (const auto& [stderr_text, expected] : cases) {
        ScopedEnv err("FAKE_LP_STDERR", stderr_text);
        auto result = detail::send_to_queue(kFakeLp, temp.path(), "Kitchen", {1, 2, 3});
        ASSERT_FALSE(result.ok()) << stderr_text;
        EXPECT_EQ(result.error(), expected) << stderr_text;
        // The job file is removed on failure too.
        EXPECT_TRUE(temp.entries().empty());
    }
}

TEST_F(PrintQueueFake, CommandThatCannotStartIsAnErrorAndLeavesNoFile) {
    // When the program cannot start, the error is the system text for the start failure, not an
    // empty result.
    auto result = detail::send_to_queue("/nonexistent/lp", temp.path(), "Kitchen", {1});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), text::os_error_text(ENOENT));
    EXPECT_TRUE(temp.entries().empty());
}

TEST_F(PrintQueueFake, UnwritableFolderIsTheWriteFailure) {
    // The job file cannot be written into a missing folder, so the call fails before the command
    // is ever started.
    auto result = detail::send_to_queue(kFakeLp, temp.path() / "missing", "Kitchen", {1});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), text::os_error_text(ENOENT));
    EXPECT_FALSE(fs::exists(record.path() / "lp.args")) << "the command ran";
}

// In the outputs, the default name is the text after the last colon: "a: b: Office_Laser" gives
// "Office_Laser". Every list line with exactly that name is marked default, with case counted. An
// empty list gives "[]" even when a default is named.
TEST(PrinterList, ReadsTheDefaultAndTheQueueLines) {
    struct Case {
        std::string default_output;
        std::string list_output;
        std::string expected;
    };
    const Case cases[] = {
        {"system default destination: Office_Laser\n", "", "[]"},
        {"a: b: Office_Laser\n", "Kitchen\nOffice_Laser\n",
         R"([{"name":"Kitchen","isDefault":false},{"name":"Office_Laser","isDefault":true}])"},
        // Trimmed names, carriage returns, blank lines, a last line without a line feed.
        {"system default destination:\tBar \r\n", "  Kitchen\t\r\n\r\n \n\tBar  \r\nLast",
         R"([{"name":"Kitchen","isDefault":false},{"name":"Bar","isDefault":true},)"
         R"({"name":"Last","isDefault":false}])"},
        // No colon: the whole output, trimmed, is the default name.
        {"  no system default destination\n", "Kitchen\nno system default destination\n",
         R"([{"name":"Kitchen","isDefault":false},)"
         R"({"name":"no system default destination","isDefault":true}])"},
        // Ending in a colon: no default.
        {"system default destination:\n", "Kitchen\n", R"([{"name":"Kitchen","isDefault":false}])"},
        // Case counts; duplicates are kept.
        {"system default destination: kitchen", "Kitchen\nkitchen\nkitchen\n",
         R"([{"name":"Kitchen","isDefault":false},{"name":"kitchen","isDefault":true},)"
         R"({"name":"kitchen","isDefault":true}])"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail::printer_entries(c.default_output, c.list_output).dump(), c.expected)
            << c.default_output << " | " << c.list_output;
    }
}

TEST(PrinterList, UsesTheOutputWhateverTheStatusAndStandardError) {
    ScopedEnv d("FAKE_LPSTAT_DEFAULT", "system default destination: Bar\\n");
    ScopedEnv e("FAKE_LPSTAT_LIST", "Foo\\nBar\\n\\0377\\n");
    auto list = detail::list_printers_with(kFakeLpstat);
    ASSERT_TRUE(list.ok()) << list.error();
    // The invalid byte in the list output comes back as U+FFFD.
    EXPECT_EQ(list->dump(), R"([{"name":"Foo","isDefault":false},{"name":"Bar","isDefault":true},)"
                            "{\"name\":\"\xef\xbf\xbd\",\"isDefault\":false}]");
}

TEST(PrinterList, StatusCommandThatCannotStartIsTheAnswer) {
    auto list = detail::list_printers_with("/nonexistent/lpstat");
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.error(), text::os_error_text(ENOENT));
}

} // namespace
} // namespace vorlu::printing
