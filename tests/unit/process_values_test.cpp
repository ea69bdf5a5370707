/*
 * Tests for the program's fixed identity values and for the stored installation id. The user agent
 * and package version are checked against their expected text. The installation-id tests run
 * build_installation_id on a file in a temporary folder. They check when the stored text is kept,
 * when it is replaced by a new version-4 UUID, and what happens when the folder or file cannot be
 * made.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "config/identity.h"
#include "config/process_values.h"
#include "test_util.h"

namespace vorlu {
namespace {
namespace fs = std::filesystem;
using config::detail::build_installation_id;

using testing::read_file;
using testing::write_file;

// Accepts only lowercase hex, version digit 4 and a variant digit of 8, 9, a or b.
bool is_uuid_v4(const std::string& text) {
    static const std::regex form(
        "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return std::regex_match(text, form);
}

TEST(UserAgent, NamesTheProgramVersionAndSystem) {
    const std::string expected = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) "
                                 "AppleWebKit/605.1.15 (KHTML, like Gecko) VorluDesktop/1.0.0 (" +
                                 std::string(config::kOsName) + ")";
    EXPECT_EQ(config::user_agent(), expected);
    // Both calls give the same address, so user_agent returns a reference to one stored string.
    EXPECT_EQ(&config::user_agent(), &config::user_agent());
    // Pins the base text's length, so any change to it is noticed.
    EXPECT_EQ(config::kUserAgentBase.size(), 88u);
}

TEST(PackageRecord, VersionTextAgreesWithTheIdentity) {
    EXPECT_EQ(semver::to_string(config::kPackage.version), config::kVersion);
    // The "-" and "+" parts are written only when non-empty.
    EXPECT_EQ(semver::to_string({1, 2, 3, "beta.1", ""}), "1.2.3-beta.1");
    EXPECT_EQ(semver::to_string({1, 2, 3, "", "exp.5"}), "1.2.3+exp.5");
    EXPECT_EQ(semver::to_string({10, 20, 30, "rc.1", "b7"}), "10.20.30-rc.1+b7");
}

TEST(BuildValues, AnUpdateTransferThatReceivesNothingEndsAfterTwoMinutes) {
    // The product's value, which this build keeps; only the update test builds shorten it.
    EXPECT_EQ(config::update_no_progress_seconds(), 120u);
}

class InstallationIdTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = temp_.path();
        // Each test gets a fresh temporary folder, so the stored file starts absent.
        file_ = dir_ / "data" / "ir.vorlu.test" / "installation-id";
    }
    void store(const std::string& bytes) {
        fs::create_directories(file_.parent_path());
        write_file(file_, bytes);
    }
    testing::TempFolder temp_;
    fs::path dir_, file_;
};

// Leading and trailing white space is trimmed before the length check, including multibyte white
// space, and exactly 32 bytes is enough. The file itself is never rewritten.
TEST_F(InstallationIdTest, KeepsAnIdOfAtLeast32TrimmedBytesAndLeavesTheFileAlone) {
    const std::string uuid = "0b1e7c7a-3f0e-4d4e-9a53-2b8c7f3e6a10";
    const std::string text40 = "any installation text of forty bytes ok!";
    ASSERT_EQ(text40.size(), 40u);
    const std::string text32(32, 'k');
    const std::pair<std::string, std::string> cases[] = {
        {uuid + "\n", uuid},
        {"  \t" + text40 + " \r\n", text40},
        {text32, text32},
        {"\xC2\xA0" + uuid + "\xE3\x80\x80", uuid},
    };
    for (const auto& [content, expected] : cases) {
        SCOPED_TRACE(content);
        store(content);
        EXPECT_EQ(build_installation_id(file_), expected);
        EXPECT_EQ(read_file(file_), content);
    }
}

TEST_F(InstallationIdTest, ReplacesAShortEmptyOrInvalidFile) {
    // 31 bytes after trimming is one too short. Empty, blank or invalid UTF-8 content is also
    // replaced.
    const std::string cases[] = {
        std::string(31, 'k'),          "  " + std::string(31, 'k') + "\n\n", "", " \n",
        std::string(36, 'k') + "\xFF", // not UTF-8
    };
    for (const std::string& content : cases) {
        SCOPED_TRACE(content);
        store(content);
        const std::string id = build_installation_id(file_);
        EXPECT_TRUE(is_uuid_v4(id)) << id;
        // The new id is written without a line end.
        EXPECT_EQ(read_file(file_), id); // no line end
        // The stored id is kept by the next run.
        EXPECT_EQ(build_installation_id(file_), id);
    }
}

TEST_F(InstallationIdTest, MissingFileAndFolderAreCreated) {
    const std::string id = build_installation_id(file_);
    EXPECT_TRUE(is_uuid_v4(id)) << id;
    EXPECT_EQ(read_file(file_), id);
    struct stat st {};
    ASSERT_EQ(::stat(file_.c_str(), &st), 0);
    // umask can only be read by setting it, so it is set to 0 and restored at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // The file is created with 0666 less the process umask, e.g. 0644 under umask 022.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(InstallationIdTest, WithoutADataFolderEachBuildIsFresh) {
    // Without a path nothing is stored, so two calls give different ids.
    const std::string first = build_installation_id(std::nullopt);
    const std::string second = build_installation_id(std::nullopt);
    EXPECT_TRUE(is_uuid_v4(first)) << first;
    EXPECT_TRUE(is_uuid_v4(second)) << second;
    EXPECT_NE(first, second);
}

TEST_F(InstallationIdTest, AFailedWriteStillGivesAnId) {
    // A plain file where the folder should be: neither the folder nor the file can be made.
    write_file(dir_ / "data", "not a folder");
    const std::string first = build_installation_id(file_);
    EXPECT_TRUE(is_uuid_v4(first)) << first;
    EXPECT_FALSE(fs::exists(file_));
    // Since nothing was stored, the next call makes a new id.
    EXPECT_NE(build_installation_id(file_), first);

    // A folder where the file should be cannot be read (nor written): a fresh id each time.
    fs::remove(dir_ / "data");
    // A folder stands at the file's path. The call still returns an id and leaves the folder in
    // place.
    fs::create_directories(file_);
    const std::string unreadable = build_installation_id(file_);
    EXPECT_TRUE(is_uuid_v4(unreadable)) << unreadable;
    EXPECT_TRUE(fs::is_directory(file_));
}

} // namespace
} // namespace vorlu
