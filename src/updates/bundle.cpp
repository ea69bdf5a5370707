/*
 * Finds the folder an update replaces and checks folders against the manifest. manifest_paths
 * reads the list of relative paths, find_unaccounted walks the folder and reports the first entry
 * the list neither names nor leads to, and prove_own_bundle, for the installed folder, and
 * check_new_bundle, for an unpacked update, build their error text from that report. The .app
 * bundle form skips the manifest walk (for the installed folder, only when its name ends in .app).
 */
#include "updates/bundle.h"

#include <fstream>
#include <optional>
#include <set>
#include <string>

#include <fmt/format.h>
#include <sys/stat.h>

#include "config/identity.h"
#include "support/os/bundle.h"
#include "support/os/executable.h"
#include "support/program_files.h"

namespace vorlu::updates::detail {
namespace fs = std::filesystem;
namespace {

// The paths the manifest in `folder` names, or none when there is no readable manifest of ours
// or it names a path that could reach outside the folder.
std::optional<std::set<std::string>> manifest_paths(const fs::path& folder) {
    std::ifstream in(folder / kManifestName, std::ios::binary);
    std::string line;
    // The first line must be exactly the header, so a file of another kind, or an empty one, gives
    // none.
    if (!in || !std::getline(in, line) || line != kManifestHeader) {
        return std::nullopt;
    }
    std::set<std::string> paths;
    while (std::getline(in, line)) {
        if (line.empty()) {
            continue;
        }
        const fs::path p(line);
        // Each path must already be in normal form: "./bin" normalises to "bin" and "a/../b" to
        // "b", so both are refused.
        if (p.is_absolute() || p.lexically_normal().generic_string() != line) {
            return std::nullopt;
        }
        // Normal form keeps leading ".." ("../x" stays "../x"), so each part is checked
        // separately.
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
    // Every ancestor of a named path is a folder on the way: "web-extensions/a.so" adds
    // "web-extensions".
    std::set<std::string> on_the_way;
    for (const auto& p : *named) {
        for (fs::path up = fs::path(p).parent_path(); !up.empty(); up = up.parent_path()) {
            on_the_way.insert(up.generic_string());
        }
    }
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, ec);
    // Paths that the manifest names but that are absent are not looked for; only what exists is
    // checked. The manifest file itself is an entry, so it must name itself.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string rel = it->path().lexically_relative(folder).generic_string();
        // symlink_status does not follow links, so a link to a folder counts as a file and must be
        // named.
        const bool is_folder = it->symlink_status(ec).type() == fs::file_type::directory;
        if (ec) {
            break;
        }
        if (is_folder ? on_the_way.count(rel) == 0 : named->count(rel) == 0) {
            return Unaccounted{false, rel};
        }
    }
    // A failure while walking is reported as an unaccounted entry carrying the error's message.
    if (ec) {
        return Unaccounted{false, ec.message()};
    }
    return std::nullopt;
}

bool is_runnable_file(const fs::path& path) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link never counts; only the owner's execute bit
    // is tested.
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
}

bool is_plain_file(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

fs::path bundle_of_executable_linux(const fs::path& exe) {
    return exe.parent_path();
}

fs::path bundle_of_executable_macos(const fs::path& exe) {
    // "/A.app/Contents/MacOS/exe" gives "/A.app"; any other layout falls back to the executable's
    // folder.
    const fs::path macos = exe.parent_path();
    const fs::path contents = macos.parent_path();
    if (macos.filename() == "MacOS" && contents.filename() == "Contents") {
        return contents.parent_path();
    }
    return macos;
}

fs::path bundle_of_executable(const fs::path& exe) {
    return os::bundle_form() == os::BundleForm::AppBundle ? bundle_of_executable_macos(exe)
                                                          : bundle_of_executable_linux(exe);
}

Result<fs::path> current_bundle() {
    auto exe = os::executable_path();
    // An executable path with no parent has no folder to replace.
    if (!exe || !exe->has_parent_path()) {
        return make_error("Failed to determine updater package extract path.");
    }
    return bundle_of_executable(*exe);
}

Status prove_own_bundle(const fs::path& bundle) {
    // The .app folder is the program's own by the system's own rule.
    if (os::bundle_form() == os::BundleForm::AppBundle && bundle.extension() == ".app") {
        return {};
    }
    // None means every entry is accounted for.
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
    const bool app_bundle = os::bundle_form() == os::BundleForm::AppBundle;
    // The executable is looked for at the path that each form's bundle_of_executable rule maps
    // back to this folder.
    const fs::path exe = app_bundle ? folder / "Contents" / "MacOS" / config::kExecutableName
                                    : folder / config::kExecutableName;
    if (!is_runnable_file(exe)) {
        return make_error(fmt::format("The update holds no runnable program `{}`; nothing was "
                                      "installed.",
                                      config::kExecutableName));
    }
    // The rest is the program folder's own: a .app bundle holds neither the manifest nor the
    // web-process part.
    if (app_bundle) {
        return {};
    }
    // Checked after the executable is known to be a runnable regular file.
    if (!os::runs_on_this_machine(exe)) {
        return make_error(fmt::format("The update holds no program `{}` for this computer's "
                                      "processor ({}); nothing was installed.",
                                      config::kExecutableName, config::arch()));
    }
    if (!is_plain_file(folder / program_files::kBridgeExtensionPath)) {
        return make_error(
            fmt::format("The update holds no `{}`; nothing was installed.",
                        program_files::kBridgeExtensionPath));
    }
    // The same walk prove_own_bundle uses, on the new folder, so a folder that passes here passes
    // there too.
    if (auto wrong = find_unaccounted(folder)) {
        return make_error(
            wrong->no_manifest
                ? fmt::format("The update holds no valid {}; nothing was installed.", kManifestName)
                : fmt::format("The update holds {}, which its {} does not name; nothing was "
                              "installed.",
                              wrong->entry, kManifestName));
    }
    return {};
}

} // namespace vorlu::updates::detail
