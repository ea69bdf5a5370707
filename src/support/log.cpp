#include "support/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <system_error>

#include "support/files.h"
#include "support/text.h"

namespace vorlu::log {
namespace fs = std::filesystem;

namespace {

struct Logger {
    std::mutex mutex;
    fs::path file_path; // empty until init succeeds
    int fd = -1;
    std::uintmax_t size = 0; // bytes in the file as this process sees it
    TestSink sink;
};

Logger& logger() {
    // Never destroyed: threads may still log while static objects are torn down at exit.
    static Logger* instance = new Logger;
    return *instance;
}

// Opens the file for appending, creating it when missing. O_APPEND keeps every write at the
// end even if the noted size drifts from the file's real size.
int open_append(const fs::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

std::uintmax_t file_size(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 0) {
        return 0;
    }
    return static_cast<std::uintmax_t>(st.st_size);
}

void close_file(Logger& l) {
    if (l.fd >= 0) {
        ::close(l.fd);
        l.fd = -1;
    }
}

// Deletes the file and creates it anew, empty. Returns 0 or the error number.
int start_new_file(Logger& l) {
    close_file(l);
    if (::unlink(l.file_path.c_str()) != 0 && errno != ENOENT) {
        return errno;
    }
    l.fd = open_append(l.file_path);
    if (l.fd < 0) {
        return errno;
    }
    l.size = 0;
    return 0;
}

void report_file_failure(int error_number) {
    std::string text =
        fmt::format("vorlu: could not write the log file: {}\n", text::os_error_text(error_number));
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// Appends `line` to the log file under the size rule. Caller holds the lock.
void write_to_file(Logger& l, std::string_view line) {
    if (l.file_path.empty()) {
        return; // before init: standard output only
    }
    if (l.fd < 0) {
        // An earlier restart of the file failed; try again so logging recovers.
        if (int err = start_new_file(l); err != 0) {
            report_file_failure(err);
            return;
        }
    } else if (l.size > 0 && l.size + line.size() > kMaxFileBytes) {
        if (int err = start_new_file(l); err != 0) {
            report_file_failure(err);
            return;
        }
    }
    if (int err = files::write_all(l.fd, line); err != 0) {
        l.size = file_size(l.fd);
        report_file_failure(err);
        return;
    }
    l.size += line.size();
}

std::string format_line(Level level, std::string_view target, std::string_view message) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char stamp[40];
    std::strftime(stamp, sizeof stamp, "[%Y-%m-%d][%H:%M:%S]", &tm);
    std::string line = fmt::format("{}[{}][{}] {}", stamp, target, level_name(level), message);
    line.push_back('\n');
    return line;
}

} // namespace

std::string_view level_name(Level level) {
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

Status init(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        return make_error(fmt::format("could not create the log folder {}: {}", folder.string(),
                                      text::os_error_text(ec.value())));
    }
    const fs::path path = folder / kFileName;
    int fd = open_append(path);
    if (fd < 0) {
        return make_error(fmt::format("could not open the log file {}: {}", path.string(),
                                      text::os_error_text(errno)));
    }
    Logger& l = logger();
    std::lock_guard lock(l.mutex);
    close_file(l);
    l.file_path = path;
    l.fd = fd;
    l.size = file_size(fd);
    if (l.size >= kMaxFileBytes) {
        if (int err = start_new_file(l); err != 0) {
            l.file_path.clear();
            return make_error(fmt::format("could not start the log file {} anew: {}", path.string(),
                                          text::os_error_text(err)));
        }
    }
    return {};
}

void close() {
    Logger& l = logger();
    std::lock_guard lock(l.mutex);
    close_file(l);
    l.file_path.clear();
    l.size = 0;
}

void write(Level level, std::string_view target, std::string_view message) {
    if (level == Level::Debug || level == Level::Trace) {
        return;
    }
    Logger& l = logger();
    std::lock_guard lock(l.mutex);
    // The time is taken under the lock so the file's records stay in time order.
    const std::string line = format_line(level, target, message);
    write_to_file(l, line);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    if (l.sink) {
        l.sink(level, target, message);
    }
}

void set_test_sink(TestSink sink) {
    Logger& l = logger();
    std::lock_guard lock(l.mutex);
    l.sink = std::move(sink);
}

} // namespace vorlu::log
