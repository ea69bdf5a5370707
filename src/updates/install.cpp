#include "updates/install.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/fs.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "config/identity.h"
#include "support/log.h"
#include "support/semver.h"
#include "support/text.h"
#include "support/unique_fd.h"
#include "updates/bundle.h"
#include "updates/minisign.h"

namespace vorlu::updates::detail {
namespace fs = std::filesystem;
namespace {

struct ReadDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};

// The components of an archive path, with empty and "." components left out after the first,
// so that "./app/bin" keeps "." as the first component, as the top folder's place.
std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        std::string_view part = path.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!part.empty() && (part != "." || parts.empty())) {
            parts.emplace_back(part);
        }
        if (slash == std::string_view::npos) {
            break;
        }
        start = slash + 1;
    }
    return parts;
}

bool has_dot_dot(const std::vector<std::string>& parts) {
    for (const auto& p : parts) {
        if (p == "..") {
            return true;
        }
    }
    return false;
}

// The entry's path inside the new bundle: the first component dropped. Empty for the top folder
// itself. None when the path is absolute or climbs with "..".
std::optional<std::string> inner_path(std::string_view archive_path) {
    if (archive_path.empty() || archive_path.front() == '/') {
        return std::nullopt;
    }
    auto parts = components(archive_path);
    if (has_dot_dot(parts)) {
        return std::nullopt;
    }
    std::string inner;
    for (size_t i = 1; i < parts.size(); ++i) {
        if (parts[i] == ".") {
            continue;
        }
        if (!inner.empty()) {
            inner += '/';
        }
        inner += parts[i];
    }
    return inner;
}

// Whether a symbolic link at `inner` (a path inside the bundle) with `target` stays inside.
bool link_stays_inside(const std::string& inner, std::string_view target) {
    if (target.empty() || target.front() == '/') {
        return false;
    }
    auto base = components(inner);
    base.pop_back(); // the link's own name
    std::vector<std::string> where;
    for (const auto& p : base) {
        if (p != ".") {
            where.push_back(p);
        }
    }
    for (const auto& p : components(target)) {
        if (p == ".") {
            continue;
        }
        if (p == "..") {
            if (where.empty()) {
                return false;
            }
            where.pop_back();
        } else {
            where.push_back(p);
        }
    }
    return true;
}

Error refused(std::string_view path) {
    return make_error(fmt::format(
        "I/O error: the archive entry `{}` would be unpacked outside the update folder", path));
}

Error not_a_plain_entry(std::string_view path) {
    return make_error(fmt::format(
        "I/O error: the archive entry `{}` is neither a file, a folder nor a link", path));
}

// What a program folder may hold: files, folders and links. A device or a pipe made by the
// administrator's helper would stay there, and a later reader could be made to open it.
bool is_plain_entry(archive_entry* entry) {
    if (archive_entry_hardlink(entry) != nullptr) {
        return true; // a second name of an entry unpacked earlier, which passed this check
    }
    const auto type = archive_entry_filetype(entry);
    return type == AE_IFREG || type == AE_IFDIR || type == AE_IFLNK;
}

Error archive_failure(archive* a) {
    const char* why = archive_error_string(a);
    return make_error(fmt::format("I/O error: {}", why != nullptr ? why : "archive failure"));
}

Status copy_data(archive* in, archive* out) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    while (true) {
        int rc = archive_read_data_block(in, &block, &size, &offset);
        if (rc == ARCHIVE_EOF) {
            return {};
        }
        if (rc < ARCHIVE_WARN) {
            return archive_failure(in);
        }
        if (archive_write_data_block(out, block, size, offset) < ARCHIVE_WARN) {
            return archive_failure(out);
        }
    }
}

Result<fs::path> make_temp_folder(const fs::path& base) {
    std::string pattern = (base / ".vorlu-update-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return make_error("failed to create temporary directory");
    }
    return fs::path(pattern);
}

Result<dev_t> device_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return make_error(text::os_error_text(errno));
    }
    return st.st_dev;
}

} // namespace

