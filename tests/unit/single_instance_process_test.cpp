// The guard between real processes: the stand-in program single_instance_probe runs the guard
// as the program does, on a socket of its own per test.
#include "app/single_instance.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/unique_fd.h"

extern char** environ;

namespace vorlu::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kProbe = VORLU_SINGLE_INSTANCE_PROBE;
const std::vector<std::string> kAsNobody = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup",
                                            "--clear-groups"};

// What the stand-in program runs the guard on.
struct ProbeSetting {
    std::string identifier;
    std::string data_folder;
};

// A child process with its standard input and output on pipes.
class Child {
public:
    Child(const std::vector<std::string>& argv, const ProbeSetting& probe,
          const std::string& working_folder = {}) {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return;
        }
        // Everything the child needs is made before fork: the test program has threads.
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        std::string probe_entries[] = {"VORLU_PROBE_IDENTIFIER=" + probe.identifier,
                                       "VORLU_PROBE_DATA_FOLDER=" + probe.data_folder};
        std::vector<char*> env;
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::strncmp(*e, "VORLU_PROBE_", 12) != 0) {
                env.push_back(*e);
            }
        }
        for (auto& entry : probe_entries) {
            env.push_back(entry.data());
        }
        env.push_back(nullptr);

        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            if (!working_folder.empty() && ::chdir(working_folder.c_str()) != 0) {
                ::_exit(126);
            }
            ::execve(args[0], args.data(), env.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (in_ >= 0) {
            ::close(in_);
        }
        if (out_ >= 0) {
            ::close(out_);
        }
        kill();
    }

    pid_t pid() const { return pid_; }

    void kill() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            (void)wait_exit(5s);
        }
    }

    // The next line of output, or none at the end of the output or after `timeout`.
    std::optional<std::string> line(std::chrono::milliseconds timeout = 5000ms) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (const auto nl = buffered_.find('\n'); nl != std::string::npos) {
                std::string line = buffered_.substr(0, nl);
                buffered_.erase(0, nl + 1);
                return line;
            }
            if (!fill(deadline)) {
                return std::nullopt;
            }
        }
    }

    // Everything the child writes until it closes its output.
    std::string all_output(std::chrono::milliseconds timeout = 5000ms) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (fill(deadline)) {
        }
        return std::exchange(buffered_, {});
    }

    // The exit status, or -1 after a signal, or none while it still runs at `timeout`.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = 5000ms) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!status_) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            if (done < 0 || std::chrono::steady_clock::now() > deadline) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(10ms);
        }
        return status_;
    }

private:
    bool fill(std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (out_ < 0 || left.count() <= 0) {
            return false;
        }
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        char buffer[4096];
        const ssize_t got = ::read(out_, buffer, sizeof buffer);
        if (got <= 0) {
            return false;
        }
        buffered_.append(buffer, static_cast<size_t>(got));
        return true;
    }

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffered_;
    std::optional<int> status_;
};

