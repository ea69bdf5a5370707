// Raw printing to a network printer: one TCP connection per job.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "printing/detail.h"
#include "support/text.h"
#include "support/unique_fd.h"

namespace vorlu::printing::detail {
namespace {

using Clock = std::chrono::steady_clock;

// The connect budget covers the wait after an in-progress connect; the send time-out is set on the
// socket in send_to_network_printer.
constexpr std::chrono::milliseconds kConnectTimeout{5000};
constexpr int kSendTimeoutSeconds = 10;
// Added by network_address_text when the printer text holds no colon at all.
constexpr std::string_view kDefaultPort = ":9100";

// Words the panel shows to the user; the detail follows the colon.
constexpr std::string_view kBadAddress = "آدرس چاپگر درست نیست";
constexpr std::string_view kNotConnected = "به چاپگر وصل نشد";

// 1 to 5 decimal digits, at most 65535. The numeric address forms take no sign.
std::optional<std::uint16_t> parse_decimal_port(std::string_view text) {
    // Five digits can reach 99999, so the value is still checked; the unsigned sum of five digits
    // cannot overflow.
    if (text.empty() || text.size() > 5) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// The port of "host:port": decimal, with an optional leading "+"; leading zeros are fine.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    // Only one sign is taken, and leading zeros are dropped so a long but small port fits the
    // five-digit limit; e.g. "+0009100" becomes "9100", and "000" keeps a single "0".
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    while (text.size() > 1 && text.front() == '0') {
        text.remove_prefix(1);
    }
    return parse_decimal_port(text);
}

std::optional<std::uint32_t> parse_scope(std::string_view text) {
    // Ten digits at most keep the sum within 64 bits before the compare with UINT32_MAX; e.g.
    // "4294967296" has ten digits and is refused.
    if (text.empty() || text.size() > 10) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > UINT32_MAX) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// 'a.b.c.d:port' or '[v6]:port' / '[v6%scope]:port', without asking the resolver.
std::optional<SocketAddress> parse_numeric(std::string_view text) {
    SocketAddress result;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        // The bracket must be followed directly by ":" and at least one more character; a bare
        // "[::1]" is not taken as numeric.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            return std::nullopt;
        }
        const auto port = parse_decimal_port(text.substr(close + 2));
        std::string_view inner = text.substr(1, close - 1);
        std::uint32_t scope = 0;
        if (const size_t percent = inner.find('%'); percent != std::string_view::npos) {
            const auto parsed_scope = parse_scope(inner.substr(percent + 1));
            if (!parsed_scope) {
                return std::nullopt;
            }
            scope = *parsed_scope;
            inner = inner.substr(0, percent);
        }
        // result starts zeroed, so fields not set here, such as sin6_flowinfo, stay zero.
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&result.storage);
        if (!port || inet_pton(AF_INET6, std::string(inner).c_str(), &v6->sin6_addr) != 1) {
            return std::nullopt;
        }
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(*port);
        v6->sin6_scope_id = scope;
        result.length = sizeof(sockaddr_in6);
        return result;
    }
    // The first colon splits the IPv4 form, so a host name or an unbracketed IPv6 address fails
    // inet_pton and falls back to the resolver.
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const auto port = parse_decimal_port(text.substr(colon + 1));
    auto* v4 = reinterpret_cast<sockaddr_in*>(&result.storage);
    // inet_pton takes only the four-part dotted form, unlike the resolver's inet_aton rules.
    if (!port ||
        inet_pton(AF_INET, std::string(text.substr(0, colon)).c_str(), &v4->sin_addr) != 1) {
        return std::nullopt;
    }
    v4->sin_family = AF_INET;
    v4->sin_port = htons(*port);
    result.length = sizeof(sockaddr_in);
    return result;
}

// Resolved entries carry no port because no service is passed to getaddrinfo; other families are
// left as they are.
void set_port(SocketAddress& address, std::uint16_t port) {
    if (address.storage.ss_family == AF_INET) {
        reinterpret_cast<sockaddr_in*>(&address.storage)->sin_port = htons(port);
    } else if (address.storage.ss_family == AF_INET6) {
        reinterpret_cast<sockaddr_in6*>(&address.storage)->sin6_port = htons(port);
    }
}

int pending_socket_error(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    // If the option cannot be read, that call's errno stands in as the error.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return errno;
    }
    return error;
}

// Connects the non-blocking socket `fd`, waiting at most `timeout` from now in total.
Status connect_socket(int fd, const SocketAddress& address, std::chrono::milliseconds timeout) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0) {
        return {};
    }
    if (errno != EINPROGRESS) {
        return make_error(text::os_error_text(errno));
    }
    // The deadline is fixed once, so restarts after EINTR do not lengthen the total wait.
    const auto deadline = Clock::now() + timeout;
    while (true) {
        // Rounding up keeps a remainder under a millisecond from reading as zero; e.g. 0.3 ms left
        // polls for 1 ms instead of reporting a time-out.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return make_error("connection timed out");
        }
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0) {
            if (errno == EINTR) {
                continue; // resumed with the time that is left
            }
            return make_error(text::os_error_text(errno));
        }
        if (ready == 0) {
            return make_error("connection timed out");
        }
        // Writable alone does not mean connected: a refused connect also wakes poll, and SO_ERROR
        // tells the two apart.
        if (const int error = pending_socket_error(fd); error != 0) {
            return make_error(text::os_error_text(error));
        }
        if ((p.revents & POLLHUP) != 0) {
            return make_error("no error set after POLLHUP");
        }
        return {};
    }
}

