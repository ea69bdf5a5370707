// Printing through a real print queue of a private cupsd, and the printer list it gives.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>

#include "printing/printing.h"
#include "printing_test_peers.h"
#include "support/process.h"

namespace vorlu::printing {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TcpPrinter;
using test::TempFolder;

// SetUp skips every test in the fixture when either program is missing.
constexpr const char* kCupsd = "/usr/sbin/cupsd";
constexpr const char* kLpadmin = "/usr/sbin/lpadmin";

// Reports whether anything accepts a connection on the Unix socket at path. The path is cut to fit
// sun_path, leaving room for its terminating zero.
bool socket_answers(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// A cupsd of its own: configuration, spool and socket in a private folder, so that neither a
// system cupsd nor another test run is ever asked. Clients find it through CUPS_SERVER.
class PrivateCups : public ::testing::Test {
protected:
    // Builds the folder tree, writes both configuration files, starts cupsd in the foreground and
    // waits until its socket answers. CUPS_SERVER and TMPDIR are set only after that.
    void SetUp() override {
        if (!fs::exists(kCupsd) || !fs::exists(kLpadmin)) {
            GTEST_SKIP() << "cupsd is not installed (" << kCupsd
                         << "): install the cups package to run the print-queue tests";
        }
        const fs::path dir = folder_.path();
        // cupsd's helpers run as the user lp and must reach the spool below this folder.
        ::chmod(dir.c_str(), 0755);
        // The spool, temp, cache and state folders get group lp and mode 0770, so that cupsd's
        // helpers running as lp can write there.
        const group* lp = ::getgrnam("lp");
        ASSERT_NE(lp, nullptr) << "no group lp";
        for (const char* sub : {"spool", "spool/tmp", "cache", "state", "log", "serverroot"}) {
            fs::create_directories(dir / sub);
        }
        for (const char* sub : {"spool", "spool/tmp", "cache", "state"}) {
            ASSERT_EQ(::chown((dir / sub).c_str(), static_cast<uid_t>(-1), lp->gr_gid), 0);
            ::chmod((dir / sub).c_str(), 0770);
        }
        socket_ = dir / "cups.sock";
        // cupsd.conf listens only on the private socket and admits every client and every
        // operation.
        std::ofstream(dir / "cupsd.conf") << "Listen " << socket_.string() << "\n"
                                          << "LogLevel warn\nBrowsing Off\nWebInterface No\n"
                                          << "<Location />\n  Order allow,deny\n  Allow all\n"
                                          << "</Location>\n<Policy default>\n  <Limit All>\n"
                                          << "    Order deny,allow\n  </Limit>\n</Policy>\n";
        // cups-files.conf puts the server root, spool, temp, cache, state folders and all three
        // logs below this test's folder.
        std::ofstream(dir / "cups-files.conf")
            << "User lp\nGroup lp\nSystemGroup root\n"
            << "ServerRoot " << (dir / "serverroot").string() << "\n"
            << "RequestRoot " << (dir / "spool").string() << "\n"
            << "TempDir " << (dir / "spool/tmp").string() << "\n"
            << "CacheDir " << (dir / "cache").string() << "\n"
            << "StateDir " << (dir / "state").string() << "\n"
            << "AccessLog " << (dir / "log/access_log").string() << "\n"
            << "ErrorLog " << (dir / "log/error_log").string() << "\n"
            << "PageLog " << (dir / "log/page_log").string() << "\n";

        const std::string conf = (dir / "cupsd.conf").string();
        const std::string files = (dir / "cups-files.conf").string();
        const std::string output = (dir / "log/cupsd.out").string();
        pid_ = ::fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            // Ends with the test process, whatever happens to it.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            // cupsd's stdout and stderr go to cupsd.out, which log_text reads back for failure
            // messages.
            const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::execl(kCupsd, kCupsd, "-f", "-c", conf.c_str(), "-s", files.c_str(), nullptr);
            ::_exit(127);
        }
        // Polls up to 1000 times at 10 ms, about ten seconds, and fails early if cupsd has already
        // exited.
        for (int i = 0; i < 1000 && !socket_answers(socket_); ++i) {
            ASSERT_EQ(::waitpid(pid_, nullptr, WNOHANG), 0) << "cupsd ended: " << log_text();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(socket_answers(socket_)) << "cupsd did not start: " << log_text();
        // Kept as members so both settings last through the test body. TMPDIR points the print
        // jobs' files at job_folder_, so a test can check that none were left behind.
        server_env_ = std::make_unique<ScopedEnv>("CUPS_SERVER", socket_.string());
        temp_env_ = std::make_unique<ScopedEnv>("TMPDIR", job_folder_.path().string());
    }

    void TearDown() override {
        // pid_ stays -1 when SetUp skipped before forking, so nothing is killed then; waitpid
        // reaps the child.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // Joins cupsd's own output with its error log; a file that does not exist adds nothing.
    std::string log_text() const {
        std::ifstream in(folder_.path() / "log/cupsd.out");
        std::ifstream errors(folder_.path() / "log/error_log");
        return std::string(std::istreambuf_iterator<char>(in), {}) +
               std::string(std::istreambuf_iterator<char>(errors), {});
    }

    // A raw queue that passes jobs unchanged to the TCP printer.
    void add_queue(const std::string& name, const TcpPrinter& printer) {
        // -E enables the queue, -m raw passes bytes unfiltered, and the socket URI sends each job
        // to the TCP printer's port.
        auto r = process::run(kLpadmin, {"-p", name, "-E", "-v",
                                         "socket://127.0.0.1:" + std::to_string(printer.port()),
                                         "-m", "raw"});
        ASSERT_TRUE(r.ok()) << r.error();
        ASSERT_TRUE(r->success()) << r->err;
    }

    // What lp itself says for a job to `queue`.
    std::string lp_says(const std::string& queue) {
        // A one-byte file is enough. Only lp's error text is kept, with trailing whitespace
        // removed, so it can be compared with the program's error.
        const fs::path file = folder_.path() / "probe.bin";
        std::ofstream(file) << "x";
        auto r = process::run("/usr/bin/lp", {"-d", queue, "-o", "raw", file.string()});
        EXPECT_TRUE(r.ok());
        std::string err = r.ok() ? r->err : "";
        while (!err.empty() && std::isspace(static_cast<unsigned char>(err.back()))) {
            err.pop_back();
        }
        return err;
    }

    TempFolder folder_;     // cupsd's own files
    TempFolder job_folder_; // TMPDIR: the print jobs' files
    fs::path socket_;
    pid_t pid_ = -1;
    std::unique_ptr<ScopedEnv> server_env_;
    std::unique_ptr<ScopedEnv> temp_env_;
};

TEST_F(PrivateCups, QueueJobArrivesByteForByteAndLeavesNoFile) {
    TcpPrinter printer;
    add_queue("Receipts", printer);
    // A leading "-" cannot turn the name into an option: lp takes the argument after "-d" whole.
    add_queue("-o", printer);

    // A large job goes through print_raw, which takes Base64, and a smaller one goes straight
    // through run_print_job to the queue named "-o".
    const auto first = test::pattern_bytes(200000, 1);
    const auto second = test::pattern_bytes(4099, 2);
    auto printed = print_raw("Receipts", test::encode_base64(first));
    ASSERT_TRUE(printed.ok()) << printed.error();
    auto jobs = printer.wait_for_jobs(1);
    ASSERT_EQ(jobs.size(), 1u) << log_text();
    EXPECT_EQ(jobs[0], test::as_text(first));

    auto dashed = run_print_job("-o", second);
    ASSERT_TRUE(dashed.ok()) << dashed.error();
    jobs = printer.wait_for_jobs(2);
    ASSERT_EQ(jobs.size(), 2u) << log_text();
    EXPECT_EQ(jobs[1], test::as_text(second));

    // No job file may remain under TMPDIR after both jobs.
    EXPECT_TRUE(job_folder_.entries().empty());
}

TEST_F(PrivateCups, MissingQueueAnswersThePrintCommandsOwnError) {
    // Only lower-case "tcp://" means a network printer; these are queue names.
    for (const std::string queue : {"NoSuchQueue", "TCP://10.0.0.5", "tcp:/10.0.0.5"}) {
        // The expected error is whatever lp says for the same queue, so the test follows the
        // installed CUPS's own wording.
        const std::string expected = lp_says(queue);
        ASSERT_FALSE(expected.empty());
        auto result = run_print_job(queue, {'x'});
        ASSERT_FALSE(result.ok()) << queue;
        EXPECT_EQ(result.error(), expected) << queue;
        EXPECT_TRUE(job_folder_.entries().empty()) << queue;
    }
}

TEST_F(PrivateCups, ListsTheQueuesWithTheDefaultMarked) {
    // With no queues the list is an empty JSON array.
    auto none = list_printers_text();
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_EQ(*none, "[]");

    TcpPrinter printer;
    add_queue("Kitchen", printer);
    add_queue("Office_Laser", printer);
    // lpadmin -d makes Office_Laser the server's default queue.
    auto r = process::run(kLpadmin, {"-d", "Office_Laser"});
    ASSERT_TRUE(r.ok() && r->success());

    auto text = list_printers_text();
    ASSERT_TRUE(text.ok()) << text.error();
    // Queues appear in this order, with isDefault true only for the one lpadmin -d named.
    EXPECT_EQ(*text, R"([{"name":"Kitchen","isDefault":false},)"
                     R"({"name":"Office_Laser","isDefault":true}])");
}

} // namespace
} // namespace vorlu::printing
