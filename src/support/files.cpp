#include "support/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "support/unique_fd.h"

namespace vorlu::files {

std::optional<std::string> read_whole_file(const std::filesystem::path& path,
                                           std::size_t most_bytes) {
    // Only a regular file has an end: a FIFO would wait for a writer and a device such as
    // /dev/zero would never stop giving bytes. The open does not wait, and the file is looked at
    // again once open, as the name may have been pointed elsewhere meanwhile.
    struct stat seen {};
    if (::stat(path.c_str(), &seen) != 0 || !S_ISREG(seen.st_mode)) {
        return std::nullopt;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return std::nullopt;
    }
    const UniqueFd held(fd);
    if (::fstat(fd, &seen) != 0 || !S_ISREG(seen.st_mode) ||
        static_cast<std::uintmax_t>(seen.st_size) > most_bytes) {
        return std::nullopt;
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            return text;
        }
        if (static_cast<std::size_t>(n) > most_bytes - text.size()) {
            return std::nullopt; // it grew, or tells a size it does not have (/proc)
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

bool write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return false;
    }
    const UniqueFd held(fd);
    struct stat seen {};
    if (::fstat(fd, &seen) != 0 || !S_ISREG(seen.st_mode) || ::ftruncate(fd, 0) != 0) {
        return false;
    }
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace vorlu::files
