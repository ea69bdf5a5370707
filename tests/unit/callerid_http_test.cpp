/*
 * Tests the HTTP caller-id source over raw loopback sockets. It covers the answer format and
 * status chosen by the query, HTTP versions, HEAD, chunked answers and keep-alive, eviction at the
 * connection limit, IPv4-only binding, a busy port, a restart on the same port, and the exact
 * source names that start a listener. Helper functions open a client socket with a 5 s read
 * timeout, send raw bytes and read until the server closes. The fixture starts the listener
 * through start_caller_id and waits for its "listening" log line before any request. TearDown
 * switches the source off and waits until no source runs.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "callerid/callerid.h"
#include "fake_shell.h"
#include "support/log.h"
#include "test_util.h"

namespace vorlu::callerid {
namespace {
using namespace std::chrono_literals;

// A port that was free a moment ago (bound to port 0, then closed).
std::uint16_t free_port() {
    // Binding to port 0 lets the kernel pick a port, which getsockname reads back. The socket is
    // closed before use, so the port is only likely to be free.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// A connection to 127.0.0.1:port whose reads time out after 5 s, or -1.
int connect_local(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // SO_RCVTIMEO bounds each recv, so a server that never closes makes read_to_end return after 5
    // s instead of hanging.
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the server has closed the connection `fd` (which has sent nothing it answers) by now
// or within `wait`.
bool closed_by_server(int fd, std::chrono::milliseconds wait) {
    pollfd p{fd, POLLIN, 0};
    // With a zero wait this checks only the current state. A timeout or error counts as still
    // open.
    if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) {
        return false;
    }
    char byte = 0;
    // Once readable, recv returns 0 on an orderly close and -1 on a reset. A received byte means
    // the connection is still open.
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

// Everything read from `fd` until the server closes (or 5 s pass without a byte).
std::string read_to_end(int fd) {
    std::string answer;
    char buffer[1024];
    ssize_t n = 0;
    // The loop ends on close (0), on an error, or when the 5 s receive timeout makes recv return
    // -1.
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    return answer;
}

// Sends `request` to 127.0.0.1:port and returns everything read until the server closes.
std::string http_exchange(std::uint16_t port, const std::string& request) {
    const int fd = connect_local(port);
    if (fd < 0) {
        return "connect failed";
    }
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // The request goes out with MSG_NOSIGNAL, so a peer that has already closed gives an error
    // rather than SIGPIPE ending the test process.
    std::string answer = read_to_end(fd);
    ::close(fd);
    return answer;
}

std::string get(std::uint16_t port, const std::string& target) {
    // "Connection: close" makes the server close after one answer, which read_to_end needs in
    // order to finish.
    return http_exchange(port,
                         "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
}

class HttpListener : public ::testing::Test {
protected:
    void SetUp() override {
        shell_->add_window("main", /*visible=*/false);
        last_call().clear();
        log::set_test_sink([this](log::Level, std::string_view, std::string_view message) {
            std::lock_guard lock(log_mutex_);
            log_.emplace_back(message);
        });
        // Each test takes its own port, so it does not meet one still held from an earlier test.
        port_ = free_port();
    }
    void TearDown() override {
        settings::CallerIdSettings off;
        // A default-constructed configuration starts no source. Waiting until none runs frees the
        // port before the next test.
        start_caller_id(off);
        EXPECT_TRUE(vorlu::testing::wait_until([] { return detail::running_sources() == 0; }));
        log::set_test_sink({});
        last_call().clear();
    }

    std::size_t count_log(const std::string& line) {
        std::lock_guard lock(log_mutex_);
        return static_cast<std::size_t>(std::count(log_.begin(), log_.end(), line));
    }
    void start(bool bring_to_front = false) {
        settings::CallerIdSettings config;
        config.source = "http";
        config.http_port = port_;
        config.bring_to_front = bring_to_front;
        // Counting before and waiting for an increase also works on a restart, where an earlier
        // listener already logged the same line.
        const std::size_t before = count_log(listening_line());
        start_caller_id(config);
        ASSERT_TRUE(
            vorlu::testing::wait_until([&] { return count_log(listening_line()) > before; }));
    }
    std::string listening_line() const {
        return "caller id: listening on http://127.0.0.1:" + std::to_string(port_) + "/call";
    }
    std::vector<std::string> numbers() {
        std::vector<std::string> out;
        // The listener thread appends to emitted, so it is read under the shell's mutex.
        std::lock_guard lock(shell_->mutex);
        for (const auto& e : shell_->emitted) {
            EXPECT_EQ(e.event, "caller-id");
            EXPECT_EQ(e.payload["source"], "http");
            out.push_back(e.payload["number"]);
        }
        return out;
    }

    testing::ScopedFakeShell shell_;
    std::uint16_t port_ = 0;
    std::mutex log_mutex_;
    std::vector<std::string> log_;
};

