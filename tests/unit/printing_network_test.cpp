#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "printing/detail.h"
#include "printing/printing.h"
#include "printing_test_peers.h"
#include "support/text.h"

namespace vorlu::printing {
namespace {

using test::TcpPrinter;

// Prefix of every address failure, followed by ": " and the cause.
const std::string kBadAddress = "آدرس چاپگر درست نیست";
// Prefix of a connection failure, followed directly by the system's error text.
const std::string kNotConnected = "به چاپگر وصل نشد: ";

// Returns the first address getaddrinfo gives for host as text, IPv4 or IPv6, or an empty string
// when lookup fails. The resolver test's printer listens on that address.
std::string first_address_of(const char* host) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0) {
        return {};
    }
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw =
        found->ai_family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr)
            : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(found->ai_addr)->sin6_addr);
    inet_ntop(found->ai_family, raw, text, sizeof text);
    freeaddrinfo(found);
    return text;
}

// Reads the port back from either family's storage, converting it from network byte order.
int port_of(const detail::SocketAddress& a) {
    return ntohs(a.storage.ss_family == AF_INET
                     ? reinterpret_cast<const sockaddr_in*>(&a.storage)->sin_port
                     : reinterpret_cast<const sockaddr_in6*>(&a.storage)->sin6_port);
}

TEST(PrintingNetwork, AddsTheDefaultPortOnlyWhenNoColonAtAll) {
    // Port 9100 is added only when the text has no colon at all. Any IPv6 form, bracketed or not,
    // and an empty port after "host:" are left as they are; an empty text still becomes ":9100".
    const std::pair<std::string, std::string> cases[] = {
        {"10.0.0.5", "10.0.0.5:9100"},
        {"10.0.0.5:9101", "10.0.0.5:9101"},
        {"printer.local", "printer.local:9100"},
        {"[fe80::1]", "[fe80::1]"},
        {"fe80::1", "fe80::1"},
        {"host:", "host:"},
        {"", ":9100"},
    };
    for (const auto& [rest, expected] : cases) {
        EXPECT_EQ(detail::network_address_text(rest), expected) << rest;
    }
}

TEST(PrintingNetwork, ReadsNumericAddressesWithoutTheResolver) {
    auto v4 = detail::resolve_address("192.168.1.50:9100");
    ASSERT_TRUE(v4.ok()) << v4.error();
    ASSERT_EQ(v4->size(), 1u);
    EXPECT_EQ(v4->front().storage.ss_family, AF_INET);
    EXPECT_EQ(port_of(v4->front()), 9100);

    // Bracketed IPv6 with a zone number: %3 must become sin6_scope_id 3.
    auto v6 = detail::resolve_address("[fe80::1%3]:9101");
    ASSERT_TRUE(v6.ok()) << v6.error();
    ASSERT_EQ(v6->size(), 1u);
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(v6->front().storage);
    EXPECT_EQ(in6.sin6_family, AF_INET6);
    EXPECT_EQ(in6.sin6_scope_id, 3u);
    EXPECT_EQ(port_of(v6->front()), 9101);

    // A sign is no numeric form, but the resolver path takes it: 127.0.0.1, port 9100.
    auto signed_port = detail::resolve_address("127.0.0.1:+9100");
    ASSERT_TRUE(signed_port.ok()) << signed_port.error();
    ASSERT_FALSE(signed_port->empty());
    EXPECT_EQ(port_of(signed_port->front()), 9100);
}

