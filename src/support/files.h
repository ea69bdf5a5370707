// Reading whole files.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorlu::files {

// The most a file of the program's own is read up to: anything larger is no file it wrote.
inline constexpr std::size_t kMostFileBytes = 16 * 1024 * 1024;

// The whole regular file, or none when it is something else (a folder, a FIFO, a device), is
// larger than `most_bytes`, or cannot be opened or read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path,
                                           std::size_t most_bytes = kMostFileBytes);

// Replaces the content of the file at `path` with `bytes`, creating it (mode 0666 before the
// mask) when missing. Only a regular file is written: a FIFO or a device in its place is left
// alone, without waiting for a reader. False when the file could not be written whole.
bool write_whole_file(const std::filesystem::path& path, std::string_view bytes);

} // namespace vorlu::files
