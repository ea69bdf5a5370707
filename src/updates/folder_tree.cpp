#include "updates/folder_tree.h"

#include <cerrno>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "support/text.h"
#include "support/unique_fd.h"

namespace vorlu::updates::detail {

Error os_failure(int err) {
    return make_error(text::os_error_text(err));
}

namespace {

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

} // namespace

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

namespace {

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

} // namespace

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

Status settle_folder(int base, const std::string& name, const struct stat* like,
                     const struct stat* owner) {
    UniqueFd folder(::openat(base, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) {
        return os_failure(errno);
    }
    if (auto ok = settle_tree(folder.get(), owner); !ok) {
        return ok;
    }
    if (owner != nullptr && ::fchown(folder.get(), owner->st_uid, owner->st_gid) != 0) {
        return os_failure(errno);
    }
    if (like != nullptr && ::fchmod(folder.get(), like->st_mode & 07777 & ~kOthersWrite) != 0) {
        return os_failure(errno);
    }
    return {};
}

} // namespace vorlu::updates::detail