Result<fs::path> current_bundle() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) {
        return make_error("Failed to determine updater package extract path.");
    }
    return bundle_of_executable(exe);
}

Result<fs::path> temp_base_for(const fs::path& bundle, const fs::path& temp) {
    auto bundle_dev = device_of(bundle);
    if (!bundle_dev) {
        return Error{bundle_dev.error()};
    }
    if (auto temp_dev = device_of(temp); temp_dev && *temp_dev == *bundle_dev) {
        return temp;
    }
    fs::path parent = bundle.parent_path();
    if (auto parent_dev = device_of(parent); parent_dev && *parent_dev == *bundle_dev) {
        return parent;
    }
    return make_error("temp directory is not on the same mount point as the app");
}

Status unpack_archive(std::string_view bytes, const fs::path& dest) {
    std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
    std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    // Entry paths are checked below and then made absolute under `dest`; libarchive refuses in
    // addition to write through a symbolic link or along a path with "..".
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    archive_write_disk_set_standard_lookup(out.get());
    if (archive_read_open_memory(in.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
        return archive_failure(in.get());
    }
    while (true) {
        archive_entry* entry = nullptr;
        int rc = archive_read_next_header(in.get(), &entry);
        if (rc == ARCHIVE_EOF) {
            break;
        }
        if (rc < ARCHIVE_WARN) {
            return archive_failure(in.get());
        }
        const char* raw_path = archive_entry_pathname(entry);
        const std::string path = raw_path != nullptr ? raw_path : "";
        auto inner = inner_path(path);
        if (!inner) {
            return refused(path);
        }
        if (inner->empty()) {
            continue; // the top folder itself: `dest` takes its place
        }
        if (!is_plain_entry(entry)) {
            return not_a_plain_entry(path);
        }
        // Nothing in the folder runs with its owner's rights, whoever unpacks it: the
        // administrator's helper would otherwise install a set-user-ID root program.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & ~mode_t{S_ISUID | S_ISGID});
        if (const char* hardlink = archive_entry_hardlink(entry); hardlink != nullptr) {
            auto link_inner = inner_path(hardlink);
            if (!link_inner || link_inner->empty()) {
                return refused(path);
            }
            archive_entry_set_hardlink(entry, (dest / *link_inner).c_str());
        }
        if (archive_entry_filetype(entry) == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (target == nullptr || !link_stays_inside(*inner, target)) {
                return refused(path);
            }
        }
        archive_entry_set_pathname(entry, (dest / *inner).c_str());
        if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) {
            return archive_failure(out.get());
        }
        if (archive_entry_size(entry) > 0) {
            if (auto ok = copy_data(in.get(), out.get()); !ok) {
                return ok;
            }
        }
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) {
            return archive_failure(out.get());
        }
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK) {
        return archive_failure(out.get());
    }
    return {};
}

MoveOps system_move_ops() {
    MoveOps ops;
    // Called through syscall(): glibc only wraps renameat2 from 2.28 on, and the flag constant
    // comes from the kernel headers either way.
    ops.exchange = [](const fs::path& a, const fs::path& b) {
        return ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(),
                         RENAME_EXCHANGE) == 0
                   ? 0
                   : errno;
    };
    ops.rename = [](const fs::path& a, const fs::path& b) {
        return ::rename(a.c_str(), b.c_str()) == 0 ? 0 : errno;
    };
    ops.elevated = [](const fs::path& archive_file, std::string_view signature,
                      std::string_view version, const fs::path& bundle) -> Status {
        std::error_code ec;
        const fs::path self = fs::read_symlink("/proc/self/exe", ec);
        if (ec) {
            return make_error(fmt::format("I/O error: {}", ec.message()));
        }
        // The installed program itself in its narrow helper mode, every value an argument of
        // its own: no shell ever reads them.
        auto ran = process::run("/usr/bin/pkexec",
                                {self.string(), std::string(kHelperArgument), archive_file.string(),
                                 std::string(signature), std::string(version), bundle.string()});
        if (!ran) {
            return Error{ran.error()};
        }
        return pkexec_outcome(*ran);
    };
    return ops;
}

