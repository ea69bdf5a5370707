// Running a command-line tool as a child process and collecting what it printed.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/result.h"

namespace vorlu::process {

struct Output {
    // The exit status; none when the child was ended by a signal.
    std::optional<int> exit_code;
    std::string out;
    std::string err;

    bool success() const { return exit_code == 0; }
};

// Any thread; blocks until the child has ended, with no time limit.
// Runs `program` (a full path, never looked up in PATH, no shell) with `args` after the program
// path, an empty standard input, and the caller's environment and working folder. Standard
// output and standard error are captured whole. The error text is the operating system's
// description when the child cannot be started; an argument holding a NUL byte cannot be
// passed whole, so it is refused before anything runs.
Result<Output> run(const std::filesystem::path& program, const std::vector<std::string>& args);

// Any thread. The process ids of this process's children, whichever thread started them.
std::vector<pid_t> list_children();

// Main thread, before this program image starts any child. A restart replaces the program image
// but keeps the process, and with it the children of the image before (the web engine's helpers);
// nobody in this image waits for them. A thread of its own waits for each, so that none stays
// behind as a zombie once it has ended.
void reap_inherited_children();

} // namespace vorlu::process
