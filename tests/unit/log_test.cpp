/*
 * Tests for the logging module, run through its free functions: each test sends stdout (and
 * sometimes stderr) to a temp file with Capture, writes records, and compares what arrived on
 * stdout with the log file. LogTest gives every test a fresh temp folder whose logs subfolder does
 * not exist yet. Its TearDown closes the logger and removes the test sink, so no module-wide state
 * carries over to the next test. write_line_of uses kLineOverhead to build a record of an exact
 * byte length, which the size tests use to probe the 2,000,000-byte limit, both at init and before
 * each record. Further tests cover the record format and timestamps, level filtering, concurrent
 * writers, failed file writes, a failed init, logging before init and the test sink.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/log.h"
#include "test_util.h"

namespace vorlu {
namespace {
namespace fs = std::filesystem;

using testing::read_file;
using testing::write_file;

// Splits on '\n' with getline, so a trailing newline gives no empty last element: "a\nb\n" yields
// two lines and empty text yields none.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Sends a standard descriptor (1 or 2) to a file while alive; text() gives what arrived.
class Capture {
public:
    // The stdio buffer is flushed before the switch so that earlier output reaches the real
    // descriptor and not the capture file. The duplicate kept in saved_ is what restore puts back.
    // After dup2, fd holds its own reference to the file, so the descriptor returned by open can
    // be closed.
    Capture(int fd, fs::path file) : fd_(fd), file_(std::move(file)) {
        std::fflush(fd == 1 ? stdout : stderr);
        saved_ = ::dup(fd);
        int target = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(target, fd);
        ::close(target);
    }
    // Restoring here brings the real descriptor back even when a failed ASSERT leaves the test
    // early.
    ~Capture() { restore(); }
    // restore runs first so its flush pushes any buffered stdio output into the file before the
    // file is read. Later calls only reread the file, because saved_ is already -1.
    std::string text() {
        restore();
        return read_file(file_);
    }

private:
    // The saved_ guard makes this run only once. The flush happens while the descriptor still
    // points at the file, so pending output lands there.
    void restore() {
        if (saved_ >= 0) {
            std::fflush(fd_ == 1 ? stdout : stderr);
            ::dup2(saved_, fd_);
            ::close(saved_);
            saved_ = -1;
        }
    }
    int fd_;
    fs::path file_;
    // -1 means no redirection is active.
    int saved_ = -1;
};

// Length of a record's line for target "t" around a message of `n` bytes:
// "[YYYY-MM-DD][HH:MM:SS]" (22) + "[t]" (3) + "[INFO]" (6) + " " + message + "\n".
constexpr size_t kLineOverhead = 33;

class LogTest : public ::testing::Test {
protected:
    // The logs folder sits two levels below the temp folder and is never created here. Tests that
    // call log::init directly therefore rely on init to create it.
    void SetUp() override {
        dir_ = temp_.path();
        folder_ = dir_ / "data" / "logs"; // missing parents: init creates them
        file_ = folder_ / "vorlu.log";
    }
    // Closing the logger and clearing the sink reset state shared by the whole process, so the
    // next test's init starts from nothing.
    void TearDown() override {
        log::close();
        log::set_test_sink(nullptr);
    }

    // Seeds the log file with the given bytes before init, so that init's start-up size rule sees
    // them.
    void init_with(const std::string& existing) {
        fs::create_directories(folder_);
        write_file(file_, existing);
        ASSERT_TRUE(log::init(folder_).ok());
    }

    // Writes one info record whose line is exactly `line_bytes` long; returns stdout's text.
    std::string write_line_of(size_t line_bytes, char fill = 'm') {
        Capture out(1, dir_ / "stdout");
        // line_bytes must be at least kLineOverhead. For example, write_line_of(50) logs a 17-byte
        // message, because 33 + 17 = 50.
        log::info("t", std::string(line_bytes - kLineOverhead, fill));
        return out.text();
    }

    testing::TempFolder temp_;
    fs::path dir_, folder_, file_;
};

// Uses the same fixed-width, zero-padded UTC form as the record prefix. Plain string comparison
// therefore orders stamps by time, which lets the test bracket a record's stamp between values
// taken before and after it.
std::string stamp_now() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[40];
    std::strftime(text, sizeof text, "[%Y-%m-%d][%H:%M:%S]", &tm);
    return text;
}

TEST_F(LogTest, WritesRecordsInTheFixedFormatToFileThenStdout) {
    ASSERT_TRUE(log::init(folder_).ok());
    // Taken before any record is written, so every record stamp must compare greater or equal.
    const std::string before = stamp_now();
    std::string out;
    {
        Capture capture(1, dir_ / "stdout");
        log::info(log::kTargetLib, "started");
        log::warn(log::kTargetCallerId, "line one\nline two");
        log::error(log::kTargetUpdates, "failed: x");
        log::write(log::Level::Debug, log::kTargetLib, "debug text");
        log::write(log::Level::Trace, log::kTargetLib, "trace text");
        out = capture.text();
    }
    const std::string after = stamp_now();
    const std::string file = read_file(file_);
    // stdout and the file get identical bytes, including the unprefixed continuation line.
    EXPECT_EQ(out, file);

    // Group 1 is the timestamp and group 2 is everything after it.
    const std::regex record(R"(^(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\])(.*)$)");
    // Index 2 is the second line of the two-line warning. It is written verbatim, with no
    // timestamp or tags.
    const std::vector<std::string> rest = {
        "[vorlu_desktop_lib][INFO] started",
        "[vorlu_desktop_lib::callerid][WARN] line one",
        "line two",
        "[vorlu_desktop_lib::updates][ERROR] failed: x",
    };
    const auto lines = lines_of(file);
    // Four lines in total also shows that the Debug and Trace writes added nothing.
    ASSERT_EQ(lines.size(), rest.size()) << file;
    // Only indices 0, 1 and 3 start a record and carry a timestamp.
    for (size_t i : {0u, 1u, 3u}) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, record)) << lines[i];
        // UTC to the second, taken while the record was written.
        EXPECT_GE(m[1].str(), before);
        EXPECT_LE(m[1].str(), after);
        EXPECT_EQ(m[2].str(), rest[i]);
    }
    EXPECT_EQ(lines[2], rest[2]);
    // The last record ends with a newline.
    EXPECT_EQ(file.back(), '\n');
    EXPECT_EQ(file.find("debug text"), std::string::npos);
    EXPECT_EQ(file.find("trace text"), std::string::npos);
}

// At init, a file of 2,000,000 bytes or more is emptied and a smaller one is kept whole. So
// 1,999,999 bytes survive, while 2,000,000 and 2,500,000 both become 0.
TEST_F(LogTest, SizeRuleAtStart) {
    struct Case {
        size_t existing;
        size_t after_init;
    };
    const Case cases[] = {
        {0, 0}, {1'999'990, 1'999'990}, {1'999'999, 1'999'999}, {2'000'000, 0}, {2'500'000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.existing);
        // init_with rewrites the file each round, and log::close below lets the next init start
        // fresh.
        init_with(std::string(c.existing, 'o'));
        EXPECT_EQ(fs::file_size(file_), c.after_init);
        log::close();
    }
}

TEST_F(LogTest, RecordThatWouldPassTheLimitEmptiesTheFileFirst) {
    // 1,999,990 bytes stay at start; the first record (at least 33 bytes) cannot fit.
    init_with(std::string(1'999'990, 'o'));
    EXPECT_EQ(fs::file_size(file_), 1'999'990u);
    const std::string out = write_line_of(50);
    EXPECT_EQ(read_file(file_), out);
    EXPECT_EQ(out.size(), 50u);
}

TEST_F(LogTest, RecordThatReachesTheLimitExactlyIsAppended) {
    // 1,999,960 bytes plus a 40-byte line is exactly 2,000,000, which is still allowed, so the
    // limit is inclusive.
    const std::string old(2'000'000 - 40, 'o');
    init_with(old);
    const std::string first = write_line_of(40);
    EXPECT_EQ(fs::file_size(file_), 2'000'000u);
    EXPECT_EQ(read_file(file_), old + first);
    // Now full: the next record starts a new file.
    const std::string second = write_line_of(kLineOverhead);
    EXPECT_EQ(read_file(file_), second);
}

TEST_F(LogTest, OversizedRecordIsWrittenWholeIntoAnEmptyFile) {
    // An empty file takes a record larger than the limit whole; the record is neither cut nor
    // dropped.
    init_with("");
    const std::string big = write_line_of(2'000'100, 'b');
    EXPECT_EQ(fs::file_size(file_), 2'000'100u);
    EXPECT_EQ(read_file(file_), big);
    // A non-empty file beyond the limit is emptied before the next record.
    const std::string next = write_line_of(60);
    EXPECT_EQ(read_file(file_), next);
}

TEST_F(LogTest, OversizedRecordEmptiesANonEmptyFileFirst) {
    init_with("earlier\n");
    // "earlier\n" is 8 bytes, and 8 + 2,000,001 is over the limit, so the old text is cleared
    // before the big record.
    const std::string big = write_line_of(2'000'001, 'b');
    EXPECT_EQ(read_file(file_), big);
}

TEST_F(LogTest, ConcurrentWritersNeverInterleave) {
    // Start close to the limit so the file is restarted while the threads write.
    init_with(std::string(1'990'000, 'o') + "\n");
    constexpr int kThreads = 8;
    constexpr int kRecords = 400;
    std::string out;
    {
        Capture capture(1, dir_ / "stdout");
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // t is captured by value because the loop variable changes while the threads run.
            threads.emplace_back([t] {
                for (int i = 0; i < kRecords; ++i) {
                    // Long enough that a torn write would show.
                    log::info("t", fmt::format("w{} n{} {}", t, i,
                                               std::string(200, static_cast<char>('a' + t))));
                }
            });
        }
        for (auto& th : threads) {
            th.join();
        }
        out = capture.text();
    }
    const std::regex record(
        R"(^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[t\]\[INFO\] w(\d) n(\d+) [a-h]{200}$)");
    // Standard output holds every record, whole and in each writer's order.
    const auto lines = lines_of(out);
    ASSERT_EQ(lines.size(), size_t{kThreads * kRecords});
    // Maps each writer to the next index it expects. operator[] starts a new writer at 0.
    std::map<int, int> next;
    for (const auto& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, record)) << line.substr(0, 120);
        const int t = std::stoi(m[1].str());
        // The fill letter must match the writer named in the prefix, so no line mixes bytes from
        // two threads.
        EXPECT_EQ(line.substr(line.size() - 200), std::string(200, static_cast<char>('a' + t)));
        // Each writer's numbers must appear in increasing order with no gaps.
        EXPECT_EQ(std::stoi(m[2].str()), next[t]++);
    }
    // The file was restarted once and ends with the same whole records as standard output.
    const std::string file = read_file(file_);
    // Lowercase 'o' cannot occur in any record, since the fills are a to h. Its absence proves the
    // seeded text was removed.
    EXPECT_EQ(file.find('o'), std::string::npos);
    ASSERT_LE(file.size(), out.size());
    // The file is a suffix of stdout, so both saw records in the same order and the restart fell
    // on a record boundary.
    EXPECT_EQ(out.substr(out.size() - file.size()), file);
    for (const auto& line : lines_of(file)) {
        ASSERT_TRUE(std::regex_match(line, record)) << line.substr(0, 120);
    }
}

TEST_F(LogTest, FailedFileWriteGoesToStderrAndStdoutStillGetsTheLine) {
    fs::create_directories(folder_);
    // Opening /dev/full succeeds, so init passes, but every write to it fails with "No space left
    // on device".
    fs::create_symlink("/dev/full", file_);
    ASSERT_TRUE(log::init(folder_).ok());
    Capture err(2, dir_ / "stderr");
    std::string out;
    {
        Capture capture(1, dir_ / "stdout");
        log::info("t", "kept on stdout");
        out = capture.text();
    }
    // text() also restores stderr before the test's assertions run.
    const std::string errors = err.text();
    EXPECT_NE(out.find("[t][INFO] kept on stdout\n"), std::string::npos);
    EXPECT_NE(errors.find("No space left on device (os error 28)"), std::string::npos) << errors;
}

TEST_F(LogTest, InitFailsWhenTheFolderCannotBeCreated) {
    // "plain" is a regular file, so creating a logs directory beneath it must fail.
    write_file(dir_ / "plain", "x");
    const Status status = log::init(dir_ / "plain" / "logs");
    ASSERT_FALSE(status.ok());
    // The error text carries the operating system's code in the form "(os error N)".
    EXPECT_NE(status.error().find("(os error "), std::string::npos) << status.error();
}

// Without init, records still reach stdout, and neither the file nor its folder is created.
TEST_F(LogTest, BeforeInitRecordsGoToStdoutOnly) {
    std::string out;
    {
        Capture capture(1, dir_ / "stdout");
        log::info("t", "early");
        out = capture.text();
    }
    EXPECT_NE(out.find("[t][INFO] early\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(file_));
}

TEST_F(LogTest, TestSinkSeesWrittenRecordsOnly) {
    std::vector<std::string> seen;
    // seen is captured by reference, so the sink is removed below, and again in TearDown, before
    // seen goes out of scope.
    log::set_test_sink([&](log::Level level, std::string_view target, std::string_view message) {
        seen.push_back(fmt::format("{} {} {}", log::level_name(level), target, message));
    });
    {
        Capture capture(1, dir_ / "stdout");
        log::info("a", "one");
        // Debug is filtered before it reaches the sink, so only the two written records appear.
        log::write(log::Level::Debug, "a", "hidden");
        log::warn("b", "two");
    }
    log::set_test_sink(nullptr);
    {
        Capture capture(1, dir_ / "stdout");
        // Once the sink is set to nullptr, it receives no further calls.
        log::info("a", "after removal");
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"INFO a one", "WARN b two"}));
}

} // namespace
} // namespace vorlu
