#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <system_error>
#include <thread>

#include "support/text.h"
#include "support/unique_fd.h"

extern char** environ;

namespace vorlu::process {
namespace {

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Status open_pipe(Pipe& p) {
    int fds[2];
    // Close-on-exec, so that children started by other threads never hold our ends open.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return make_error(text::os_error_text(errno));
    }
    *p.read.out() = fds[0];
    *p.write.out() = fds[1];
    return {};
}

class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
};

// Reads both pipes to their ends at the same time, so that neither can fill up and stall the child.
Status drain(int out_fd, int err_fd, std::string& out, std::string& err) {
    std::array<pollfd, 2> fds{pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0}};
    std::array<std::string*, 2> sinks{&out, &err};
    int open_count = 2;
    char buffer[65536];
    while (open_count > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return make_error(text::os_error_text(errno));
        }
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1; // poll ignores negative descriptors
                --open_count;
            }
        }
    }
    return {};
}

} // namespace

Result<Output> run(const std::filesystem::path& program, const std::vector<std::string>& args) {
    // The system would cut such an argument short at the NUL and run something else.
    for (const auto& a : args) {
        if (a.find('\0') != std::string::npos) {
            return make_error("nul byte found in provided data");
        }
    }
    if (program.native().find('\0') != std::string::npos) {
        return make_error("nul byte found in provided data");
    }

    Pipe out_pipe;
    Pipe err_pipe;
    if (auto s = open_pipe(out_pipe); !s) {
        return make_error(s.error());
    }
    if (auto s = open_pipe(err_pipe); !s) {
        return make_error(s.error());
    }

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, out_pipe.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, err_pipe.write.get(), STDERR_FILENO);
    // The program ignores SIGPIPE for itself; a child gets the default back, and no blocked
    // signals, as if started from a shell.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t no_mask;
    sigemptyset(&no_mask);
    posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    posix_spawnattr_setsigmask(&setup.attr, &no_mask);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::string path = program.string();
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(path.data());
    std::vector<std::string> arg_copies(args);
    for (auto& a : arg_copies) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    pid_t pid = -1;
    // glibc reports a failed exec here, so "did not start" covers a missing or unrunnable program.
    const int rc =
        posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
    if (rc != 0) {
        return make_error(text::os_error_text(rc));
    }
    out_pipe.write.reset();
    err_pipe.write.reset();

    Output result;
    const Status drained = drain(out_pipe.read.get(), err_pipe.read.get(), result.out, result.err);
    out_pipe.read.reset();
    err_pipe.read.reset();

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return make_error(text::os_error_text(errno));
        }
    }
    if (!drained) {
        return make_error(drained.error());
    }
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    }
    return result;
}

std::vector<pid_t> list_children() {
    std::vector<pid_t> children;
    std::error_code ec;
    // Each thread lists the children it started (kernels built with CONFIG_PROC_CHILDREN, as
    // Debian's are; elsewhere the list is empty).
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::ifstream in(it->path() / "children");
        pid_t pid = 0;
        while (in >> pid) {
            children.push_back(pid);
        }
    }
    std::sort(children.begin(), children.end());
    children.erase(std::unique(children.begin(), children.end()), children.end());
    return children;
}

void reap_inherited_children() {
    std::vector<pid_t> children = list_children();
    if (children.empty()) {
        return;
    }
    try {
        std::thread([children = std::move(children)] {
            for (const pid_t pid : children) {
                while (::waitpid(pid, nullptr, 0) == -1 && errno == EINTR) {
                }
            }
        }).detach();
    } catch (const std::system_error&) {
        // Without the thread the ended children stay zombies until the program ends.
    }
}

} // namespace vorlu::process
