// The local caller-ID endpoint: any bytes a local program sends to the port, served by the
// listener's own connection code over a socket pair.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "callerid/callerid.h"
#include "fake_shell.h"
#include "quiet_fake_shell.h"
#include "shell/shell.h"

namespace {

vorlu::testing::FakeShell* g_shell = nullptr;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}
#define CHECK(condition) check(condition, #condition)

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue; // the fuzzer's time-out alarm
        }
        if (n <= 0) {
            return; // the listener closed the connection before reading everything
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string read_all(int fd) {
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue; // the fuzzer's time-out alarm
        }
        if (n <= 0) {
            return out;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::signal(SIGPIPE, SIG_IGN);
    g_shell = install_quiet_fake_shell();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    vorlu::callerid::last_call().clear();
    g_shell->emitted.clear();
    g_shell->calls.clear();

    int pair[2];
    CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0);
    std::thread listener(
        [fd = pair[1]] { vorlu::callerid::detail::serve_http_connection(fd, true); });
    std::thread client([fd = pair[0], bytes] {
        write_all(fd, bytes);
        ::shutdown(fd, SHUT_WR);
    });
    const std::string answers = read_all(pair[0]);
    client.join();
    listener.join();
    ::close(pair[0]);

    // Nothing, or answers that are HTTP status lines, "ok" or "number missing".
    CHECK(answers.empty() || answers.starts_with("HTTP/"));
    for (const auto& event : g_shell->emitted) {
        CHECK(event.event == "caller-id");
        const std::string& number = event.payload.at("number").get_ref<const std::string&>();
        CHECK(number.size() >= 5 && number.size() <= 13 &&
              number.find_first_not_of("0123456789") == std::string::npos);
        CHECK(answers.find("200 OK") != std::string::npos);
    }
    return 0;
}
