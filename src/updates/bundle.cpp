#include "updates/bundle.h"

#include <array>
#include <cerrno>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include <elf.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/identity.h"
#include "support/unique_fd.h"

namespace vorlu::updates::detail {
namespace fs = std::filesystem;
namespace {

// The paths the manifest in `folder` names, or none when there is no readable manifest of ours
// or it names a path that could reach outside the folder.
std::optional<std::set<std::string>> manifest_paths(const fs::path& folder) {
    std::ifstream in(folder / kManifestName, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line) || line != kManifestHeader) {
        return std::nullopt;
    }
    std::set<std::string> paths;
    while (std::getline(in, line)) {
        if (line.empty()) {
            continue;
        }
        const fs::path p(line);
        if (p.is_absolute() || p.lexically_normal().generic_string() != line) {
            return std::nullopt;
        }
        for (const auto& part : p) {
            if (part == "..") {
                return std::nullopt;
            }
        }
        paths.insert(line);
    }
    return paths;
}

struct Unaccounted {
    bool no_manifest = false;
    std::string entry; // the first entry the manifest does not account for
};

// Nothing when every entry under `folder` is named by its manifest or lies on the way to a named
// file; else what is wrong.
std::optional<Unaccounted> find_unaccounted(const fs::path& folder) {
    auto named = manifest_paths(folder);
    if (!named) {
        return Unaccounted{true, {}};
    }
    std::set<std::string> on_the_way;
    for (const auto& p : *named) {
        for (fs::path up = fs::path(p).parent_path(); !up.empty(); up = up.parent_path()) {
            on_the_way.insert(up.generic_string());
        }
    }
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string rel = it->path().lexically_relative(folder).generic_string();
        const bool is_folder = it->symlink_status(ec).type() == fs::file_type::directory;
        if (ec) {
            break;
        }
        if (is_folder ? on_the_way.count(rel) == 0 : named->count(rel) == 0) {
            return Unaccounted{false, rel};
        }
    }
    if (ec) {
        return Unaccounted{false, ec.message()};
    }
    return std::nullopt;
}

bool is_runnable_file(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
}

#ifndef __APPLE__
// The start of an ELF file's header up to e_machine, which follows e_type at the same place in
// both classes; none when the file is no ELF file.
using ElfHead = std::array<unsigned char, EI_NIDENT + 4>;

std::optional<ElfHead> elf_head(const fs::path& exe, int open_flags) {
    UniqueFd fd(::open(exe.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | open_flags));
    if (fd.get() < 0) {
        return std::nullopt;
    }
    ElfHead head{};
    size_t got = 0;
    while (got < head.size()) {
        const ssize_t n = ::read(fd.get(), head.data() + got, head.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return std::nullopt;
        }
        got += static_cast<size_t>(n);
    }
    if (head[EI_MAG0] != ELFMAG0 || head[EI_MAG1] != ELFMAG1 || head[EI_MAG2] != ELFMAG2 ||
        head[EI_MAG3] != ELFMAG3) {
        return std::nullopt;
    }
    return head;
}

// Whether the program at `exe` is for this computer's processor: its class, byte order and
// machine are the running program's own. A release for another processor is signed by the same
// key as this one's; put in place, it could never start again, nor update.
bool runs_here(const fs::path& exe) {
    // The running program's own file, even once another has taken its name.
    static const std::optional<ElfHead> own = elf_head("/proc/self/exe", 0);
    const auto theirs = elf_head(exe, O_NOFOLLOW);
    if (!own || !theirs) {
        return false;
    }
    auto processor = [](const ElfHead& head) {
        return std::array{head[EI_CLASS], head[EI_DATA], head[EI_NIDENT + 2], head[EI_NIDENT + 3]};
    };
    return processor(*own) == processor(*theirs);
}
#endif

bool is_plain_file(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

fs::path bundle_of_executable_linux(const fs::path& exe) {
    return exe.parent_path();
}

fs::path bundle_of_executable_macos(const fs::path& exe) {
    const fs::path macos = exe.parent_path();
    const fs::path contents = macos.parent_path();
    if (macos.filename() == "MacOS" && contents.filename() == "Contents") {
        return contents.parent_path();
    }
    return macos;
}

fs::path bundle_of_executable(const fs::path& exe) {
#ifdef __APPLE__
    return bundle_of_executable_macos(exe);
#else
    return bundle_of_executable_linux(exe);
#endif
}

Status prove_own_bundle(const fs::path& bundle) {
#ifdef __APPLE__
    // The .app folder is the program's own by the system's own rule.
    if (bundle.extension() == ".app") {
        return {};
    }
#endif
    auto wrong = find_unaccounted(bundle);
    if (!wrong) {
        return {};
    }
    if (wrong->no_manifest) {
        return make_error(fmt::format(
            "Cannot update: {} is not a folder of the program's own (it holds no {}). Install "
            "the program again to update it.",
            bundle.string(), kManifestName));
    }
    return make_error(fmt::format("Cannot update: {} holds {}, which is not the program's own. "
                                  "Install the program again into a folder of its own to update "
                                  "it.",
                                  bundle.string(), wrong->entry));
}

Status check_new_bundle(const fs::path& folder) {
#ifdef __APPLE__
    const fs::path exe = folder / "Contents" / "MacOS" / config::kExecutableName;
#else
    const fs::path exe = folder / config::kExecutableName;
#endif
    if (!is_runnable_file(exe)) {
        return make_error(fmt::format("The update holds no runnable program `{}`; nothing was "
                                      "installed.",
                                      config::kExecutableName));
    }
#ifndef __APPLE__
    if (!runs_here(exe)) {
        return make_error(fmt::format("The update holds no program `{}` for this computer's "
                                      "processor ({}); nothing was installed.",
                                      config::kExecutableName, config::arch()));
    }
    if (!is_plain_file(folder / kBridgeExtensionPath)) {
        return make_error(
            fmt::format("The update holds no `{}`; nothing was installed.", kBridgeExtensionPath));
    }
    if (auto wrong = find_unaccounted(folder)) {
        return make_error(
            wrong->no_manifest
                ? fmt::format("The update holds no valid {}; nothing was installed.", kManifestName)
                : fmt::format("The update holds {}, which its {} does not name; nothing was "
                              "installed.",
                              wrong->entry, kManifestName));
    }
#endif
    return {};
}

} // namespace vorlu::updates::detail
