// For fuzz targets whose input reaches the window shell: the display-less shell with a main
// window, standard output (where delivered calls are logged) sent to /dev/null so that only the
// fuzzer's own report shows.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "fake_shell.h"
#include "shell/shell.h"

inline vorlu::testing::FakeShell* install_quiet_fake_shell() {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
    auto* shell = new vorlu::testing::FakeShell(); // lives as long as the process
    shell->add_window(std::string(vorlu::shell::kMainWindow));
    vorlu::shell::install(shell);
    return shell;
}
