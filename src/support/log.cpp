#include "support/log.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace vorlu::log {
namespace {
std::mutex g_mutex;

const char* level_name(Level level) {
    switch (level) {
    case Level::Error:
        return "ERROR";
    case Level::Warn:
        return "WARN";
    case Level::Info:
        return "INFO";
    case Level::Debug:
        return "DEBUG";
    case Level::Trace:
        return "TRACE";
    }
    return "INFO";
}
} // namespace

Status init(const std::filesystem::path&) { return {}; }

void write(Level level, std::string_view target, std::string_view message) {
    if (level == Level::Debug || level == Level::Trace) {
        return;
    }
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "[%Y-%m-%d][%H:%M:%S]", &tm);
    std::string line = fmt::format("{}[{}][{}] {}\n", stamp, target, level_name(level), message);
    std::lock_guard lock(g_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

} // namespace vorlu::log
