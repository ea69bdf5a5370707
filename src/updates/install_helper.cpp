#include "updates/install_helper.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <iostream>
#include <string>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/identity.h"
#include "support/os/exchange.h"
#include "support/random.h"
#include "support/semver.h"
#include "support/text.h"
#include "support/unique_fd.h"
#include "updates/bundle.h"
#include "updates/folder_tree.h"
#include "updates/minisign.h"
#include "updates/unpack.h"

namespace vorlu::updates::detail {
namespace fs = std::filesystem;
namespace {

// A private folder of this process's in `dir`, named like the temporary folders of an
// unprivileged install.
Result<std::string> make_temp_folder_at(int dir) {
    constexpr int kTries = 16;
    for (int i = 0; i < kTries; ++i) {
        const std::string name = ".vorlu-update-" + random::hex(6);
        if (::mkdirat(dir, name.c_str(), 0700) == 0) {
            return name;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    return make_error("failed to create temporary directory");
}

// An absolute path with no link anywhere along it and no "." or "..".
bool is_plain_absolute(const fs::path& path) {
    std::error_code ec;
    return path.is_absolute() && fs::canonical(path, ec) == path && !ec;
}

// Whether the folder `st` is safe above the program's folder: nobody but the administrator (or
// the user this install runs as) owns it, and nobody else may rename what it holds, either
// because nobody else may write it or because it is sticky (as /tmp is).
Status check_folder_above(const fs::path& path, const struct stat& st) {
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
        return make_error(fmt::format("Cannot update: {} belongs to another user than the "
                                      "administrator, who could move the program's folder during "
                                      "the install",
                                      path.string()));
    }
    if ((st.st_mode & kOthersWrite) != 0 && (st.st_mode & S_ISVTX) == 0) {
        return make_error(fmt::format("Cannot update: other users may write to {}, which lies on "
                                      "the way to the program's folder",
                                      path.string()));
    }
    return {};
}

// The folder beside the bundle, where the helper unpacks: its owner must be the user the install
// runs as, and nobody else may write there, or another user could put a tree of their own in
// place of the one that is checked.
Status check_helper_base(const fs::path& base, const struct stat& st) {
    if (st.st_uid != ::geteuid()) {
        return make_error(fmt::format("Cannot update: the install runs as another user than the "
                                      "owner of {}, which holds the program's folder",
                                      base.string()));
    }
    if ((st.st_mode & kOthersWrite) != 0) {
        return make_error(fmt::format("Cannot update: other users may write to {}, which holds the "
                                      "program's folder",
                                      base.string()));
    }
    return {};
}

// Opens `base` (absolute, plain) from the root down, one folder at a time and never through a
// link, and refuses unless every folder on the way and `base` itself keeps other users out: with
// the right to rename a folder above the program's, another user could swap in a tree of their
// own between two steps of the install and turn the administrator's changes of owner and mode
// towards any file.
Result<UniqueFd> open_helper_base(const fs::path& base) {
    fs::path reached = "/";
    UniqueFd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    const fs::path parts = base.relative_path();
    for (auto part = parts.begin();; ++part) {
        struct stat st {};
        if (::fstat(dir.get(), &st) != 0) {
            return make_error(
                fmt::format("I/O error: {}: {}", reached.string(), text::os_error_text(errno)));
        }
        if (part == parts.end()) {
            if (auto ok = check_helper_base(reached, st); !ok) {
                return Error{ok.error()};
            }
            return dir;
        }
        if (auto ok = check_folder_above(reached, st); !ok) {
            return Error{ok.error()};
        }
        reached /= *part;
        UniqueFd next(
            ::openat(dir.get(), part->c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) {
            return make_error(
                fmt::format("I/O error: {}: {}", reached.string(), text::os_error_text(errno)));
        }
        dir = std::move(next);
    }
}

Error not_users_archive(const fs::path& path) {
    return make_error(fmt::format(
        "I/O error: the update archive {} is not a file of the user who asked for the update",
        path.string()));
}

// The whole content of the archive at `path`, read once, when it is a regular file of `user`'s
// and no larger than an update can be. Whatever else the path names, the answer is the same:
// the administrator's rights never read, open or measure anything the user could not.
Result<std::string> read_users_archive(const fs::path& path, uid_t user) {
    // Without read access, so that naming a device cannot make it act on being opened.
    UniqueFd at(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (at.get() < 0 && errno != ENOENT && errno != ENOTDIR && errno != ELOOP) {
        return make_error(fmt::format("I/O error: {}", text::os_error_text(errno)));
    }
    if (at.get() < 0 || ::fstat(at.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != user) {
        return not_users_archive(path);
    }
    const auto too_large = [&] {
        return make_error(fmt::format("I/O error: the update archive {} is larger than {} MiB",
                                      path.string(), kHelperArchiveLimitBytes >> 20));
    };
    if (static_cast<std::uintmax_t>(st.st_size) > kHelperArchiveLimitBytes) {
        return too_large();
    }
    // The file just checked, opened for reading through its descriptor.
    UniqueFd fd(::open(fmt::format("/proc/self/fd/{}", at.get()).c_str(),
                       O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        return make_error(fmt::format("I/O error: {}", text::os_error_text(errno)));
    }
    std::string bytes;
    bytes.reserve(static_cast<size_t>(st.st_size));
    char block[1 << 16];
    while (true) {
        const ssize_t got = ::read(fd.get(), block, sizeof block);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return make_error(fmt::format("I/O error: {}", text::os_error_text(errno)));
        }
        if (got == 0) {
            return bytes;
        }
        // The file may grow while it is read.
        if (bytes.size() + static_cast<size_t>(got) > kHelperArchiveLimitBytes) {
            return too_large();
        }
        bytes.append(block, static_cast<size_t>(got));
    }
}

// The signature, the signed version and the step forward: the same checks as the install of
// the program that downloaded it, made again on the bytes the helper itself read. The version
// that counts is the one signed with the archive; the one announced is only the user's word.
Status verify_as_helper(const HelperRequest& request, const HelperTrust& trust,
                        std::string_view bytes) {
    if (auto ok = verify_update(trust.pubkey, request.signature, bytes, request.version); !ok) {
        return ok;
    }
    auto sig = decode_signature(request.signature);
    if (!sig) {
        return Error{sig.error()};
    }
    const auto signed_for = signed_version(*sig);
    if (!signed_for) {
        return make_error("The update's signature names no version; nothing was installed.");
    }
    auto signed_semver = semver::parse(without_leading_v(*signed_for));
    if (!signed_semver) {
        return Error{signed_semver.error()};
    }
    auto own = semver::parse(trust.own_version);
    if (!own) {
        return Error{own.error()};
    }
    if (!(*signed_semver > *own)) {
        return make_error(fmt::format("The update {} is not newer than the installed {}; nothing "
                                      "was installed.",
                                      *signed_for, trust.own_version));
    }
    return {};
}

// Unpacks, checks and puts in place; `unpacked` is the helper's own empty folder in `base`
// (open as `base_fd`), beside the program's folder `name`.
Status unpack_and_exchange(std::string_view bytes, int base_fd, const fs::path& base,
                           const std::string& unpacked, const std::string& name) {
    if (auto ok = unpack_archive(bytes, base / unpacked); !ok) {
        return ok;
    }
    if (auto ok = check_new_bundle(base / unpacked); !ok) {
        return ok;
    }
    // A folder of the administrator's stays the administrator's, and nobody else may change what
    // the administrator's program will load.
    struct stat like {};
    if (::fstatat(base_fd, name.c_str(), &like, AT_SYMLINK_NOFOLLOW) != 0) {
        return os_failure(errno);
    }
    if (!S_ISDIR(like.st_mode)) {
        return os_failure(ENOTDIR);
    }
    // The new folder and everything in it get the owner and group of the one it replaces, no group
    // or other write permission, and the folder itself that one's mode as far as that is safe.
    if (auto ok = settle_folder(base_fd, unpacked, &like, &like); !ok) {
        return ok;
    }
    if (const int err = os::exchange_entries_at(base_fd, unpacked, base_fd, name); err != 0) {
        return os_failure(err);
    }
    return {};
}

} // namespace

Result<uid_t> helper_user(const char* pkexec_uid) {
    if (pkexec_uid == nullptr) {
        return ::getuid();
    }
    const std::string_view text = pkexec_uid;
    unsigned long value = 0;
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || err != std::errc{} || end != text.data() + text.size() ||
        value >= static_cast<unsigned long>(static_cast<uid_t>(-1))) {
        return make_error(fmt::format("PKEXEC_UID {} is not a user id", text));
    }
    return static_cast<uid_t>(value);
}

Status install_as_helper(const HelperRequest& request, const HelperTrust& trust) {
    const fs::path& bundle = request.bundle;
    if (!is_plain_absolute(bundle) || bundle != trust.own_bundle || !bundle.has_filename()) {
        return make_error(
            fmt::format("Cannot update: {} is not the folder of this program", bundle.string()));
    }
    const fs::path base = bundle.parent_path();
    auto base_fd = open_helper_base(base);
    if (!base_fd) {
        return Error{base_fd.error()};
    }
    if (auto ok = prove_own_bundle(bundle); !ok) {
        return ok;
    }
    // Read once: what is verified is what is unpacked, whatever happens to the file meanwhile.
    auto bytes = read_users_archive(request.archive_file, trust.user);
    if (!bytes) {
        return Error{bytes.error()};
    }
    if (auto ok = verify_as_helper(request, trust, *bytes); !ok) {
        return ok;
    }
    auto unpacked = make_temp_folder_at(base_fd->get());
    if (!unpacked) {
        return Error{unpacked.error()};
    }
    auto ok =
        unpack_and_exchange(*bytes, base_fd->get(), base, *unpacked, bundle.filename().string());
    // After the exchange the folder's name holds the previous bundle, which was proven the
    // program's own above and is proven so again before it goes; after a failure it holds what
    // the helper itself unpacked.
    if (!ok || prove_own_bundle(base / *unpacked)) {
        remove_tree_at(base_fd->get(), *unpacked);
    }
    return ok;
}

int run_install_helper(int argc, char** argv) {
    if (argc != 6 || argv[1] != kHelperArgument) {
        std::cerr << "usage: vorlu-biz " << kHelperArgument
                  << " ARCHIVE SIGNATURE VERSION PROGRAM_FOLDER\n";
        return 2;
    }
    auto own = current_bundle();
    if (!own) {
        std::cerr << own.error() << '\n';
        return 1;
    }
    // pkexec names the user who asked; run directly, the helper acts for its own real user.
    auto user = helper_user(std::getenv("PKEXEC_UID"));
    if (!user) {
        std::cerr << user.error() << '\n';
        return 1;
    }
    const HelperRequest request{argv[2], argv[3], argv[4], argv[5]};
    const HelperTrust trust{*own, std::string(config::update_pubkey()),
                            std::string(config::kVersion), *user};
    auto ok = install_as_helper(request, trust);
    if (!ok) {
        std::cerr << ok.error() << '\n';
        return 1;
    }
    return 0;
}

} // namespace vorlu::updates::detail
