#include "app/single_instance.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/links.h"
#include "config/folders.h"
#include "config/identity.h"
#include "support/os/local_socket.h"
#include "support/os/peer_credentials.h"
#include "support/runtime.h"
#include "support/text.h"
#include "support/unique_fd.h"

namespace vorlu::app {
namespace {

constexpr std::string_view kSeparator{"\0\0", 2};

using Clock = std::chrono::steady_clock;

// After a failed accept (descriptors or memory exhausted): wait, then go on.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

std::string current_working_folder() {
    std::string buffer(4096, '\0');
    while (buffer.size() <= 1024 * 1024) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
            return std::string(buffer.c_str());
        }
        if (errno != ERANGE) {
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
    return {};
}

enum class HandOver { Done, NobodyListens, AnotherUsersFile, Failed };

bool nobody_listens(int error) {
    return error == ENOENT || error == ECONNREFUSED;
}

HandOver hand_over(const std::string& path, const std::vector<std::string>& args) {
    if (path.empty()) {
        return HandOver::Failed;
    }
    // A socket file of another user is never written to, whoever listens behind it.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return errno == ENOENT ? HandOver::NobodyListens : HandOver::Failed;
    }
    if (info.st_uid != ::geteuid()) {
        return HandOver::AnotherUsersFile;
    }
    const auto address = os::local_socket_address(path);
    if (!address) {
        return HandOver::Failed;
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) {
        return HandOver::Failed;
    }
    int rc;
    do {
        rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address->address),
                       sizeof address->address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        return nobody_listens(errno) ? HandOver::NobodyListens : HandOver::Failed;
    }
    // The file may have changed hands since lstat: the listener itself must be this user.
    if (os::peer_uid(fd.get()) != ::geteuid()) {
        return HandOver::Failed;
    }
    const std::string message = build_handover_message(current_working_folder(), args);
    std::string_view rest = message;
    while (!rest.empty()) {
        const ssize_t sent = ::send(fd.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return nobody_listens(errno) ? HandOver::NobodyListens : HandOver::Failed;
        }
        rest.remove_prefix(static_cast<size_t>(sent));
    }
    return HandOver::Done;
}

// Hands messages to the handler on the async runtime one at a time, in the order they ended: a
// burst of hand-overs takes one worker, not one each.
class Deliveries : public std::enable_shared_from_this<Deliveries> {
public:
    explicit Deliveries(SecondInstanceHandler handler) : handler_(std::move(handler)) {}

    void deliver(Handover handover) {
        {
            std::lock_guard lock(mutex_);
            waiting_.push_back(std::move(handover));
            if (draining_) {
                return;
            }
            draining_ = true;
        }
        runtime::spawn([self = shared_from_this()] { self->drain(); });
    }

private:
    void drain() {
        for (;;) {
            Handover next;
            {
                std::lock_guard lock(mutex_);
                if (waiting_.empty()) {
                    draining_ = false;
                    return;
                }
                next = std::move(waiting_.front());
                waiting_.pop_front();
            }
            handler_(std::move(next));
        }
    }

    const SecondInstanceHandler handler_;
    std::mutex mutex_;
    std::deque<Handover> waiting_;
    bool draining_ = false;
};

struct OpenConnection {
    UniqueFd fd;
    Clock::time_point deadline;
    std::string message;
};

enum class ReadState { Open, Ended, Broken };

// Takes in what has arrived, without waiting for more.
ReadState read_available(OpenConnection& connection) {
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::recv(connection.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (got == 0) {
            return ReadState::Ended;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno == EAGAIN || errno == EWOULDBLOCK ? ReadState::Open : ReadState::Broken;
        }
        if (connection.message.size() + static_cast<size_t>(got) > kMaxHandoverBytes) {
            return ReadState::Broken;
        }
        connection.message.append(buffer, static_cast<size_t>(got));
    }
}

// The listener has a thread of its own, which also reads every connection: a blocking accept
// that lasts the whole run, or a peer that connects and then trickles or stalls, would otherwise
// hold one of the async runtime's few workers, and enough of them would stop every task of the
// program. Only whole messages go to the runtime.
class Listener {
public:
    Listener(int listen_fd, SecondInstanceHandler handler)
        : listen_fd_(listen_fd), deliveries_(std::make_shared<Deliveries>(std::move(handler))) {}

