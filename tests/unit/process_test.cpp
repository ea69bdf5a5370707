#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "support/process.h"

#include "support/files.h"
#include "support/text.h"

namespace vorlu::process {
namespace {

Output run_shell(const std::string& script, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"-c", script, "sh"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto result = run("/bin/sh", args);
    EXPECT_TRUE(result.ok()) << result.error();
    return result.ok() ? *result : Output{};
}

TEST(Process, PassesEachArgumentUnchangedWithoutAShell) {
    const std::vector<std::string> args{"-d", "two words",   "",        "$HOME",
                                        "*",  "-x;rm -rf /", "\xd9\x85"};
    auto result = run("/usr/bin/printf", [&] {
        std::vector<std::string> a{"[%s]"};
        a.insert(a.end(), args.begin(), args.end());
        return a;
    }());
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->out, "[-d][two words][][$HOME][*][-x;rm -rf /][\xd9\x85]");
    EXPECT_EQ(result->exit_code, 0);
}

TEST(Process, CapturesLargeOutputOnBothStreamsWhole) {
    // Far beyond a pipe's buffer on both streams at once: a runner that reads one stream after
    // the other would stall with the child.
    const auto out = run_shell("head -c 3000000 /dev/zero | tr '\\0' o; "
                               "head -c 2000000 /dev/zero | tr '\\0' e >&2; "
                               "head -c 1000000 /dev/zero | tr '\\0' O; echo end");
    EXPECT_EQ(out.out.size(), 4000004u);
    EXPECT_EQ(out.err, std::string(2000000, 'e'));
    EXPECT_EQ(out.out.substr(out.out.size() - 4), "end\n");
}

TEST(Process, ReportsExitStatusAndSignalEnd) {
    auto failed = run_shell("echo oops >&2; exit 3");
    EXPECT_EQ(failed.exit_code, 3);
    EXPECT_FALSE(failed.success());
    EXPECT_EQ(failed.err, "oops\n");

    auto killed = run_shell("kill -TERM $$");
    EXPECT_FALSE(killed.exit_code.has_value());
    EXPECT_FALSE(killed.success());

    EXPECT_TRUE(run_shell("true").success());
}

TEST(Process, GivesAnEmptyStandardInput) {
    auto out = run_shell("wc -c");
    EXPECT_EQ(out.out, "0\n");
}

TEST(Process, ChildGetsDefaultSigpipeAndInheritsEnvironment) {
    // The program ignores SIGPIPE; its children must not inherit that.
    const auto old = std::signal(SIGPIPE, SIG_IGN);
    ::setenv("VORLU_PROCESS_TEST", "inherited", 1);
    auto out = run_shell("grep SigIgn /proc/self/status; echo \"$VORLU_PROCESS_TEST\"");
    std::signal(SIGPIPE, old);
    ::unsetenv("VORLU_PROCESS_TEST");
    const auto line = out.out.substr(0, out.out.find('\n'));
    const auto mask =
        std::stoull(line.substr(line.find_first_of("0123456789abcdef", 7)), nullptr, 16);
    EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << line;
    EXPECT_NE(out.out.find("inherited\n"), std::string::npos);
}

TEST(Process, MissingProgramIsAStartFailureWithTheSystemText) {
    auto result = run("/nonexistent/program", {});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), text::os_error_text(ENOENT));

    auto with_nul = run("/bin/true", {std::string("Kit\0chen", 8)});
    ASSERT_FALSE(with_nul.ok());
    EXPECT_EQ(with_nul.error(), "nul byte found in provided data");

    auto not_executable = run("/", {}); // a folder
    ASSERT_FALSE(not_executable.ok());
    EXPECT_EQ(not_executable.error(), text::os_error_text(EACCES));
}

// The state letter of a process ('Z' for a zombie); none once it is gone. The process may go
// between the open and the read, which then fails with ESRCH.
std::optional<char> process_state(pid_t pid) {
    const auto stat = files::read_whole_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) {
        return std::nullopt;
    }
    const auto close = stat->rfind(')');
    if (close == std::string::npos || close + 2 >= stat->size()) {
        return std::nullopt;
    }
    return (*stat)[close + 2];
}

// What a restart leaves: children that the process started before (one from a thread that has
// ended since) and that nobody waits for. Run in a child process of its own, so that the test
// runner's own children stay out of it; the exit status names the first check that failed.
int children_left_behind_are_listed_and_reaped() {
    int gate[2];
    if (::pipe(gate) != 0) {
        return 10;
    }
    auto start_child = [&]() -> pid_t {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(gate[1]);
            char byte;
            (void)::read(gate[0], &byte, 1); // returns once every write end is closed
            ::_exit(0);
        }
        return pid;
    };
    const pid_t first = start_child();
    pid_t second = -1;
    std::thread([&] { second = start_child(); }).join();
    if (first <= 0 || second <= 0) {
        return 11;
    }
    const std::vector<pid_t> expected =
        first < second ? std::vector<pid_t>{first, second} : std::vector<pid_t>{second, first};
    if (list_children() != expected) {
        return 12;
    }
    reap_inherited_children();
    ::close(gate[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (process_state(first) || process_state(second)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return process_state(first) == 'Z' || process_state(second) == 'Z' ? 13 : 14;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return list_children().empty() ? 0 : 15;
}

TEST(Process, ChildrenNobodyWaitsForAreListedAndReapedOnceTheyEnd) {
    const pid_t pid = ::fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        ::_exit(children_left_behind_are_listed_and_reaped());
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 pipe, 11 fork, 12 list, 13 zombie left, 14 child "
                                         "never ended, 15 still listed";
}

} // namespace
} // namespace vorlu::process
