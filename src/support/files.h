// Reading whole files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vorlu::files {

// The whole file, or none when it cannot be opened or read (a folder, a read error).
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

} // namespace vorlu::files