Result<UniqueFd> open_connection(const SocketAddress& address, std::chrono::milliseconds timeout) {
    UniqueFd connection(
        ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (connection.get() < 0) {
        return make_error(text::os_error_text(errno));
    }
    if (auto connected = connect_socket(connection.get(), address, timeout); !connected) {
        return make_error(connected.error());
    }
    // The socket is non-blocking only while connecting; clearing O_NONBLOCK makes send wait,
    // bounded by the send time-out set later.
    const int flags = ::fcntl(connection.get(), F_GETFL);
    if (flags < 0 || ::fcntl(connection.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return make_error(text::os_error_text(errno));
    }
    return connection;
}

Status send_all(int fd, const Bytes& data) {
    size_t sent = 0;
    // Loops because send may take only part of the buffer; e.g. 10,000 bytes might go as 8,192 and
    // then 1,808.
    while (sent < data.size()) {
        // MSG_NOSIGNAL: a closed peer is an error here, whatever the process does with SIGPIPE.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // A send that made no progress within the send time-out fails with EAGAIN.
            return make_error(text::os_error_text(errno));
        }
        // A zero-byte send with data left would loop forever, so it becomes an error.
        if (n == 0) {
            return make_error("failed to write whole buffer");
        }
        sent += static_cast<size_t>(n);
    }
    return {};
}

} // namespace

Result<std::vector<SocketAddress>> resolve_address(std::string_view address_text) {
    // Numeric forms skip the resolver and yield exactly one address.
    if (auto numeric = parse_numeric(address_text)) {
        return std::vector<SocketAddress>{*numeric};
    }
    // The last colon splits host from port; e.g. "printer.lan:9100" gives host "printer.lan" and
    // port 9100.
    const size_t colon = address_text.rfind(':');
    if (colon == std::string_view::npos) {
        return make_error("invalid socket address");
    }
    const std::string_view host = address_text.substr(0, colon);
    const auto port = parse_port(address_text.substr(colon + 1));
    if (!port) {
        return make_error("invalid port value");
    }
    // getaddrinfo takes a C string, which would end at an embedded NUL and look up a shorter name.
    if (host.find('\0') != std::string_view::npos) {
        return make_error("file name contained an unexpected NUL byte");
    }

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // No service is passed, so the port is written into each result afterwards by set_port.
    const int rc = ::getaddrinfo(std::string(host).c_str(), nullptr, &hints, &found);
    if (rc != 0) {
        const std::string detail = rc == EAI_SYSTEM ? text::os_error_text(errno) : gai_strerror(rc);
        return make_error("failed to lookup address information: " + detail);
    }
    std::vector<SocketAddress> addresses;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        // Only IPv4 and IPv6 entries that fit the storage are kept; the list can end up empty,
        // which send_to_network_printer reports as a bad address.
        if (a->ai_addrlen > sizeof(sockaddr_storage) ||
            (a->ai_family != AF_INET && a->ai_family != AF_INET6)) {
            continue;
        }
        SocketAddress address;
        std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
        address.length = a->ai_addrlen;
        set_port(address, *port);
        addresses.push_back(address);
    }
    ::freeaddrinfo(found);
    return addresses;
}

std::string network_address_text(std::string_view address_rest) {
    std::string address_text(address_rest);
    // An IPv6 address always holds colons, so it never gets the default port.
    if (address_text.find(':') == std::string::npos) {
        address_text += kDefaultPort;
    }
    return address_text;
}

Result<int> connect_with_timeout(const SocketAddress& address, std::chrono::milliseconds timeout) {
    auto connection = open_connection(address, timeout);
    if (!connection) {
        return make_error(connection.error());
    }
    // release hands the open descriptor to the caller, who must then close it.
    return connection->release();
}

Status send_to_network_printer(std::string_view address_rest, const Bytes& data) {
    auto addresses = resolve_address(network_address_text(address_rest));
    if (!addresses) {
        return make_error(fmt::format("{}: {}", kBadAddress, addresses.error()));
    }
    if (addresses->empty()) {
        return make_error(std::string(kBadAddress));
    }

    // Only the first address is tried, whatever happens with it.
    auto connection = open_connection(addresses->front(), kConnectTimeout);
    // Resolution and connection failures carry different leading words, each followed by the
    // detail, so the message shows which step failed.
    if (!connection) {
        return make_error(fmt::format("{}: {}", kNotConnected, connection.error()));
    }
    timeval send_timeout{kSendTimeoutSeconds, 0};
    // Without the time-out a stalled printer would hold the job forever; still, printing goes on.
    (void)::setsockopt(connection->get(), SOL_SOCKET, SO_SNDTIMEO, &send_timeout,
                       sizeof send_timeout);
    // Nothing is read back from the printer, so success means only that every byte was handed to
    // the socket.
    return send_all(connection->get(), data);
}

} // namespace vorlu::printing::detail
