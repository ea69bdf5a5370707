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

void notify_observer(Level level, std::string_view target, std::string_view message);
} // namespace

Status init(const std::filesystem::path&) {
    return {};
}

void write(Level level, std::string_view target, std::string_view message) {
    if (level == Level::Debug || level == Level::Trace) {
        return;
    }
    notify_observer(level, target, message);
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

// --- the observer (tests) -----------------------------------------------------------------------
namespace {
std::mutex g_observer_mutex;
Observer g_observer;

void notify_observer(Level level, std::string_view target, std::string_view message) {
    std::lock_guard lock(g_observer_mutex);
    if (g_observer) {
        g_observer(level, target, message);
    }
}
} // namespace

void set_observer(Observer observer) {
    std::lock_guard lock(g_observer_mutex);
    g_observer = std::move(observer);
}

} // namespace vorlu::log
