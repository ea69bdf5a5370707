// Starting the caller-ID source, and the serial modem reader.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>
#include <thread>

#include "callerid/callerid.h"
#include "support/files.h"
#include "support/log.h"
#include "support/os/any_baud.h"
#include "support/text.h"

namespace vorlu::callerid {
namespace {
using namespace std::chrono_literals;

constexpr std::size_t kLineCapBytes = 512;
constexpr std::size_t kReadBufferBytes = 256;
constexpr int kReadTimeoutMs = 500;
constexpr auto kIdleFilePoll = 100ms;
constexpr std::string_view kModemInit = "AT+VCID=1\r";

std::atomic<std::size_t> g_running{0};
std::atomic<std::chrono::milliseconds::rep> g_retry_delay_ms{5000};

bool is_current(std::uint64_t generation) {
    return CALLER_ID_GENERATION.load() == generation;
}

// Counts a source thread from before it starts until its body returns.
template <class Body> void start_source_thread(Body body) {
    ++g_running;
    std::thread([body = std::move(body)]() mutable {
        body();
        --g_running;
    }).detach();
}

std::optional<speed_t> speed_for(std::uint32_t baud) {
    static const std::pair<std::uint32_t, speed_t> kSpeeds[] = {
        {0, B0},           {50, B50},         {75, B75},         {110, B110},
        {134, B134},       {150, B150},       {200, B200},       {300, B300},
        {600, B600},       {1200, B1200},     {1800, B1800},     {2400, B2400},
        {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
        {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800},
        {500000, B500000}, {576000, B576000}, {921600, B921600}, {1000000, B1000000},
    };
    for (const auto& [rate, speed] : kSpeeds) {
        if (rate == baud) {
            return speed;
        }
    }
    return std::nullopt;
}

// Opens a serial device: read and write, no controlling terminal, exclusive access, raw 8N1
// without flow control at `baud`. Reads wait through poll() with the read time-out.
Result<int> open_serial(const std::string& path, std::uint32_t baud) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return make_error(text::os_error_text(errno));
    }
    auto fail = [fd](int error_number) -> Result<int> {
        ::close(fd);
        return make_error(text::os_error_text(error_number));
    };
    if (::ioctl(fd, TIOCEXCL) != 0) {
        return fail(errno);
    }
    // Non-blocking only for the open itself, so that it never waits for a carrier.
    if (const int flags = ::fcntl(fd, F_GETFL);
        flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return fail(errno);
    }
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        return fail(errno);
    }
    ::cfmakeraw(&tio);
    tio.c_cflag |= CREAD | CLOCAL;
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    // A standard speed goes through termios; any other rate the device takes (14400, 1500000,
    // ...) through the system's arbitrary-rate call, once the rest is set.
    const auto speed = speed_for(baud);
    if (speed && (::cfsetispeed(&tio, *speed) != 0 || ::cfsetospeed(&tio, *speed) != 0)) {
        return fail(errno);
    }
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        return fail(errno);
    }
    if (!speed) {
        if (const int error_number = os::set_any_baud(fd, baud); error_number != 0) {
            return fail(error_number);
        }
    }
    if (baud != 0) {
        ::tcflush(fd, TCIOFLUSH);
    }
    return fd;
}

// Reads lines from a modem or a plain file until the generation moves on or a read fails.
void read_lines(int fd, const std::string& path, std::uint64_t generation, bool bring_to_front) {
    std::string line;
    char buffer[kReadBufferBytes];
    while (is_current(generation)) {
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, kReadTimeoutMs);
        if (ready == 0 || (ready < 0 && errno == EINTR)) {
            continue; // timed out
        }
        ssize_t n = -1;
        int error_number = 0;
        if (ready < 0) {
            error_number = errno;
        } else {
            n = ::read(fd, buffer, sizeof buffer);
            error_number = errno;
        }
        if (n < 0 &&
            (error_number == EAGAIN || error_number == EWOULDBLOCK || error_number == EINTR)) {
            continue;
        }
        // A terminal that has hung up reads as empty forever; that is the device going away.
        if (n == 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            n = -1;
            error_number = EIO;
        }
        if (n < 0) {
            log::warn(log::kTargetCallerId, fmt::format("caller id: {} read failed: {}", path,
                                                        text::os_error_text(error_number)));
            return;
        }
        if (n == 0) {
            std::this_thread::sleep_for(kIdleFilePoll);
            continue;
        }
        for (ssize_t i = 0; i < n; ++i) {
            const auto byte = static_cast<unsigned char>(buffer[i]);
            if (byte == '\r' || byte == '\n') {
                if (auto number = parse_modem_line(line)) {
                    emit_caller_id(*number, "serial", bring_to_front);
                }
                line.clear();
            } else if (line.size() < kLineCapBytes) {
                // The byte is taken as the character with that code (U+0000 to U+00FF).
                if (byte < 0x80) {
                    line += static_cast<char>(byte);
                } else {
                    line += static_cast<char>(0xC0 | (byte >> 6));
                    line += static_cast<char>(0x80 | (byte & 0x3F));
                }
            }
        }
    }
}

void serial_attempt(const std::string& path, std::uint64_t generation, std::uint32_t baud_rate,
                    bool bring_to_front) {
    auto port = open_serial(path, baud_rate);
    if (port) {
        log::info(log::kTargetCallerId,
                  fmt::format("caller id: listening on {} @ {}", path, baud_rate));
        // The lines are read whether or not the modem took the command.
        (void)files::write_all(*port, kModemInit);
        read_lines(*port, path, generation, bring_to_front);
        ::close(*port);
        return;
    }
    const std::string& reason = port.error();
    if (reason.find("typewriter") == std::string::npos &&
        reason.find("Inappropriate ioctl") == std::string::npos) {
        log::warn(log::kTargetCallerId, fmt::format("caller id: cannot open {}: {}", path, reason));
        return;
    }
    // Not a terminal: read it as a plain file (a log another program appends to, say).
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        log::warn(log::kTargetCallerId,
                  fmt::format("caller id: cannot open {}: {}", path, text::os_error_text(errno)));
        return;
    }
    log::info(log::kTargetCallerId,
              fmt::format("caller id: listening on {} (no serial settings)", path));
    read_lines(fd, path, generation, bring_to_front);
    ::close(fd);
}

} // namespace

void run_serial_caller_id(std::string path, std::uint64_t generation, std::uint32_t baud_rate,
                          bool bring_to_front) {
    while (is_current(generation)) {
        serial_attempt(path, generation, baud_rate, bring_to_front);
        std::this_thread::sleep_for(std::chrono::milliseconds(g_retry_delay_ms.load()));
    }
}

void start_caller_id(const settings::CallerIdSettings& config) {
    const std::uint64_t generation = ++CALLER_ID_GENERATION;
    detail::wake_outdated_http_listeners(generation);
    if (config.source == "http") {
        start_source_thread([generation, port = config.http_port, front = config.bring_to_front] {
            run_http_caller_id(generation, port, front);
        });
    } else if (config.source == "serial" && config.serial_port) {
        start_source_thread([path = *config.serial_port, generation, baud = config.baud_rate,
                             front = config.bring_to_front]() mutable {
            run_serial_caller_id(std::move(path), generation, baud, front);
        });
    }
}

namespace detail {
std::size_t running_sources() {
    return g_running.load();
}
void set_serial_retry_delay(std::chrono::milliseconds delay) {
    g_retry_delay_ms.store(delay.count());
}
} // namespace detail

} // namespace vorlu::callerid