Status pkexec_outcome(const process::Output& ran) {
    if (ran.success()) {
        return {};
    }
    if (ran.exit_code == kPkexecNotAuthorized || ran.exit_code == kPkexecFailed) {
        return make_error("Authentication failed or was cancelled");
    }
    std::string why(text::trim_white_space(ran.err));
    if (why.empty()) {
        why = fmt::format("the administrator's install ended with status {}",
                          ran.exit_code ? std::to_string(*ran.exit_code) : "none");
    }
    return make_error(why);
}

namespace {

constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;

Error os_failure(int err) {
    return make_error(text::os_error_text(err));
}

// The names in the open folder `dir`, "." and ".." left out.
Result<std::vector<std::string>> names_in_folder(int dir) {
    int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        return os_failure(errno);
    }
    DIR* listing = ::fdopendir(copy);
    if (listing == nullptr) {
        const int err = errno;
        ::close(copy);
        return os_failure(err);
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(listing)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    ::closedir(listing);
    return names;
}

// Removes `name` in `dir` with all it holds. A link is removed itself and never followed, so a
// folder another user can change cannot turn the removal towards files elsewhere.
void remove_tree_at(int dir, const std::string& name) {
    UniqueFd folder(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() >= 0) {
        if (auto names = names_in_folder(folder.get())) {
            for (const auto& entry : *names) {
                if (::unlinkat(folder.get(), entry.c_str(), 0) != 0 && errno == EISDIR) {
                    remove_tree_at(folder.get(), entry);
                }
            }
        }
        folder.reset();
        ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
    } else {
        ::unlinkat(dir, name.c_str(), 0);
    }
}

// A private folder of this process's in `dir`, named like the temporary folders of an
// unprivileged install.
Result<std::string> make_temp_folder_at(int dir) {
    constexpr int kTries = 16;
    for (int i = 0; i < kTries; ++i) {
        unsigned char random[6];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            continue;
        }
        std::string name = ".vorlu-update-";
        for (unsigned char byte : random) {
            name += fmt::format("{:02x}", byte);
        }
        if (::mkdirat(dir, name.c_str(), 0700) == 0) {
            return name;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    return make_error("failed to create temporary directory");
}

// Takes group and other write permission away from the entry `name` in `dir` and, when `owner`
// is given, gives it that owner and group first; a link is never followed (its own mode means
// nothing).
Status settle_entry(int dir, const std::string& name, const struct stat* owner) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return os_failure(errno);
    }
    if (owner != nullptr && (st.st_uid != owner->st_uid || st.st_gid != owner->st_gid) &&
        ::fchownat(dir, name.c_str(), owner->st_uid, owner->st_gid, AT_SYMLINK_NOFOLLOW) != 0) {
        return os_failure(errno);
    }
    // Taken again after the change of owner, which clears set-id bits on its own.
    if (!S_ISLNK(st.st_mode) && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        (st.st_mode & kOthersWrite) != 0 &&
        ::fchmodat(dir, name.c_str(), st.st_mode & 07777 & ~kOthersWrite, AT_SYMLINK_NOFOLLOW) !=
            0) {
        return os_failure(errno);
    }
    return {};
}

// settle_entry for everything under the open folder `dir`, each folder entered by descriptor
// without following a link.
Status settle_tree(int dir, const struct stat* owner) {
    auto names = names_in_folder(dir);
    if (!names) {
        return Error{names.error()};
    }
    for (const auto& name : *names) {
        if (auto ok = settle_entry(dir, name, owner); !ok) {
            return ok;
        }
        UniqueFd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub.get() < 0 && errno != ENOTDIR && errno != ELOOP) {
            return os_failure(errno);
        }
        if (sub.get() >= 0) {
            if (auto ok = settle_tree(sub.get(), owner); !ok) {
                return ok;
            }
        }
    }
    return {};
}

