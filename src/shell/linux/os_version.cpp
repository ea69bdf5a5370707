#include "support/os/os_version.h"

#include <sys/stat.h>

#include <cstdint>
#include <mutex>

#include "support/files.h"
#include "support/os_release.h"

namespace vorlu::os {
namespace fs = std::filesystem;

namespace {

std::vector<fs::path> default_os_release_files() {
    return {"/etc/os-release", "/usr/lib/os-release"};
}

std::vector<fs::path>& os_release_files() {
    static std::vector<fs::path> files = default_os_release_files();
    return files;
}

// The os-release file is read on every call, and the panel may call many times a second: the
// file stays open between calls, and a call looks at the name and reads the open file from its
// start, two system calls instead of six. The file is opened again whenever the name shows
// another file or a change of the file's status (a new mode, owner or access list: the program
// reads only what it may still open), and let go as soon as the name no longer leads to a file.
class OsReleaseReader {
public:
    // An os-release file is a few hundred bytes; a larger one is not read.
    static constexpr std::size_t kMostBytes = 64 * 1024;

    std::optional<std::string> read(const fs::path& path) {
        struct stat now {};
        if (::stat(path.c_str(), &now) != 0) {
            if (path_ == path) {
                file_.reset();
            }
            return std::nullopt;
        }
        if (!file_ || path_ != path || !same_status(file_->seen, now)) {
            file_ = files::open_regular_file(path);
            path_ = path;
            if (!file_) {
                return std::nullopt;
            }
        }
        auto text = files::read_from_start(file_->fd.get(),
                                           static_cast<std::uintmax_t>(now.st_size), kMostBytes);
        if (!text) {
            file_.reset();
        }
        return text;
    }

private:
    // The status time changes with every change of mode, owner, access list, links or content;
    // mode and owner are compared too, for file systems whose times count whole seconds.
    static bool same_status(const struct stat& seen, const struct stat& now) {
        return seen.st_dev == now.st_dev && seen.st_ino == now.st_ino &&
               seen.st_mode == now.st_mode && seen.st_uid == now.st_uid &&
               seen.st_gid == now.st_gid && seen.st_ctim.tv_sec == now.st_ctim.tv_sec &&
               seen.st_ctim.tv_nsec == now.st_ctim.tv_nsec;
    }

    std::optional<files::OpenFile> file_;
    fs::path path_;
};

} // namespace

void set_os_release_files(std::vector<fs::path> files) {
    os_release_files() = files.empty() ? default_os_release_files() : std::move(files);
}

std::optional<std::string> query_os_version() {
    static std::mutex mutex;
    static OsReleaseReader reader;
    std::lock_guard lock(mutex);
    for (const fs::path& file : os_release_files()) {
        if (auto content = reader.read(file)) {
            return os_release::version_id(*content);
        }
    }
    return std::nullopt;
}

} // namespace vorlu::os
