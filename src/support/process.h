// Running a command-line tool as a child process and collecting what it printed.
#pragma once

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

} // namespace vorlu::process
