// Raw receipt printing to a local TCP printer: 1 MiB receipts, throughput of print_raw (Base64
// decoding plus the network job) and of the network job alone.
//   vorlu_bench_printing [jobs]   (results on standard error)
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "base64_encode.h"
#include "printing/printing.h"

namespace {

constexpr size_t kReceiptBytes = 1 << 20;

// Accepts connections one after the other and throws away what arrives.
class SinkPrinter {
public:
    SinkPrinter() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(fd_, 64) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::perror("listener");
            std::exit(1);
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            char buffer[1 << 16];
            while (true) {
                const int client = ::accept(fd_, nullptr, nullptr);
                if (client < 0) {
                    return;
                }
                ssize_t n;
                while ((n = ::read(client, buffer, sizeof buffer)) > 0) {
                    received_ += static_cast<size_t>(n);
                }
                ::close(client);
            }
        });
    }
    ~SinkPrinter() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    int port() const { return port_; }
    size_t received() const { return received_; }

private:
    int fd_;
    int port_ = 0;
    std::thread thread_;
    std::atomic<size_t> received_{0};
};

using vorlu::testing::encode_base64;

template <class Job> double seconds_for(int jobs, Job job) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < jobs; ++i) {
        if (auto r = job(); !r.ok()) {
            std::fprintf(stderr, "job failed: %s\n", r.error().c_str());
            std::exit(1);
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report(const char* what, int jobs, double seconds) {
    const double mib = static_cast<double>(jobs) * kReceiptBytes / (1 << 20);
    std::fprintf(stderr, "%-34s %5d jobs  %8.1f MiB/s  %7.2f ms/job\n", what, jobs, mib / seconds,
                 seconds * 1000 / jobs);
}

} // namespace

int main(int argc, char** argv) {
    // print_raw writes one log record per job to standard output; the figures go to stderr.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        return 1;
    }
    const int jobs = argc > 1 ? std::atoi(argv[1]) : 200;
    SinkPrinter printer;
    const std::string target = fmt::format("tcp://127.0.0.1:{}", printer.port());

    vorlu::printing::Bytes receipt(kReceiptBytes);
    for (size_t i = 0; i < receipt.size(); ++i) {
        receipt[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    const std::string base64 = encode_base64(receipt);

    // Warm-up: the runtime's pools, the listener thread, the loopback path.
    (void)vorlu::printing::run_print_job(target, receipt);

    report("network job (run_print_job)", jobs,
           seconds_for(jobs, [&] { return vorlu::printing::run_print_job(target, receipt); }));
    report("print_raw (Base64 + network job)", jobs,
           seconds_for(jobs, [&] { return vorlu::printing::print_raw(target, base64); }));
    return 0;
}
