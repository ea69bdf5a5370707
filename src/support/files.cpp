/*
 * Reads and writes whole files through raw descriptors, retrying every call interrupted by a
 * signal. Reading first checks the name and then the open descriptor for a regular file, and reads
 * from offset zero with a cap on the bytes kept. Writing truncates and fills the file only after
 * the open descriptor proves regular, and reports the close as well.
 */
#include "support/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "support/text.h"

namespace vorlu::files {

std::optional<OpenFile> open_regular_file(const std::filesystem::path& path) {
    struct stat named {};
    // Checking the name before opening means a FIFO or device found here is never opened at all.
    if (::stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) {
        return std::nullopt;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return std::nullopt;
    }
    OpenFile file{UniqueFd(fd), {}};
    // The fstat result is kept in the returned file, so read_whole_file takes the size from what
    // was actually opened.
    if (::fstat(fd, &file.seen) != 0 || !S_ISREG(file.seen.st_mode)) {
        return std::nullopt;
    }
    return file;
}

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
        }
        // A write that takes no byte would otherwise loop forever.
        if (n == 0) {
            return EIO;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

std::optional<std::string> read_from_start(int fd, std::uintmax_t size, std::size_t most_bytes) {
    if (size > most_bytes) {
        return std::nullopt;
    }
    std::string text;
    char buffer[8192];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        // The check subtracts from most_bytes before comparing, which cannot overflow because
        // text.size() never exceeds most_bytes.
        if (static_cast<std::size_t>(n) > most_bytes - text.size()) {
            return std::nullopt; // it grew, or tells a size it does not have (/proc)
        }
        text.append(buffer, static_cast<std::size_t>(n));
        at += n;
        // With size 10000, the first read returns 8192, a full buffer, so reading goes on; the
        // second returns 1808, short, and text reaches 10000, so it returns without a third read.
        if (n == 0 || (static_cast<std::size_t>(n) < sizeof buffer && text.size() >= size)) {
            return text;
        }
    }
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path,
                                           std::size_t most_bytes) {
    const auto file = open_regular_file(path);
    if (!file) {
        return std::nullopt;
    }
    return read_from_start(file->fd.get(), static_cast<std::uintmax_t>(file->seen.st_size),
                           most_bytes);
}

Status write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return make_error(text::os_error_text(errno));
    }
    UniqueFd held(fd);
    struct stat seen {};
    if (::fstat(fd, &seen) != 0) {
        return make_error(text::os_error_text(errno));
    }
    // Truncation waits for this check, so opening a FIFO or device here never empties it.
    if (!S_ISREG(seen.st_mode)) {
        return make_error(text::os_error_text(EINVAL));
    }
    if (::ftruncate(fd, 0) != 0) {
        return make_error(text::os_error_text(errno));
    }
    if (const int error_number = write_all(fd, bytes); error_number != 0) {
        return make_error(text::os_error_text(error_number));
    }
    // A file system may report a failed write only when the file is closed.
    if (::close(held.release()) != 0 && errno != EINTR) {
        return make_error(text::os_error_text(errno));
    }
    return {};
}

} // namespace vorlu::files