// A socket of its own for each test, so tests run beside each other and beside the program.
class SingleInstanceProcess : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        const std::string identifier =
            "test.vorlu-probe-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        path_ = single_instance_socket_path(identifier);
        ::unlink(path_.c_str());
        char folder[] = "/tmp/vorlu-si-test-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        folder_ = folder;
        // A home of this user's own; the data folder in it is made by the guard when it needs it.
        char home[] = "/tmp/vorlu-si-home-XXXXXX";
        ASSERT_NE(::mkdtemp(home), nullptr);
        home_ = home;
        probe_ = {identifier, home_ + "/.local/share/" + identifier};
        own_path_ = own_single_instance_socket_path(probe_.data_folder, identifier);
    }
    void TearDown() override {
        ::unlink(path_.c_str());
        ::unlink((path_ + ".lock").c_str());
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
        fs::remove_all(home_, ignored);
    }

    static bool can_act_as_nobody() {
        return ::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) == 0 &&
               ::access("/usr/bin/socat", X_OK) == 0 && ::access("/usr/bin/python3", X_OK) == 0;
    }

    static nlohmann::json handover_line(Child& first) {
        const auto line = first.line();
        if (!line) {
            ADD_FAILURE() << "the first instance received nothing";
            return nullptr;
        }
        return nlohmann::json::parse(*line);
    }

    static bool wait_for_socket_file(const std::string& path) {
        for (int i = 0; i < 500; ++i) {
            struct stat info {};
            if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // A connection to the socket, as any program of this user can make one.
    UniqueFd connect_to_socket() const {
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ADD_FAILURE() << "connect: " << std::strerror(errno);
        }
        return fd;
    }

    // Whether the listener has closed `fd` by `timeout`: it never writes, so anything to read is
    // the end or an error.
    static bool closed_by_listener(const UniqueFd& fd, std::chrono::milliseconds timeout) {
        pollfd p{fd.get(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) {
            return false;
        }
        char byte;
        return ::recv(fd.get(), &byte, 1, MSG_DONTWAIT) <= 0;
    }

    ProbeSetting probe_;
    std::string path_;
    std::string own_path_;
    std::string folder_;
    std::string home_;
};

TEST_F(SingleInstanceProcess, SecondLaunchHandsOverExactlyItsArgumentsAndExitsZero) {
    Child first({kProbe}, probe_);
    ASSERT_EQ(first.line(), "first");
    struct stat info {};
    ASSERT_EQ(::lstat(path_.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "only this user may connect";

    {
        Child second({kProbe, "--hidden", "vorlu-biz://call?phone=09123456789", "", "bad\xFF"},
                     probe_, folder_);
        EXPECT_EQ(second.wait_exit(), 0);
        EXPECT_EQ(second.all_output(), "") << "a second launch shows nothing";
    }
    const auto received = handover_line(first);
    EXPECT_EQ(received["cwd"], folder_);
    EXPECT_EQ(received["args"],
              nlohmann::json::array({kProbe, "--hidden", "vorlu-biz://call?phone=09123456789", "",
                                     "bad\xEF\xBF\xBD"}));

    Child plain({kProbe}, probe_, "/");
    EXPECT_EQ(plain.wait_exit(), 0);
    const auto again = handover_line(first);
    EXPECT_EQ(again["cwd"], "/");
    EXPECT_EQ(again["args"], nlohmann::json::array({kProbe}));
}

TEST_F(SingleInstanceProcess, SocketLeftByAKilledInstanceIsReplaced) {
    {
        Child crashed({kProbe}, probe_);
        ASSERT_EQ(crashed.line(), "first");
        crashed.kill();
    }
    ASSERT_TRUE(fs::is_socket(fs::symlink_status(path_))) << "the killed instance left its file";

    Child next({kProbe}, probe_);
    ASSERT_EQ(next.line(), "first");
    Child second({kProbe, "vorlu-biz://open/orders"}, probe_);
    EXPECT_EQ(second.wait_exit(), 0);
    EXPECT_EQ(handover_line(next)["args"],
              nlohmann::json::array({kProbe, "vorlu-biz://open/orders"}));
}

TEST_F(SingleInstanceProcess, StalledConnectionsNeitherKeepHandOversOutNorStayOpen) {
    Child first({kProbe}, probe_);
    ASSERT_EQ(first.line(), "first");

    // One connection more than are read at a time: the one open longest makes room.
    const UniqueFd oldest = connect_to_socket();
    ASSERT_EQ(::send(oldest.get(), "x", 1, MSG_NOSIGNAL), 1);
    std::vector<UniqueFd> stalled;
    for (size_t i = 0; i < kMaxOpenHandovers; ++i) {
        stalled.push_back(connect_to_socket());
    }
    EXPECT_TRUE(closed_by_listener(oldest, 2s));

    // A real second launch still gets through at once.
    {
        Child second({kProbe, "vorlu-biz://open/orders"}, probe_);
        EXPECT_EQ(second.wait_exit(), 0);
        const auto line = first.line(2s);
        EXPECT_TRUE(line) << "the hand-over waited behind the stalled connections";
        if (line) {
            EXPECT_EQ(nlohmann::json::parse(*line)["args"],
                      nlohmann::json::array({kProbe, "vorlu-biz://open/orders"}));
        }
    }

    // A connection that keeps sending a byte now and then is still closed in time, unread.
    const UniqueFd trickling = std::move(stalled.back());
    stalled.pop_back();
    const auto connected = std::chrono::steady_clock::now();
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() - connected < kHandoverDeadline + 3s) {
        (void)::send(trickling.get(), "x", 1, MSG_NOSIGNAL);
        closed = closed_by_listener(trickling, 250ms);
    }
    EXPECT_TRUE(closed) << "a connection that never ends its message stays open";
}

TEST_F(SingleInstanceProcess, AnotherUsersConnectionIsClosedUnread) {
    if (!can_act_as_nobody()) {
        GTEST_SKIP() << "needs root, setpriv, socat and python3";
    }
    Child first({kProbe}, probe_);
    ASSERT_EQ(first.line(), "first");

    const std::string message_file = folder_ + "/message";
    std::ofstream(message_file, std::ios::binary)
        << build_handover_message("/", {kProbe, "vorlu-biz://open/from-nobody"});
    ::chmod(folder_.c_str(), 0755);
    ::chmod(message_file.c_str(), 0644);
    // Says "connected" once connected, then sends; the listener may close before it has sent.
    const std::string client = "import socket, sys\n"
                               "s = socket.socket(socket.AF_UNIX)\n"
                               "s.connect(sys.argv[1])\n"
                               "print('connected', flush=True)\n"
                               "try:\n"
                               "    s.sendall(open(sys.argv[2], 'rb').read())\n"
                               "    s.shutdown(socket.SHUT_WR)\n"
                               "    s.recv(1)\n"
                               "except OSError:\n"
                               "    pass\n";
    auto send_as_nobody = kAsNobody;
    send_as_nobody.insert(send_as_nobody.end(),
                          {"/usr/bin/python3", "-c", client, path_, message_file});

    // The socket file keeps other users out in the first place ...
    {
        Child refused(send_as_nobody, probe_);
        EXPECT_EQ(refused.all_output(), "");
        EXPECT_NE(refused.wait_exit(), 0);
    }
    // ... and where it does not, the listener checks who is connecting.
    ASSERT_EQ(::chmod(path_.c_str(), 0666), 0);
    {
        Child theirs(send_as_nobody, probe_);
        EXPECT_EQ(theirs.all_output(), "connected\n");
        EXPECT_EQ(theirs.wait_exit(), 0);
    }

    Child mine({kProbe, "mine"}, probe_);
    EXPECT_EQ(mine.wait_exit(), 0);
    EXPECT_EQ(handover_line(first)["args"], nlohmann::json::array({kProbe, "mine"}));
    EXPECT_EQ(first.line(500ms), std::nullopt);
}

// A program of another user listening at `path` (in the test's folder, the bytes it received).
std::vector<std::string> listen_as_nobody(const std::string& path, const std::string& received) {
    auto argv = kAsNobody;
    argv.insert(argv.end(), {"/usr/bin/socat", "-u", "UNIX-LISTEN:" + path + ",mode=666",
                             "CREATE:" + received});
    return argv;
}

uid_t owner(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_uid : static_cast<uid_t>(-1);
}

// The test's files outside its own folders.
struct RemovedAtEnd {
    std::string path;
    ~RemovedAtEnd() {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
};

// What another user has made beforehand at a name in /tmp that is this user's by its form alone:
// the shared path with this user's id before ".sock". Any user may make anything there first.
enum class Squat { Nothing, Folder, Socket };

class SingleInstanceSquatted : public SingleInstanceProcess,
                               public ::testing::WithParamInterface<Squat> {};

TEST_P(SingleInstanceSquatted, AnotherUsersSocketMovesThisUserToItsOwnPath) {
    if (!can_act_as_nobody()) {
        GTEST_SKIP() << "needs root, setpriv, socat and python3";
    }
    ::chmod(folder_.c_str(), 0777);
    Child theirs(listen_as_nobody(path_, folder_ + "/received"), probe_);
    ASSERT_TRUE(wait_for_socket_file(path_));
    const uid_t them = owner(path_);
    ASSERT_NE(them, ::geteuid());

    const std::string taken = path_.substr(0, path_.size() - std::string_view(".sock").size()) +
                              "." + std::to_string(::geteuid()) + ".sock";
    const RemovedAtEnd remove_taken{taken};
    std::optional<Child> squatter;
    if (GetParam() == Squat::Folder) {
        auto make_folder = kAsNobody;
        make_folder.insert(make_folder.end(), {"/bin/mkdir", taken});
        ASSERT_EQ(Child(make_folder, probe_).wait_exit(), 0);
    } else if (GetParam() == Squat::Socket) {
        squatter.emplace(listen_as_nobody(taken, folder_ + "/received-taken"), probe_);
        ASSERT_TRUE(wait_for_socket_file(taken));
    }

    Child first({kProbe}, probe_);
    ASSERT_EQ(first.line(), "first");
    EXPECT_EQ(owner(own_path_), ::geteuid());
    EXPECT_TRUE(fs::is_socket(fs::symlink_status(own_path_)));

    // Every later start of this user meets the same file of theirs and finds the first instance.
    for (const std::string link : {"vorlu-biz://call?phone=09123456789", "vorlu-biz://open/x"}) {
        Child second({kProbe, link}, probe_);
        EXPECT_EQ(second.wait_exit(), 0);
        EXPECT_EQ(handover_line(first)["args"], nlohmann::json::array({kProbe, link}));
    }
    EXPECT_EQ(owner(path_), them) << "their socket file stays";
    EXPECT_EQ(theirs.wait_exit(200ms), std::nullopt) << "something connected to their socket";
    if (GetParam() != Squat::Nothing) {
        EXPECT_EQ(owner(taken), them) << "their file in /tmp stays";
    }
    if (squatter) {
        EXPECT_EQ(squatter->wait_exit(200ms), std::nullopt) << "something connected to it";
    }

    // Once their file has gone, the first instance is still the one to hand over to.
    theirs.kill();
    ASSERT_EQ(::unlink(path_.c_str()), 0);
    Child third({kProbe, "vorlu-biz://open/y"}, probe_);
    EXPECT_EQ(third.wait_exit(), 0);
    EXPECT_EQ(third.all_output(), "") << "the third start became a first instance";
    EXPECT_EQ(handover_line(first)["args"], nlohmann::json::array({kProbe, "vorlu-biz://open/y"}));
}

INSTANTIATE_TEST_SUITE_P(InTmp, SingleInstanceSquatted,
                         ::testing::Values(Squat::Nothing, Squat::Folder, Squat::Socket),
                         [](const auto& info) {
                             switch (info.param) {
                             case Squat::Folder:
                                 return "Folder";
                             case Squat::Socket:
                                 return "Socket";
                             case Squat::Nothing:
                                 break;
                             }
                             return "Nothing";
                         });

TEST_F(SingleInstanceProcess, WithoutAUsableOwnPathTheGuardStaysOff) {
    if (!can_act_as_nobody()) {
        GTEST_SKIP() << "needs root, setpriv, socat and python3";
    }
    ::chmod(folder_.c_str(), 0777);
    Child theirs(listen_as_nobody(path_, folder_ + "/received"), probe_);
    ASSERT_TRUE(wait_for_socket_file(path_));
    std::ofstream(home_ + "/file") << "not a folder";

    // Its folder cannot be made.
    const std::string data_folder = home_ + "/file/share/" + probe_.identifier;
    Child probe({kProbe, "vorlu-biz://open/x"}, ProbeSetting{probe_.identifier, data_folder});
    EXPECT_EQ(probe.line(), "unguarded");
    EXPECT_FALSE(fs::exists(data_folder));
    EXPECT_EQ(theirs.wait_exit(200ms), std::nullopt) << "something connected to their socket";
}

TEST_F(SingleInstanceProcess, AnotherUserFlickeringAtTheSharedPathLeavesOneInstance) {
    if (!can_act_as_nobody()) {
        GTEST_SKIP() << "needs root, setpriv, socat and python3";
    }
    // Another user binds a socket at the shared path in /tmp and removes it again, over and over,
    // so that every look at the path may find it there or gone.
    const char* flicker = R"(
import os, socket, sys
while True:
    s = socket.socket(socket.AF_UNIX)
    try:
        s.bind(sys.argv[1])
        os.unlink(sys.argv[1])
    except OSError:
        pass
    s.close()
)";
    auto argv = kAsNobody;
    argv.insert(argv.end(), {"/usr/bin/python3", "-c", flicker, path_});
    Child theirs(argv, probe_);

    // Two starts at once, again and again: one listens, the other hands over to it.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Child one({kProbe, "vorlu-biz://open/one"}, probe_);
        Child two({kProbe, "vorlu-biz://open/two"}, probe_);
        std::optional<int> one_exit;
        std::optional<int> two_exit;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!one_exit && !two_exit && std::chrono::steady_clock::now() < deadline) {
            one_exit = one.wait_exit(0ms);
            two_exit = two.wait_exit(0ms);
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(one_exit || two_exit) << "neither start handed over";
        EXPECT_EQ(one_exit ? *one_exit : *two_exit, 0);
        Child& first = one_exit ? two : one;
        ASSERT_EQ(first.line(), "first");
        EXPECT_TRUE(handover_line(first)["args"].is_array());
        first.kill();
    }
    theirs.kill();
}

TEST_F(SingleInstanceProcess, AnOwnPathTooLongForASocketAddressStillGuards) {
    if (!can_act_as_nobody()) {
        GTEST_SKIP() << "needs root, setpriv, socat and python3";
    }
    ::chmod(folder_.c_str(), 0777);
    Child theirs(listen_as_nobody(path_, folder_ + "/received"), probe_);
    ASSERT_TRUE(wait_for_socket_file(path_));
    // A deep home folder: the own path is far longer than a socket address holds.
    const ProbeSetting deep{probe_.identifier,
                            home_ + "/" + std::string(120, 'x') + "/share/" + probe_.identifier};
    const std::string own_path =
        (fs::path(deep.data_folder) / fs::path(path_).filename()).string();
    ASSERT_GT(own_path.size(), sizeof(sockaddr_un::sun_path));

    Child first({kProbe}, deep);
    ASSERT_EQ(first.line(), "first");
    EXPECT_TRUE(fs::is_socket(fs::symlink_status(own_path)));
    Child second({kProbe, "vorlu-biz://open/deep"}, deep);
    EXPECT_EQ(second.wait_exit(), 0);
    EXPECT_EQ(second.all_output(), "") << "the second start became a first instance";
    EXPECT_EQ(handover_line(first)["args"], nlohmann::json::array({kProbe, "vorlu-biz://open/deep"}));
    EXPECT_EQ(theirs.wait_exit(200ms), std::nullopt) << "something connected to their socket";
}

TEST_F(SingleInstanceProcess, AnotherUsersSocketIsNeverWrittenTo) {
    if (!can_act_as_nobody()) {
        GTEST_SKIP() << "needs root, setpriv, socat and python3";
    }
    ::chmod(folder_.c_str(), 0777);
    const std::string received = folder_ + "/received";
    const std::string received_own = folder_ + "/received-own";
    // A data folder that others may write in (a shared or misconfigured home).
    fs::create_directories(probe_.data_folder);
    for (fs::path folder = probe_.data_folder; folder.string().size() >= home_.size();
         folder = folder.parent_path()) {
        fs::permissions(folder, fs::perms::all);
    }

    // Their socket files at both paths: neither is even connected to, and the guard stays off.
    {
        Child theirs(listen_as_nobody(path_, received), probe_);
        Child theirs_own(listen_as_nobody(own_path_, received_own), probe_);
        ASSERT_TRUE(wait_for_socket_file(path_));
        ASSERT_TRUE(wait_for_socket_file(own_path_));
        Child probe({kProbe, "vorlu-biz://open/secret"}, probe_);
        EXPECT_EQ(probe.line(), "unguarded");
        for (const auto& path : {path_, own_path_}) {
            EXPECT_NE(owner(path), ::geteuid()) << "their socket file stays: " << path;
        }
        EXPECT_EQ(theirs.wait_exit(200ms), std::nullopt) << "something connected to it";
        EXPECT_EQ(theirs_own.wait_exit(200ms), std::nullopt) << "something connected to it";
    }
    ::unlink(path_.c_str());
    ::unlink(own_path_.c_str());
    ::unlink(received.c_str());

    // A file that looks like ours with another user listening behind it: connected, then
    // closed without a byte once the peer's credentials are seen.
    {
        Child theirs(listen_as_nobody(path_, received), probe_);
        ASSERT_TRUE(wait_for_socket_file(path_));
        ASSERT_EQ(::chown(path_.c_str(), 0, 0), 0);
        Child probe({kProbe, "vorlu-biz://open/secret"}, probe_);
        EXPECT_EQ(probe.line(), "unguarded");
        EXPECT_EQ(theirs.wait_exit(), 0);
        std::ifstream in(received, std::ios::binary);
        const std::string got((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(got, "");
    }
}

} // namespace
} // namespace vorlu::app