TEST(PrintingNetwork, RefusesBadAddressesWithTheFailureText) {
    // Each of these fails before any lookup: bracketed IPv6 without a port gets no default, and a
    // missing, signed, negative, too large or spaced port is refused.
    const std::pair<std::string, std::string> cases[] = {
        {"tcp://[::1]", kBadAddress + ": invalid port value"},
        {"tcp://[fe80::1]", kBadAddress + ": invalid port value"},
        {"tcp://host:", kBadAddress + ": invalid port value"},
        {"tcp://host:70000", kBadAddress + ": invalid port value"},
        {"tcp://host:+", kBadAddress + ": invalid port value"},
        {"tcp://host:-1", kBadAddress + ": invalid port value"},
        {"tcp://host:91 00", kBadAddress + ": invalid port value"},
        {std::string("tcp://ho\0st:9100", 16),
         kBadAddress + ": file name contained an unexpected NUL byte"},
    };
    // The 16-byte std::string keeps the NUL inside the host, which is refused with its own cause.
    for (const auto& [printer, expected] : cases) {
        auto result = run_print_job(printer, {1, 2, 3});
        ASSERT_FALSE(result.ok()) << printer;
        EXPECT_EQ(result.error(), expected) << printer;
    }
    // The resolver's own words follow; only the frame is ours.
    for (const std::string printer : {"tcp://", "tcp://fe80::1", "tcp://no-such-host.invalid"}) {
        auto result = run_print_job(printer, {1});
        ASSERT_FALSE(result.ok()) << printer;
        const std::string prefix = kBadAddress + ": failed to lookup address information: ";
        // Only the prefix is compared, and some resolver text must follow it, since that wording
        // comes from the system.
        EXPECT_EQ(result.error().substr(0, prefix.size()), prefix) << printer;
        EXPECT_GT(result.error().size(), prefix.size()) << printer;
    }
}

TEST(PrintingNetwork, DeliversExactlyTheBytesToANumericAddress) {
    TcpPrinter printer;
    // At 300000 bytes the job takes many sends, so a lost or repeated chunk would show in the
    // comparison.
    const auto data = test::pattern_bytes(300000);
    auto result = run_print_job("tcp://127.0.0.1:" + std::to_string(printer.port()), data);
    ASSERT_TRUE(result.ok()) << result.error();
    const auto jobs = printer.wait_for_jobs(1);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0], test::as_text(data));
}

TEST(PrintingNetwork, DeliversThroughTheResolverToItsFirstAddress) {
    const std::string first = first_address_of("localhost");
    ASSERT_FALSE(first.empty()) << "localhost does not resolve";
    TcpPrinter printer(first);
    // Printer-command bytes including zeros, so nothing may stop at a NUL.
    const std::vector<std::uint8_t> data{0x1b, 0x40, 'O', 'K', 0x00, 0x0a, 0x1d, 0x56, 0x00};
    auto result = run_print_job("tcp://localhost:" + std::to_string(printer.port()), data);
    ASSERT_TRUE(result.ok()) << result.error();
    const auto jobs = printer.wait_for_jobs(1);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0], test::as_text(data));
}

TEST(PrintingNetwork, DeliversOverIpv6InBrackets) {
    std::unique_ptr<TcpPrinter> printer;
    // Creating the printer throws when ::1 cannot be bound, and the test is then skipped.
    try {
        printer = std::make_unique<TcpPrinter>("::1");
    } catch (const std::exception& e) {
        GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
    }
    auto result = run_print_job("tcp://[::1]:" + std::to_string(printer->port()), {'v', '6'});
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(printer->wait_for_jobs(1), std::vector<std::string>{"v6"});
}

TEST(PrintingNetwork, ClosedPortIsAConnectFailure) {
    int port = 0;
    {
        // A port that was free a moment ago and has no listener now.
        TcpPrinter gone;
        port = gone.port();
    }
    auto result = run_print_job("tcp://127.0.0.1:" + std::to_string(port), {1});
    ASSERT_FALSE(result.ok());
    // The failure text is the prefix plus the system's text for ECONNREFUSED.
    EXPECT_EQ(result.error(), kNotConnected + text::os_error_text(ECONNREFUSED));
}

TEST(PrintingNetwork, ConnectGivesUpAtItsTimeLimit) {
    // A listener whose accept queue is full drops further connection attempts unanswered.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    // Binding to port 0 lets the system pick a port, which getsockname reads back. Backlog 0 lets
    // only a few pending connections queue.
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    detail::SocketAddress target;
    std::memcpy(&target.storage, &address, length);
    target.length = length;

    std::vector<int> held;
    Result<int> attempt = make_error("not tried");
    // Up to eight attempts of 300 ms each. Successful sockets are kept open so they keep the queue
    // full, and the loop stops at the first failure.
    for (int i = 0; i < 8; ++i) {
        attempt = detail::connect_with_timeout(target, std::chrono::milliseconds(300));
        if (!attempt.ok()) {
            break;
        }
        held.push_back(*attempt);
    }
    for (int fd : held) {
        ::close(fd);
    }
    ::close(listener);
    ASSERT_FALSE(attempt.ok()) << "the accept queue never filled";
    // A connect time-out gives this fixed text, not a system error text.
    EXPECT_EQ(attempt.error(), "connection timed out");
}

