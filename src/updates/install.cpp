#include "updates/install.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/files.h"
#include "support/log.h"
#include "support/os/administrator.h"
#include "support/os/exchange.h"
#include "support/os/executable.h"
#include "support/text.h"
#include "support/unique_fd.h"
#include "updates/bundle.h"
#include "updates/folder_tree.h"
#include "updates/install_helper.h"
#include "updates/unpack.h"

namespace vorlu::updates::detail {
namespace fs = std::filesystem;
namespace {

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

// The user's own install: the unpacked folder at `unpacked` and everything in it lose group and
// other write permission; the folder keeps the rest of the running bundle's mode.
Status settle_new_bundle(const fs::path& unpacked, const fs::path& bundle) {
    struct stat running {};
    const bool known = ::stat(bundle.c_str(), &running) == 0;
    return settle_folder(AT_FDCWD, unpacked.string(), known ? &running : nullptr, nullptr);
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
    if (const int err = files::write_all(fd.get(), update.bytes); err != 0) {
        ::unlink(file.c_str());
        return make_error(fmt::format("I/O error: {}", text::os_error_text(err)));
    }
    fd.reset();
    auto ok = ops.elevated(file, update.signature, update.version, bundle);
    ::unlink(file.c_str());
    return ok;
}

} // namespace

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

MoveOps system_move_ops() {
    MoveOps ops;
    ops.exchange = os::exchange_paths;
    ops.rename = [](const fs::path& a, const fs::path& b) {
        return ::rename(a.c_str(), b.c_str()) == 0 ? 0 : errno;
    };
    ops.elevated = [](const fs::path& archive_file, std::string_view signature,
                      std::string_view version, const fs::path& bundle) -> Status {
        auto self = os::executable_path();
        if (!self) {
            return make_error(fmt::format("I/O error: {}", self.error()));
        }
        // The installed program itself in its narrow helper mode, every value an argument of
        // its own: no shell ever reads them.
        return os::run_as_administrator(*self, {std::string(kHelperArgument), archive_file.string(),
                                                std::string(signature), std::string(version),
                                                bundle.string()});
    };
    return ops;
}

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
