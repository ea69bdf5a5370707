#include "support/os/exchange.h"

#include <cerrno>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vorlu::os {
namespace {

// Called through syscall(): glibc only wraps renameat2 from 2.28 on, and the flag constant comes
// from the kernel headers either way.
int exchange(int a_dir, const char* a, int b_dir, const char* b) {
    return ::syscall(SYS_renameat2, a_dir, a, b_dir, b, RENAME_EXCHANGE) == 0 ? 0 : errno;
}

} // namespace

int exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
    return exchange(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str());
}

int exchange_entries_at(int a_dir, const std::string& a, int b_dir, const std::string& b) {
    return exchange(a_dir, a.c_str(), b_dir, b.c_str());
}

} // namespace vorlu::os
