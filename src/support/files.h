// Reading and writing whole files.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"
#include "support/unique_fd.h"

namespace vorlu::files {

// The most a file of the program's own is read up to: anything larger is no file it wrote.
inline constexpr std::size_t kMostFileBytes = 16 * 1024 * 1024;

// A regular file opened for reading, and what it was when opened.
struct OpenFile {
    UniqueFd fd;
    struct stat seen {};
};

// Opens `path` for reading when it names a regular file. Only a regular file has an end: a FIFO
// would wait for a writer and a device such as /dev/zero never stops giving bytes; the open does
// not wait, and the file is looked at again once open, as the name may have been pointed
// elsewhere meanwhile.
std::optional<OpenFile> open_regular_file(const std::filesystem::path& path);

// The bytes of the open file `fd` from its start, or none when they are more than `most_bytes`
// or cannot be read. `size` is the size the file was last seen with: a short read that reaches
// it ends the reading without a read of the end.
std::optional<std::string> read_from_start(int fd, std::uintmax_t size, std::size_t most_bytes);

// Writes every byte of `bytes` to `fd`, going on after an interrupted or partial write. 0 once
// all are written; else the errno of the write that failed, EIO when a write took no byte.
int write_all(int fd, std::string_view bytes);

// The whole regular file, or none when it is something else (a folder, a FIFO, a device), is
// larger than `most_bytes`, or cannot be opened or read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path,
                                           std::size_t most_bytes = kMostFileBytes);

// Replaces the content of the file at `path` with `bytes`, creating it (mode 0666 before the
// mask) when missing. Only a regular file is written: a FIFO or a device in its place is left
// alone, without waiting for a reader. Fails with the operating system's error text of the step
// that failed (EINVAL's for something other than a regular file). Any thread.
Status write_whole_file(const std::filesystem::path& path, std::string_view bytes);

} // namespace vorlu::files