// Matches a whole answer: status, a Server header, a GMT Date, a plain-text type, and a body of
// "ok" (2 bytes) or "number missing" (14 bytes). Group 1 is the status and group 5 the body.
const std::regex kAnswer(
    "HTTP/1\\.1 (200 OK|400 Bad Request)\r\nServer: [^\r\n]+\r\n"
    "Date: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
    "\\d{4} \\d\\d:\\d\\d:\\d\\d GMT\r\nContent-Type: text/plain; charset=UTF-8\r\n"
    "Content-Length: (2|14)\r\n\r\n(ok|number missing)");

TEST_F(HttpListener, AnswersByTheNumberInTheQuery) {
    start();
    // Parameter names are case-sensitive ("Phone" is ignored), and %20 and + both decode to spaces
    // before normalising. An invalid phone value gives 400 even though number holds a valid one.
    const std::pair<std::string, bool> cases[] = {
        {"/call?phone=0912%20345%206789", true},
        {"/call?phone=12&number=09123456789", false},
        {"/call", false},
        {"/call?Phone=09123456789", false},
        {"/call?phone=", false},
        {"/call?x=1&number=+98+912+345+6789", true},
    };
    for (const auto& [target, found] : cases) {
        const std::string answer = get(port_, target);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(answer, m, kAnswer)) << target << "\n" << answer;
        EXPECT_EQ(m[1], found ? "200 OK" : "400 Bad Request") << target;
        EXPECT_EQ(m[5], found ? "ok" : "number missing") << target;
    }
    // Method, path and body play no part; the repeat gets "ok" too but no second event.
    const std::string post =
        http_exchange(port_, "POST /anything?number=9123456789 HTTP/1.1\r\n"
                             "Host: x\r\nContent-Length: 5\r\nConnection: close"
                             "\r\n\r\nhello");
    EXPECT_TRUE(std::regex_match(post, kAnswer)) << post;
    EXPECT_NE(post.find("200 OK"), std::string::npos);
    // All three successful requests normalise to 09123456789. The later two fall within the repeat
    // window, so they answer 200 but emit nothing.
    EXPECT_EQ(numbers(), std::vector<std::string>{"09123456789"});
}

TEST_F(HttpListener, FollowsTheRequestsVersionMethodAndCoding) {
    start(/*bring_to_front=*/true);
    // With no Connection header on HTTP/1.0, the answer echoes that version and the server still
    // closes, so read_to_end returns.
    const std::string old = http_exchange(port_, "GET /?phone=02112345678 HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(old.starts_with("HTTP/1.0 200 OK\r\nServer: ")) << old;
    EXPECT_TRUE(old.ends_with("\r\nContent-Length: 2\r\n\r\nok")) << old;

    const std::string head =
        http_exchange(port_, "HEAD /?phone=02112345679 HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
    // HEAD gets the same headers, including Content-Length 2, but no body.
    EXPECT_TRUE(head.ends_with("\r\nContent-Length: 2\r\n\r\n")) << head;

    // A TE header naming chunked gives a chunked body: length e (14 in hex), the text "number
    // missing", then the zero-length final chunk.
    const std::string chunked = http_exchange(
        port_, "GET /?phone=x HTTP/1.1\r\nTE: trailers, chunked\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(chunked.ends_with("Content-Type: text/plain; charset=UTF-8\r\n"
                                  "Transfer-Encoding: chunked\r\n\r\n"
                                  "e\r\nnumber missing\r\n0\r\n\r\n"))
        << chunked;

    // Two requests on one kept-alive connection, the second closing it.
    const std::string both =
        http_exchange(port_, "GET /?phone=02112345670 HTTP/1.1\r\n\r\n"
                             "GET /?phone=1 HTTP/1.1\r\nConnection: close\r\n\r\n");
    // The first body "ok" runs straight into the second status line: both answers went out in
    // order on one connection.
    EXPECT_NE(both.find("\r\n\r\nokHTTP/1.1 400 Bad Request\r\n"), std::string::npos) << both;

    // Each successful request used a different number, so none was suppressed.
    EXPECT_EQ(numbers(), (std::vector<std::string>{"02112345678", "02112345679", "02112345670"}));
    EXPECT_TRUE(shell_->windows["main"].visible) << "bringToFront was set";
}

TEST_F(HttpListener, AtItsLimitOnlyConnectionsThatSentNothingMakeWay) {
    // A small descriptor limit while the listener starts gives it its smallest connection limit.
    rlimit descriptors{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &descriptors), 0);
    rlimit small = descriptors;
    small.rlim_cur = std::min<rlim_t>(descriptors.rlim_cur, 512);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &small), 0);
    // Read while the lowered descriptor limit is still in force, the same limit the listener sees
    // when it starts.
    const std::size_t limit = detail::http_connection_limit();
    start();
    // The limit is restored before the test opens limit + 20 client sockets in this process, where
    // the listener's own descriptors also live.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &descriptors), 0);

    // The oldest connection has sent half a request; idle ones fill the listener and `over`
    // more make it close as many.
    const int begun = connect_local(port_);
    ASSERT_GE(begun, 0);
    // Headers without the closing blank line leave the request incomplete, so this connection has
    // sent data and is not idle.
    const std::string head = "GET /call?phone=09123456789 HTTP/1.1\r\nHost: x\r\n";
    ASSERT_EQ(::send(begun, head.data(), head.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(head.size()));
    constexpr std::size_t over = 20;
    std::vector<int> idle;
    // Starting at 1 counts the half-sent connection. In total there are limit + 20 connections, 20
    // beyond the limit.
    for (std::size_t i = 1; i < limit + over; ++i) {
        idle.push_back(connect_local(port_));
        ASSERT_GE(idle.back(), 0) << i;
    }
    for (std::size_t i = 0; i < over; ++i) {
        // One idle connection is closed for each connection over the limit, oldest first. The
        // half-sent one survives although it is the oldest of all.
        EXPECT_TRUE(closed_by_server(idle[i], 5s)) << "idle connection " << i;
    }
    // By now every accept has been handled: the newer idle ones are all still open.
    for (std::size_t i = over; i < idle.size(); ++i) {
        EXPECT_FALSE(closed_by_server(idle[i], 0ms)) << "idle connection " << i;
    }

    // Finishing the request shows the surviving connection is still served.
    const std::string rest = "Connection: close\r\n\r\n";
    ::send(begun, rest.data(), rest.size(), MSG_NOSIGNAL);
    const std::string answer = read_to_end(begun);
    EXPECT_TRUE(std::regex_match(answer, kAnswer)) << answer;
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    // One event from the completed request shows its half-sent data was kept while others were
    // evicted.
    EXPECT_EQ(numbers(), std::vector<std::string>{"09123456789"});
    ::close(begun);
    for (const int fd : idle) {
        ::close(fd);
    }
}

