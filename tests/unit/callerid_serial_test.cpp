/*
 * Tests the serial caller-id source against a pseudo-terminal standing in for a modem, and against
 * a plain file. The modem is reached through a symlink in a temporary folder, so the device can
 * vanish and return under one path. Each test starts the source with a serial configuration, then
 * waits on level-prefixed log lines and emitted events. The retry delay is cut to 150 ms so reopen
 * attempts fit within the waits. TearDown switches the source off, waits until none runs, restores
 * the 5 s delay and removes the folder.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "callerid/callerid.h"
#include "fake_shell.h"
#include "support/log.h"
#include "test_util.h"
#include "tty_speed.h"

namespace vorlu::callerid {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A pseudo-terminal pair; the modem end is `master`, the program opens the other end through a
// symbolic link, so the "device" can go away and come back under the same path.
struct Modem {
    int master = -1;
    std::string device;
    fs::path link;

    void open_at(const fs::path& at) {
        link = at;
        int slave = -1;
        char name[128];
        // Only the master end is kept. The slave is closed at once, and the program reopens it by
        // name through the link.
        ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        ::close(slave);
        device = name;
        // Removing an old link lets open_at be called again on the same path after close().
        fs::remove(link);
        fs::create_symlink(device, link);
    }
    // Reads what the program wrote until `expected` has arrived or 5 s have passed.
    std::string read_until(const std::string& expected) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (got.find(expected) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            // Polling in 100 ms slices lets the 5 s deadline be checked between reads.
            pollfd pfd{master, POLLIN, 0};
            if (::poll(&pfd, 1, 100) == 1) {
                char buffer[64];
                const ssize_t n = ::read(master, buffer, sizeof buffer);
                if (n > 0) {
                    got.append(buffer, static_cast<std::size_t>(n));
                }
            }
        }
        return got;
    }
    void send(const std::string& bytes) const {
        ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // The link goes first: once the modem end is closed its number is free, and a
    // pseudo-terminal that another process opens next may take it.
    void close() {
        fs::remove(link);
        ::close(master);
        master = -1;
    }
};

class SerialReader : public ::testing::Test {
protected:
    void SetUp() override {
        shell_->add_window("main", /*visible=*/false);
        last_call().clear();
        detail::set_serial_retry_delay(150ms);
        char pattern[] = "/tmp/vorlu-serial-test-XXXXXX";
        // mkdtemp fills in the XXXXXX of the local buffer; folder_ copies the result before the
        // buffer goes out of scope.
        folder_ = ::mkdtemp(pattern);
        log::set_test_sink([this](log::Level level, std::string_view, std::string_view message) {
            std::lock_guard lock(log_mutex_);
            // The level prefix lets tests tell warnings from info lines.
            log_.push_back(std::string(level == log::Level::Warn ? "WARN " : "INFO ") +
                           std::string(message));
        });
    }
    void TearDown() override {
        // A default-constructed configuration stops the serial source.
        start_caller_id(settings::CallerIdSettings{});
        EXPECT_TRUE(vorlu::testing::wait_until([] { return detail::running_sources() == 0; }));
        log::set_test_sink({});
        detail::set_serial_retry_delay(5s);
        last_call().clear();
        fs::remove_all(folder_);
    }

    std::size_t count_log(const std::string& line) {
        std::lock_guard lock(log_mutex_);
        return static_cast<std::size_t>(std::count(log_.begin(), log_.end(), line));
    }
    std::size_t count_log_prefix(const std::string& prefix) {
        std::lock_guard lock(log_mutex_);
        return static_cast<std::size_t>(std::count_if(
            log_.begin(), log_.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
    }
    void start(const std::string& path, std::uint32_t baud = 9600) {
        settings::CallerIdSettings config;
        config.source = "serial";
        config.serial_port = path;
        config.baud_rate = baud;
        config.bring_to_front = false;
        start_caller_id(config);
    }
    std::vector<std::string> numbers() {
        std::vector<std::string> out;
        std::lock_guard lock(shell_->mutex);
        for (const auto& e : shell_->emitted) {
            EXPECT_EQ(e.payload["source"], "serial");
            out.push_back(e.payload["number"]);
        }
        return out;
    }

    testing::ScopedFakeShell shell_;
    fs::path folder_;
    std::mutex log_mutex_;
    std::vector<std::string> log_;
};

TEST_F(SerialReader, ReadsCallerIdLinesFromAModem) {
    const fs::path link = folder_ / "modem";
    Modem modem;
    modem.open_at(link);
    start(link);
    // For a device, the listening line ends with " @ " and the baud rate.
    const std::string listening = "INFO caller id: listening on " + link.string() + " @ 9600";
    ASSERT_TRUE(vorlu::testing::wait_until([&] { return count_log(listening) == 1; }));
    // Once the device is open, the program writes AT+VCID=1 and a carriage return to it.
    EXPECT_EQ(modem.read_until("AT+VCID=1\r"), "AT+VCID=1\r");

    // Only the NUMBER line yields a number. RING, the short DATE and TIME, OK and the echoed
    // command give nothing, and CR, LF and CRLF all end a line.
    modem.send("RING\r\n\r\nDATE = 0321\r\nTIME = 1405\r\nNUMBER = 09123456789\r\nOK\r\n"
               "AT+VCID=1\rRING\n");
    ASSERT_TRUE(vorlu::testing::wait_until([&] { return numbers().size() == 1; }));
    // A line of 600 bytes reaches the parser cut to its first 512: 505 letters and 7 digits.
    modem.send(std::string(505, 'A') + "0912345" + std::string(88, '6') + "\r");
    // Only 0912345 arrives. Without the cut, its digits would run into the 6s as one 95-digit run,
    // too long to be a number.
    ASSERT_TRUE(vorlu::testing::wait_until([&] { return numbers().size() == 2; }));
    // Bytes above 0x7F take two bytes of the line; the cap still counts bytes.
    modem.send(std::string(253, '\xE9') + "0211234567" + "\n"); // 506 bytes + 6 digits
    ASSERT_TRUE(vorlu::testing::wait_until([&] { return numbers().size() == 3; }));
    // The third number is 021123: 253 two-byte characters fill 506 of the 512 bytes, leaving room
    // for only six of the ten digits.
    EXPECT_EQ(numbers(), (std::vector<std::string>{"09123456789", "0912345", "021123"}));

    // The device goes away: one read failure, then a new attempt per pause until it is back.
    modem.close();
    // After the master closes, reading fails once. Each reopen attempt then fails while the link
    // is gone.
    const std::string cannot_open = "WARN caller id: cannot open " + link.string() + ": ";
    // Two or more open warnings show a new attempt after each pause, not a single one.
    ASSERT_TRUE(vorlu::testing::wait_until([&] { return count_log_prefix(cannot_open) >= 2; }));
    // The read failure is logged once, not on every retry.
    EXPECT_EQ(count_log("WARN caller id: " + link.string() +
                        " read failed: Input/output error (os error 5)"),
              1U);
    modem.open_at(link);
    ASSERT_TRUE(vorlu::testing::wait_until([&] { return count_log(listening) == 2; }));
    EXPECT_EQ(modem.read_until("AT+VCID=1\r"), "AT+VCID=1\r");
    modem.send("NUMBER = 02188776655\r\n");
    ASSERT_TRUE(vorlu::testing::wait_until([&] { return numbers().size() == 4; }));
    // Reopening the device adds no second read failure.
    EXPECT_EQ(count_log_prefix("WARN caller id: " + link.string() + " read failed"), 1U);
    modem.close();
}

TEST_F(SerialReader, OpensAModemAtAnyRateTheDeviceTakes) {
    // One pseudo-terminal for every rate: standard rates, and rates that termios has no
    // constant for.
    const fs::path link = folder_ / "modem";
    Modem modem;
    modem.open_at(link);
    // The same pseudo-terminal is reopened at each rate. tty_output_speed reads the speed back
    // from the master end to confirm the requested rate was applied.
    for (const std::uint32_t baud : {9600u, 14400u, 56000u, 1500000u, 3500000u}) {
        start(link, baud);
        const std::string listening =
            "INFO caller id: listening on " + link.string() + " @ " + std::to_string(baud);
        ASSERT_TRUE(vorlu::testing::wait_until([&] { return count_log(listening) == 1; })) << baud;
        EXPECT_EQ(modem.read_until("AT+VCID=1\r"), "AT+VCID=1\r") << baud;
        EXPECT_EQ(vorlu::testing::tty_output_speed(modem.master), baud);
        // Stopping the source between rates gives each start its own single listening line.
        start_caller_id(settings::CallerIdSettings{});
        ASSERT_TRUE(vorlu::testing::wait_until([] { return detail::running_sources() == 0; }));
    }
    // No rate failed to open.
    EXPECT_EQ(count_log_prefix("WARN caller id: cannot open"), 0U);
    modem.close();
}

TEST_F(SerialReader, ReadsAPlainFileAndPicksUpAppendedLines) {
    const fs::path file = folder_ / "calls.log";
    // The second NUMBER line repeats the first within the window and NAME has no digits, so these
    // three lines give one event.
    std::ofstream(file) << "NUMBER = 09123456789\nNUMBER = 09123456789\nNAME = X\n";
    start(file);
    ASSERT_TRUE(vorlu::testing::wait_until([&] {
        // A plain file gets no line settings, and its listening line says so where a device's
        // shows the baud rate.
        return count_log("INFO caller id: listening on " + file.string() +
                         " (no serial settings)") == 1;
    }));
    ASSERT_TRUE(vorlu::testing::wait_until([&] { return numbers().size() == 1; }));
    // Reading continues past the end of the file, so an appended line still arrives.
    std::ofstream(file, std::ios::app) << "CALL 0211234567\n";
    ASSERT_TRUE(vorlu::testing::wait_until([&] { return numbers().size() == 2; }));
    EXPECT_EQ(numbers(), (std::vector<std::string>{"09123456789", "0211234567"}));
    EXPECT_EQ(std::ifstream(file).peek(), 'N') << "nothing is written to a plain file";
}

TEST_F(SerialReader, AMissingDeviceIsRetriedUntilTheSourceChanges) {
    const fs::path missing = folder_ / "nothing";
    start(missing);
    const std::string warning = "WARN caller id: cannot open " + missing.string() +
                                ": No such file or directory (os error 2)";
    // At least two warnings show the missing path is retried each pause.
    ASSERT_TRUE(vorlu::testing::wait_until([&] { return count_log(warning) >= 2; }));
    start_caller_id(settings::CallerIdSettings{});
    ASSERT_TRUE(vorlu::testing::wait_until([] { return detail::running_sources() == 0; }));
    const std::size_t after = count_log(warning);
    // 400 ms is more than twice the 150 ms retry delay, so an attempt still running would have
    // logged again.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(count_log(warning), after);
}

} // namespace
} // namespace vorlu::callerid
