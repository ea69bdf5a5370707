// Real peers for the printing tests: a local TCP "printer" and a private temporary folder.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base64_encode.h"
#include "test_util.h"

namespace vorlu::printing::test {

// A listener on a free port of `address` (numeric, IPv4 or IPv6). Each accepted connection is
// read to its end and kept as one received job; with `read_jobs` false it accepts and never
// reads, like a printer whose buffer is full.
class TcpPrinter {
public:
    explicit TcpPrinter(const std::string& address = "127.0.0.1", bool read_jobs = true)
        : read_jobs_(read_jobs) {
        sockaddr_storage storage{};
        socklen_t length = 0;
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
            v4->sin_family = AF_INET;
            length = sizeof(sockaddr_in);
        } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
            v6->sin6_family = AF_INET6;
            length = sizeof(sockaddr_in6);
        } else {
            throw std::runtime_error("not a numeric address: " + address);
        }
        fd_ = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
            ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
            throw std::runtime_error(std::string("listener: ") + std::strerror(errno));
        }
        port_ = ntohs(storage.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
        thread_ = std::thread([this] { serve(); });
    }
    TcpPrinter(const TcpPrinter&) = delete;
    TcpPrinter& operator=(const TcpPrinter&) = delete;
    ~TcpPrinter() {
        stop_ = true;
        thread_.join();
        for (int fd : held_) {
            ::close(fd);
        }
        ::close(fd_);
    }

    int port() const { return port_; }

    // Waits (at most `seconds`) until `count` jobs have been received, then returns them all.
    std::vector<std::string> wait_for_jobs(size_t count, int seconds = 20) {
        for (int i = 0; i < seconds * 100; ++i) {
            {
                std::lock_guard lock(mutex_);
                if (jobs_.size() >= count) {
                    return jobs_;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::lock_guard lock(mutex_);
        return jobs_;
    }

private:
    void serve() {
        std::vector<std::thread> readers;
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            if (!read_jobs_) {
                held_.push_back(client);
                continue;
            }
            readers.emplace_back([this, client] {
                std::string job;
                char buffer[65536];
                ssize_t n;
                while ((n = ::read(client, buffer, sizeof buffer)) > 0 ||
                       (n < 0 && errno == EINTR)) {
                    if (n > 0) {
                        job.append(buffer, static_cast<size_t>(n));
                    }
                }
                ::close(client);
                std::lock_guard lock(mutex_);
                jobs_.push_back(std::move(job));
            });
        }
        for (auto& t : readers) {
            t.join();
        }
    }

    bool read_jobs_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<int> held_;
    std::mutex mutex_;
    std::vector<std::string> jobs_;
};

using vorlu::testing::ScopedEnv;
using vorlu::testing::TempFolder;

inline std::string as_text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// `count` bytes of every value in turn, NUL and 0xFF included.
inline std::vector<std::uint8_t> pattern_bytes(size_t count, unsigned seed = 0) {
    std::vector<std::uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<std::uint8_t>((i * 7 + seed) & 0xFF);
    }
    return bytes;
}

// Standard Base64 with padding, to hand jobs to print_raw.
using vorlu::testing::encode_base64;

} // namespace vorlu::printing::test