    void run() {
        std::vector<pollfd> polled;
        for (;;) {
            const auto now = Clock::now();
            while (!open_.empty() && open_.front().deadline <= now) {
                open_.pop_front(); // too slow: closed unread
            }
            const bool accepting = now >= accept_resumes_;
            polled.clear();
            polled.push_back({accepting ? listen_fd_ : -1, POLLIN, 0});
            for (const auto& connection : open_) {
                polled.push_back({connection.fd.get(), POLLIN, 0});
            }
            auto wake = accepting ? Clock::time_point::max() : accept_resumes_;
            if (!open_.empty()) {
                wake = std::min(wake, open_.front().deadline);
            }
            int timeout = -1;
            if (wake != Clock::time_point::max()) {
                timeout = static_cast<int>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count() + 1);
            }
            if (::poll(polled.data(), polled.size(), timeout) < 0) {
                if (errno != EINTR) {
                    std::this_thread::sleep_for(kAcceptRetryDelay);
                }
                continue;
            }
            // The open connections first: one whose message is here is finished before new
            // connections can push it out.
            for (size_t i = open_.size(); i-- > 0;) {
                if (polled[i + 1].revents == 0) {
                    continue;
                }
                const ReadState state = read_available(open_[i]);
                if (state == ReadState::Ended) {
                    finish(open_[i].message);
                }
                if (state != ReadState::Open) {
                    open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(i));
                }
            }
            if (polled[0].revents != 0 && !accept_waiting()) {
                return;
            }
        }
    }

private:
    // Accepts what waits, a bounded number per round so that the open connections are read in
    // between. False once the listening socket is gone.
    bool accept_waiting() {
        for (size_t round = 0; round < kMaxOpenHandovers; ++round) {
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) {
                    continue;
                }
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    return true;
                }
                if (errno == EBADF || errno == EINVAL || errno == ENOTSOCK) {
                    return false;
                }
                // Descriptors or memory exhausted: wait, then go on.
                accept_resumes_ = Clock::now() + kAcceptRetryDelay;
                return true;
            }
            OpenConnection connection{UniqueFd(fd), Clock::now() + kHandoverDeadline, {}};
            if (os::peer_uid(fd) != me_) {
                continue; // another user's connection: closed unread
            }
            // A real second launch has mostly written its whole message by now.
            switch (read_available(connection)) {
            case ReadState::Ended:
                finish(connection.message);
                continue;
            case ReadState::Broken:
                continue;
            case ReadState::Open:
                break;
            }
            if (open_.size() >= kMaxOpenHandovers) {
                open_.pop_front();
            }
            open_.push_back(std::move(connection));
        }
        return true;
    }

    void finish(const std::string& message) {
        if (auto handover = parse_handover_message(message)) {
            deliveries_->deliver(std::move(*handover));
        }
    }

    const int listen_fd_;
    const uid_t me_ = ::geteuid();
    const std::shared_ptr<Deliveries> deliveries_;
    std::deque<OpenConnection> open_; // oldest first, so also by deadline
    Clock::time_point accept_resumes_{};
};

