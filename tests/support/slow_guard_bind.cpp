// Preloaded into the program by the single-instance race test: a bind of the single-instance
// socket (a path ending in "_si.sock") waits VORLU_SLOW_BIND_MS first. Two starts then overlap
// between finding the socket stale and listening on their own every time, not only when the
// scheduler happens to interleave them there; nothing else changes.
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

extern "C" int bind(int fd, const sockaddr* address, socklen_t length) {
    using Bind = int (*)(int, const sockaddr*, socklen_t);
    static const auto real = reinterpret_cast<Bind>(dlsym(RTLD_NEXT, "bind"));
    if (address != nullptr && address->sa_family == AF_UNIX) {
        const auto* unix_address = reinterpret_cast<const sockaddr_un*>(address);
        const std::string_view path(unix_address->sun_path,
                                    strnlen(unix_address->sun_path, sizeof unix_address->sun_path));
        const char* delay = std::getenv("VORLU_SLOW_BIND_MS");
        if (delay != nullptr && path.size() >= 8 && path.substr(path.size() - 8) == "_si.sock") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
        }
    }
    return real(fd, address, length);
}
