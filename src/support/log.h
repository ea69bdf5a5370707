// The process-wide logger: one record per line, to the log file and then to standard output.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "support/result.h"

namespace vorlu::log {

enum class Level { Error, Warn, Info, Debug, Trace };

inline constexpr std::string_view kTargetLib = "vorlu_desktop_lib";
inline constexpr std::string_view kTargetCallerId = "vorlu_desktop_lib::callerid";
inline constexpr std::string_view kTargetUpdates = "vorlu_desktop_lib::updates";

// The log file's name inside the log folder.
inline constexpr std::string_view kFileName = "vorlu.log";
// A file that holds this many bytes at start is emptied; a record that would take a non-empty
// file beyond it empties the file first. No older file is kept.
inline constexpr std::uintmax_t kMaxFileBytes = 2'000'000;

// Opens (or creates) the log file in `folder`, creating the folder with its parents, and applies
// the size rule at start. An error when the folder or the file cannot be created or opened.
// Call once at start-up on the main thread; records before it go to standard output only.
// Calling it again switches to the file in the new folder.
Status init(const std::filesystem::path& folder);

// Closes the log file; later records go to standard output only. Any thread.
void close();

// Any thread. Records below info are dropped before formatting. A record is formatted, appended
// to the file and then written to standard output under one lock, so records never interleave.
void write(Level level, std::string_view target, std::string_view message);

inline void info(std::string_view target, std::string_view message) {
    write(Level::Info, target, message);
}
inline void warn(std::string_view target, std::string_view message) {
    write(Level::Warn, target, message);
}
inline void error(std::string_view target, std::string_view message) {
    write(Level::Error, target, message);
}

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

// Unit tests observe the records that are written (info and above) through this sink; it runs
// under the logger's lock after the record is written, so it must not log. nullptr removes it.
using TestSink =
    std::function<void(Level level, std::string_view target, std::string_view message)>;
void set_test_sink(TestSink sink);

} // namespace vorlu::log
