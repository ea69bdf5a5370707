// Preloaded into the program by the single-instance tests to widen two moments that are
// otherwise over in a few milliseconds; nothing else changes.
// - VORLU_SLOW_BIND_MS: a bind of the single-instance socket (a path ending in "_si.sock") waits
//   this long first. Two starts then overlap between finding the socket stale and listening on
//   their own every time, not only when the scheduler happens to interleave them there.
// - VORLU_SLOW_LISTEN_MS: a listen on that socket returns only after this long. A second launch
//   started once the socket file exists then hands over while the first is still starting up.
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

namespace {

bool is_guard_socket(const sockaddr* address) {
    if (address == nullptr || address->sa_family != AF_UNIX) {
        return false;
    }
    const auto* unix_address = reinterpret_cast<const sockaddr_un*>(address);
    const std::string_view path(unix_address->sun_path,
                                strnlen(unix_address->sun_path, sizeof unix_address->sun_path));
    return path.size() >= 8 && path.substr(path.size() - 8) == "_si.sock";
}

void wait_for(const char* variable) {
    if (const char* delay = std::getenv(variable)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
    }
}

} // namespace

extern "C" int bind(int fd, const sockaddr* address, socklen_t length) {
    using Bind = int (*)(int, const sockaddr*, socklen_t);
    static const auto real = reinterpret_cast<Bind>(dlsym(RTLD_NEXT, "bind"));
    if (is_guard_socket(address)) {
        wait_for("VORLU_SLOW_BIND_MS");
    }
    return real(fd, address, length);
}

extern "C" int listen(int fd, int backlog) {
    using Listen = int (*)(int, int);
    static const auto real = reinterpret_cast<Listen>(dlsym(RTLD_NEXT, "listen"));
    const int rc = real(fd, backlog);
    sockaddr_un address{};
    socklen_t length = sizeof address;
    if (rc == 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        is_guard_socket(reinterpret_cast<const sockaddr*>(&address))) {
        wait_for("VORLU_SLOW_LISTEN_MS");
    }
    return rc;
}