// The lock beside `socket_path` (the user's own socket path, or the shared one when the user has no
// folder of their own) under which a start that found nobody listening replaces the socket.
// Without it two starts at once could both remove a stale socket and bind their own, and both
// would run as first instances. Not held: none (a lock file of another user, an unusable folder);
// the start then goes on as before, unguarded by the lock.
UniqueFd lock_replacement(const std::string& socket_path) {
    UniqueFd fd(
        ::open((socket_path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || info.st_uid != ::geteuid()) {
        return UniqueFd();
    }
    int rc;
    do {
        rc = ::flock(fd.get(), LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? std::move(fd) : UniqueFd();
}

} // namespace

std::string single_instance_socket_path(std::string_view identifier) {
    std::string path = "/tmp/";
    for (const char c : identifier) {
        path += (c == '.' || c == '-') ? '_' : c;
    }
    path += "_si.sock";
    return path;
}

std::string build_handover_message(std::string_view working_folder,
                                   const std::vector<std::string>& args) {
    std::string message = text::to_utf8_lossy(working_folder);
    message += kSeparator;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i > 0) {
            message += '\0';
        }
        message += text::to_utf8_lossy(args[i]);
    }
    return message;
}

std::optional<Handover> parse_handover_message(std::string_view message) {
    if (!text::is_valid_utf8(message)) {
        return std::nullopt;
    }
    Handover handover;
    std::string_view argument_text;
    if (const auto separator = message.find(kSeparator); separator != std::string_view::npos) {
        handover.working_folder = std::string(message.substr(0, separator));
        argument_text = message.substr(separator + kSeparator.size());
    }
    for (;;) {
        const auto nul = argument_text.find('\0');
        handover.args.emplace_back(argument_text.substr(0, nul));
        if (nul == std::string_view::npos) {
            break;
        }
        argument_text.remove_prefix(nul + 1);
    }
    return handover;
}

std::string own_single_instance_socket_path(const std::filesystem::path& data_folder,
                                            std::string_view identifier) {
    const std::filesystem::path shared = single_instance_socket_path(identifier);
    return (data_folder / shared.filename()).string();
}

namespace {

bool another_users_file(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && info.st_uid != ::geteuid();
}

// What became of a start that set out to listen at a path.
enum class Listening { Yes, Unguarded, TakenByAnotherUser };

// Listens at `socket_path`, where nobody of this user listens, replacing a socket file of this
// user's that an earlier run left there.
Listening listen_at(const std::string& socket_path, const SecondInstanceHandler& handler) {
    // One of another user is not ours to touch.
    if (another_users_file(socket_path)) {
        return Listening::TakenByAnotherUser;
    }
    (void)::unlink(socket_path.c_str());
    const auto address = os::local_socket_address(socket_path);
    if (!address) {
        return Listening::Unguarded;
    }
    // Non-blocking: a connection that is gone again between poll and accept must not stall the
    // listener's thread.
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (listener.get() < 0) {
        return Listening::Unguarded;
    }
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address->address),
               sizeof address->address) != 0) {
        // Something took the name in the moment after the unlink; only another user's file
        // can, since this user's starts hold the lock. It may be gone again by now.
        return errno == EADDRINUSE ? Listening::TakenByAnotherUser : Listening::Unguarded;
    }
    // Other users cannot even connect (connecting needs write access to the socket file); it is
    // tightened before listen, so no connection can come in before. Their connections would be
    // closed unread in any case.
    (void)::chmod(socket_path.c_str(), 0600);
    if (::listen(listener.get(), SOMAXCONN) != 0) {
        return Listening::Unguarded;
    }
    std::thread([fd = listener.release(), handler]() mutable {
        Listener(fd, std::move(handler)).run();
        ::close(fd);
    }).detach();
    return Listening::Yes;
}

// The guard runs before the set-up step has made the data folder.
bool make_folder_of(const std::string& socket_path) {
    if (socket_path.empty()) {
        return false;
    }
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(socket_path).parent_path(), error);
    return !error;
}

} // namespace

GuardOutcome acquire_single_instance(const std::string& socket_path,
                                     const std::string& own_socket_path,
                                     const std::vector<std::string>& args,
                                     SecondInstanceHandler handler) {
    // This user's instance listens at the shared path, or at this user's own path when another
    // user's file holds the shared one (it stays there for good: nothing removes a socket at exit,
    // and this user may not), or when it could not listen there.
    auto look = [&]() -> std::optional<GuardOutcome> {
        switch (hand_over(socket_path, args)) {
        case HandOver::Done:
            std::exit(0);
        case HandOver::Failed:
            return GuardOutcome::Unguarded;
        case HandOver::AnotherUsersFile:
        case HandOver::NobodyListens:
            break;
        }
        if (hand_over(own_socket_path, args) == HandOver::Done) {
            std::exit(0);
        }
        return std::nullopt;
    };
    if (auto outcome = look()) {
        return *outcome;
    }

    // Nobody of this user listens. The starts of this user that get here take turns under a lock
    // in this user's own folder, where no other user can put or hold a file; without that folder,
    // under the one beside the shared socket. The first to get it listens; the others find it.
    const bool own_usable = make_folder_of(own_socket_path);
    const UniqueFd turn = lock_replacement(own_usable ? own_socket_path : socket_path);
    if (turn.get() >= 0) {
        if (auto outcome = look()) {
            return *outcome;
        }
    }
    switch (listen_at(socket_path, handler)) {
    case Listening::Yes:
        return GuardOutcome::FirstInstance;
    case Listening::Unguarded:
        return GuardOutcome::Unguarded;
    case Listening::TakenByAnotherUser:
        break;
    }
    if (!own_usable) {
        return GuardOutcome::Unguarded;
    }
    return listen_at(own_socket_path, handler) == Listening::Yes ? GuardOutcome::FirstInstance
                                                                 : GuardOutcome::Unguarded;
}

void acquire_single_instance(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    // Without a home folder there is no own path; the empty one is never used.
    std::string own_socket_path;
    if (const auto data_folder = config::app_data_dir()) {
        own_socket_path = own_single_instance_socket_path(*data_folder, config::app_identifier());
    }
    (void)acquire_single_instance(
        single_instance_socket_path(config::app_identifier()), own_socket_path, args,
        [](Handover handover) { on_second_instance(handover.args, handover.working_folder); });
}

} // namespace vorlu::app
