// The process-wide logger: one record per line, to the log file and then to standard output.
#pragma once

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

// Opens (or creates) the log file in `folder`, applying the size rule at start.
// Call once at start-up on the main thread; records before it go to standard output only.
Status init(const std::filesystem::path& folder);

// Any thread. Records below info are dropped before formatting.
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

// Hands every record that is written, after the level filter, also to `observer`, on the
// writing thread; an empty function removes it. For tests that check log lines.
using Observer =
    std::function<void(Level level, std::string_view target, std::string_view message)>;
void set_observer(Observer observer);

} // namespace vorlu::log