TEST_F(HttpListener, ServesTheIpv4LoopbackOnly) {
    start();
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(port_);
    addr.sin6_addr = in6addr_loopback;
    EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
}

TEST_F(HttpListener, ABusyPortIsReportedOnceAndNotRetried) {
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // An active listener on the port makes the caller-id bind fail.
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(holder, 1), 0);

    settings::CallerIdSettings config;
    config.source = "http";
    config.http_port = port_;
    start_caller_id(config);
    const std::string warning = "caller id: cannot listen on 127.0.0.1:" + std::to_string(port_) +
                                ": Address already in use (os error 98)";
    // Exactly one warning, then no running source: the busy port is given up, not retried.
    EXPECT_TRUE(vorlu::testing::wait_until([&] { return count_log(warning) == 1; }));
    EXPECT_TRUE(vorlu::testing::wait_until([] { return detail::running_sources() == 0; }));
    // A source that never bound must not log that it is listening.
    EXPECT_EQ(count_log(listening_line()), 0U);
    ::close(holder);
}

TEST_F(HttpListener, ARestartOnTheSamePortEndsWithTheNewListener) {
    start(/*bring_to_front=*/false);
    // Only bringToFront changes: the new listener must get the port the old one still holds.
    start(/*bring_to_front=*/true);
    // After the restart only one source runs, so the old listener has stopped and released the
    // port.
    EXPECT_TRUE(vorlu::testing::wait_until([] { return detail::running_sources() == 1; }));
    const std::string answer = get(port_, "/?phone=09123456789");
    EXPECT_NE(answer.find("200 OK"), std::string::npos) << answer;
    // Only the second configuration sets bring_to_front, so a visible main window shows the new
    // listener answered.
    EXPECT_TRUE(shell_->windows["main"].visible) << "answered by the new listener";

    // Switching the source off closes the port.
    settings::CallerIdSettings off;
    // A default configuration stops the listener and frees the port.
    start_caller_id(off);
    EXPECT_TRUE(vorlu::testing::wait_until([] { return detail::running_sources() == 0; }));
    // Once the port is closed, the connect itself is refused.
    EXPECT_EQ(get(port_, "/?phone=09123456789"), "connect failed");
}

TEST_F(HttpListener, OtherSourcesStartNothing) {
    // Source names match exactly: "HTTP" and "Serial" start nothing. "serial" with no serial_port
    // set, and "off", leave no source running either.
    for (const char* source : {"HTTP", "Serial", "serial", "off"}) {
        settings::CallerIdSettings config;
        config.source = source;
        config.http_port = port_;
        const auto before = CALLER_ID_GENERATION.load();
        start_caller_id(config);
        // Every start_caller_id call raises CALLER_ID_GENERATION by exactly one, whether or not a
        // source starts.
        EXPECT_EQ(CALLER_ID_GENERATION.load(), before + 1);
        EXPECT_EQ(detail::running_sources(), 0U) << source;
    }
}

} // namespace
} // namespace vorlu::callerid
