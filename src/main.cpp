// Process entry: signals and standard descriptors, then the application.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "app/run_app.h"
#include "updates/install_helper.h"

namespace {

// A closed standard descriptor would be reused by the next file opened, and a write meant for
// standard output could land in it.
void reopen_closed_std_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (opened == -1) {
                std::abort();
            }
            if (opened != fd) {
                if (dup2(opened, fd) == -1) {
                    std::abort();
                }
                close(opened);
            }
        }
    }
}

// The usual soft limit of 1,024 descriptors is small beside what the web engine, the bridge's
// sockets and the caller-ID connections may hold together; the hard limit is what the system
// grants this process.
void raise_descriptor_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        (void)setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

int main(int argc, char** argv) {
    // A write to a closed socket or pipe fails with an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    reopen_closed_std_descriptors();
    // pkexec runs the program as root for one install of an update: nothing of the desktop
    // program may start then. The helper argument anywhere at all goes to the helper, which
    // takes it only in its own place and otherwise refuses with its usage error, so that no
    // order of arguments starts the desktop program with an administrator's rights.
    for (int i = 1; i < argc; ++i) {
        if (vorlu::updates::detail::is_helper_argument(argv[i])) {
            return vorlu::updates::detail::run_install_helper(argc, argv);
        }
    }
    raise_descriptor_limit();
    // The main thread is left unnamed: on Linux its name is the process's, which ps, pgrep and
    // killall know the program by, and every thread made later inherits it.
    vorlu::app::run_app(argc, argv);
}
