#include "shell/shell.h"

#include <atomic>
#include <cstdlib>

namespace vorlu::shell {
namespace {
std::atomic<Shell*> g_shell{nullptr};
}

Shell& current() {
    Shell* shell = g_shell.load(std::memory_order_acquire);
    if (shell == nullptr) {
        std::abort(); // a feature ran before the shell was installed: a programming error
    }
    return *shell;
}

void install(Shell* shell) { g_shell.store(shell, std::memory_order_release); }

void focus_main_window() {
    Shell& s = current();
    if (!s.has_window(kMainWindow)) {
        return;
    }
    (void)s.show_window(kMainWindow);
    (void)s.unminimize_window(kMainWindow);
    (void)s.focus_window(kMainWindow);
}

} // namespace vorlu::shell