TEST(PrintingNetwork, ParallelJobsEachReachTheirPrinter) {
    TcpPrinter first;
    TcpPrinter second;
    std::vector<std::thread> callers;
    std::vector<Status> results(6);
    std::vector<std::vector<std::uint8_t>> jobs;
    for (unsigned i = 0; i < results.size(); ++i) {
        // Six jobs of 100000 to 100005 bytes with different patterns; even indexes go to the first
        // printer and odd ones to the second.
        jobs.push_back(test::pattern_bytes(100000 + i, i));
    }
    for (size_t i = 0; i < results.size(); ++i) {
        const int port = i % 2 == 0 ? first.port() : second.port();
        // Each thread writes only its own slot of results, which was sized beforehand so no slot
        // moves.
        callers.emplace_back([&, i, port] {
            results[i] =
                print_raw("tcp://127.0.0.1:" + std::to_string(port), test::encode_base64(jobs[i]));
        });
    }
    for (auto& t : callers) {
        t.join();
    }
    for (const auto& r : results) {
        EXPECT_TRUE(r.ok()) << r.error();
    }
    auto got_first = first.wait_for_jobs(3);
    auto got_second = second.wait_for_jobs(3);
    // Jobs can arrive in any order, so both sides are sorted before comparing.
    std::sort(got_first.begin(), got_first.end());
    std::sort(got_second.begin(), got_second.end());
    std::vector<std::string> want_first{test::as_text(jobs[0]), test::as_text(jobs[2]),
                                        test::as_text(jobs[4])};
    std::vector<std::string> want_second{test::as_text(jobs[1]), test::as_text(jobs[3]),
                                         test::as_text(jobs[5])};
    std::sort(want_first.begin(), want_first.end());
    std::sort(want_second.begin(), want_second.end());
    EXPECT_EQ(got_first, want_first);
    EXPECT_EQ(got_second, want_second);
}

TEST(PrintRaw, LogsTheDecodedJobThenAnswersTheJobsResult) {
    TcpPrinter printer;
    const std::string target = "tcp://127.0.0.1:" + std::to_string(printer.port());

    ::testing::internal::CaptureStdout();
    // The text decodes to the five bytes expected below, so the log must say 5 bytes.
    auto printed = print_raw(target, "G0BIaQo=");
    // An empty job is logged with a 0-byte count before it is refused.
    auto empty = print_raw("Kitchen Printer", "");
    auto broken = print_raw(target, "QQ");
    const std::string log = ::testing::internal::GetCapturedStdout();

    ASSERT_TRUE(printed.ok()) << printed.error();
    EXPECT_EQ(printer.wait_for_jobs(1), std::vector<std::string>{"\x1b@Hi\n"});
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error(), "nothing to print");
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error(), "Invalid padding");

    // The log shows the decoded byte count and the printer text exactly as given.
    EXPECT_NE(log.find("[vorlu_desktop_lib][INFO] print 5 bytes to " + target + "\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[vorlu_desktop_lib][INFO] print 0 bytes to Kitchen Printer\n"),
              std::string::npos)
        << log;
    // Broken Base64 is answered before anything is logged.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
}

TEST(PrintingNetworkSlow, StalledPrinterFailsOnceASendMakesNoProgressFor10Seconds) {
    // With read_jobs false the printer accepts the connection but never reads, so sends eventually
    // stall.
    TcpPrinter stalled("127.0.0.1", /*read_jobs=*/false);
    // Far more than the loopback connection's buffers can hold. The first sends still make some
    // progress before their time-outs (the buffers fill, then a little more trickles through),
    // so the job fails on a later send, typically after 20 to 30 seconds.
    const auto data = test::pattern_bytes(64u << 20);
    const auto start = std::chrono::steady_clock::now();
    auto result = run_print_job("tcp://127.0.0.1:" + std::to_string(stalled.port()), data);
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result.ok());
    // The system's text for the time-out, with no words of ours before it.
    EXPECT_EQ(result.error(), text::os_error_text(EAGAIN));
    // At least one send must have waited out its ten-second limit; the nine-second bound allows a
    // second of slack.
    EXPECT_GE(waited, std::chrono::seconds(9));
}

} // namespace
} // namespace vorlu::printing