// Gives the folder `name` in `base` and everything under it the owner and group of `like`,
// with no group or other write permission; the folder itself takes the mode of `like` as far as
// that is safe.
Status settle_owner_and_modes(int base, const std::string& name, const struct stat& like) {
    UniqueFd folder(::openat(base, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) {
        return os_failure(errno);
    }
    if (auto ok = settle_tree(folder.get(), &like); !ok) {
        return ok;
    }
    if (::fchown(folder.get(), like.st_uid, like.st_gid) != 0 ||
        ::fchmod(folder.get(), like.st_mode & 07777 & ~kOthersWrite) != 0) {
        return os_failure(errno);
    }
    return {};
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
    if (auto ok = settle_owner_and_modes(base_fd, unpacked, like); !ok) {
        return ok;
    }
    if (::syscall(SYS_renameat2, base_fd, unpacked.c_str(), base_fd, name.c_str(),
                  RENAME_EXCHANGE) != 0) {
        return os_failure(errno);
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

namespace {

// The user's own install: the unpacked folder at `unpacked` and everything in it lose group and
// other write permission; the folder keeps the rest of the running bundle's mode.
Status settle_new_bundle(const fs::path& unpacked, const fs::path& bundle) {
    UniqueFd folder(::open(unpacked.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) {
        return os_failure(errno);
    }
    if (auto ok = settle_tree(folder.get(), nullptr); !ok) {
        return ok;
    }
    struct stat st {};
    if (::stat(bundle.c_str(), &st) == 0 &&
        ::fchmod(folder.get(), st.st_mode & 07777 & ~kOthersWrite) != 0) {
        return os_failure(errno);
    }
    return {};
}

// The administrator's install in place of this process's swap, logged as a failed swap is.
Status install_with_administrator(const std::function<Status()>& as_administrator) {
    auto ok = as_administrator();
    if (!ok) {
        log::error(log::kTargetUpdates,
                   fmt::format("failed to install the update: {}", ok.error()));
    }
    return ok;
}

// Hands the update to the administrator's helper: the archive as a private file of this user's
// in `temp`, removed once the helper has read it.
Status install_through_helper(const SignedArchive& update, const fs::path& bundle,
                              const fs::path& temp, const MoveOps& ops) {
    std::string file = (temp / ".vorlu-update-XXXXXX.tar.gz").string();
    constexpr int kSuffixLength = 7; // ".tar.gz"
    UniqueFd fd(::mkstemps(file.data(), kSuffixLength));
    if (fd.get() < 0) {
        return make_error("failed to create temporary file");
    }
    size_t written = 0;
    while (written < update.bytes.size()) {
        const ssize_t n =
            ::write(fd.get(), update.bytes.data() + written, update.bytes.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const std::string why = text::os_error_text(errno);
            ::unlink(file.c_str());
            return make_error(fmt::format("I/O error: {}", why));
        }
        written += static_cast<size_t>(n);
    }
    fd.reset();
    auto ok = ops.elevated(file, update.signature, update.version, bundle);
    ::unlink(file.c_str());
    return ok;
}

} // namespace

Status swap_bundle(const fs::path& new_bundle, const fs::path& backup, const fs::path& bundle,
                   const MoveOps& ops, const std::function<Status()>& as_administrator) {
    int err = ops.exchange(new_bundle, bundle);
    if (err == 0) {
        return {};
    }
    if (err != EPERM && err != EACCES) {
        err = ops.rename(bundle, backup);
        if (err == 0) {
            err = ops.rename(new_bundle, bundle);
            if (err == 0) {
                return {};
            }
            const std::string why = text::os_error_text(err);
            log::error(log::kTargetUpdates,
                       fmt::format("failed to move the new app into place: {}", why));
            if (ops.rename(backup, bundle) != 0) {
                return make_error(fmt::format("failed to install the update and to restore the "
                                              "previous app, which was left at {}",
                                              backup.string()));
            }
            return make_error(why);
        }
    }
    if (err == EPERM || err == EACCES) {
        // A folder the user may not write (a system-wide install): the install with an
        // administrator's rights, after the administrator's password.
        return install_with_administrator(as_administrator);
    }
    const std::string why = text::os_error_text(err);
    log::error(log::kTargetUpdates, fmt::format("failed to install the update: {}", why));
    return make_error(why);
}

Status install_archive(const SignedArchive& update, const fs::path& bundle, const fs::path& temp,
                       const MoveOps& ops) {
    // A folder that is not the program's own (the old bin/ layout, a build folder) holds other
    // programs' files: the swap would take them all away.
    if (auto own = prove_own_bundle(bundle); !own) {
        log::error(log::kTargetUpdates,
                   fmt::format("failed to install the update: {}", own.error()));
        return own;
    }
    auto base = temp_base_for(bundle, temp);
    if (!base) {
        return Error{base.error()};
    }
    std::error_code ec;
    // libarchive refuses to write through a symbolic link anywhere along the path, so the
    // temporary folders are named without any.
    fs::path real_base = fs::canonical(*base, ec);
    if (ec) {
        return make_error(fmt::format("I/O error: {}", ec.message()));
    }
    // The administrator's helper is given the signed archive alone and unpacks it itself: a tree
    // this user prepared (and could still change) never goes in place with an administrator's
    // rights.
    auto as_administrator = [&] { return install_through_helper(update, bundle, temp, ops); };
    if (::access(real_base.c_str(), W_OK | X_OK) != 0 && errno == EACCES) {
        // The temporary folders would lie beside a bundle this user may not change either.
        return install_with_administrator(as_administrator);
    }
    auto unpacked = make_temp_folder(real_base);
    if (!unpacked) {
        return Error{unpacked.error()};
    }
    auto backup = make_temp_folder(real_base);
    if (!backup) {
        fs::remove_all(*unpacked, ec);
        return Error{backup.error()};
    }
    auto unpacked_ok = unpack_archive(update.bytes, *unpacked);
    if (unpacked_ok) {
        // A signed archive can still lack the program; swapping it in would leave nothing to
        // restart into.
        unpacked_ok = check_new_bundle(*unpacked);
        if (!unpacked_ok) {
            log::error(log::kTargetUpdates,
                       fmt::format("failed to install the update: {}", unpacked_ok.error()));
        }
    }
    if (!unpacked_ok) {
        fs::remove_all(*unpacked, ec);
        fs::remove_all(*backup, ec);
        return unpacked_ok;
    }
    // Nothing in place may be writable by group or others, whatever modes the archive carried:
    // a module put into web-extensions/ would run in the web process. The new bundle folder takes
    // the running one's other permissions (mkdtemp made it private).
    if (auto settled = settle_new_bundle(*unpacked, bundle); !settled) {
        fs::remove_all(*unpacked, ec);
        fs::remove_all(*backup, ec);
        return settled;
    }
    auto swapped = swap_bundle(*unpacked, *backup, bundle, ops, [&]() -> Status {
        // What this process unpacked is thrown away before the helper starts.
        fs::remove_all(*unpacked, ec);
        fs::remove_all(*backup, ec);
        return as_administrator();
    });
    // After a swap the unpacked folder's path holds the previous bundle (exchange) or is gone
    // (moves); after a failure it still holds the new one, or is gone when the administrator's
    // helper was asked. Either way it can go. The backup folder goes too unless the previous
    // bundle was left there.
    fs::remove_all(*unpacked, ec);
    if (swapped || fs::is_empty(*backup, ec)) {
        fs::remove_all(*backup, ec);
    }
    if (!swapped) {
        return swapped;
    }
    // Tell the desktop that the bundle changed; the result does not matter.
    ::utimensat(AT_FDCWD, bundle.c_str(), nullptr, 0);
    return {};
}

} // namespace vorlu::updates::detail
