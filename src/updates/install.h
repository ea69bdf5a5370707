// Putting a verified update in place: the gzip-compressed tar archive unpacked from memory into a
// new folder on the same file system as the running install folder, then the two folders swapped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "support/process.h"
#include "support/result.h"

namespace vorlu::updates::detail {

// The install folder: the program's own folder that holds the running executable (links
// resolved; see bundle.h).
Result<std::filesystem::path> current_bundle();

// Where the temporary folders go: `temp` when it is on the same file system as `bundle`, else
// the folder that holds `bundle`; an error when neither is.
Result<std::filesystem::path> temp_base_for(const std::filesystem::path& bundle,
                                            const std::filesystem::path& temp);

// Unpacks every entry of the archive into `dest` (an existing, empty folder) with the first path
// component dropped. Entries that would land outside `dest` (absolute paths, "..", links that
// point out of it) and entries other than files, folders and links (devices, pipes) are refused
// and the unpack fails. Set-user-ID and set-group-ID bits are dropped.
Status unpack_archive(std::string_view archive, const std::filesystem::path& dest);

// A downloaded update as the update host described it: the archive bytes, Base64 of its
// minisign signature file and the version the host announced.
struct SignedArchive {
    std::string_view bytes;
    std::string_view signature;
    std::string_view version;
};

// The two renames the swap is made of, replaceable so that a test can make them fail.
// Each returns 0 or an errno value. `elevated` installs the update with administrator rights
// (pkexec and the program's helper mode below) from the archive this process stored at
// `archive_file`; the helper trusts nothing of this process's and checks it all again.
struct MoveOps {
    std::function<int(const std::filesystem::path&, const std::filesystem::path&)> exchange;
    std::function<int(const std::filesystem::path&, const std::filesystem::path&)> rename;
    std::function<Status(const std::filesystem::path& archive_file, std::string_view signature,
                         std::string_view version, const std::filesystem::path& bundle)>
        elevated;
};
MoveOps system_move_ops();

// The first argument that makes the program its own install helper (`main` checks it before
// anything else): `vorlu-biz --install-update-as-administrator ARCHIVE SIGNATURE VERSION BUNDLE`,
// run as root by pkexec. SIGNATURE is Base64 of the minisign signature file.
inline constexpr std::string_view kHelperArgument = "--install-update-as-administrator";

// Whether `main` hands the process to the helper: any argument, in any place, that starts with
// kHelperArgument, so that a form or place the helper does not take ("...=ARCHIVE", after
// another argument) ends in its usage error and never starts the desktop program with an
// administrator's rights.
inline bool is_helper_argument(std::string_view argument) {
    return argument.starts_with(kHelperArgument);
}

// The largest archive the helper reads; the program's own archive is a few MB.
inline constexpr std::uintmax_t kHelperArchiveLimitBytes = std::uintmax_t{256} << 20;

// pkexec's exit statuses for a refused or cancelled authorisation (and a helper it could not run).
inline constexpr int kPkexecNotAuthorized = 126;
inline constexpr int kPkexecFailed = 127;

// What pkexec's run of the helper means: success, a refused or cancelled authorisation, or the
// helper's own error text.
Status pkexec_outcome(const process::Output& ran);

// What the user's process asks of the helper.
struct HelperRequest {
    std::filesystem::path archive_file;
    std::string signature; // Base64 of the minisign signature file
    std::string version;   // the version the update host announced
    std::filesystem::path bundle;
};

// What the helper trusts: its own folder, its own version, the public key built into it and the
// user it acts for (who asked pkexec for it).
struct HelperTrust {
    std::filesystem::path own_bundle;
    std::string pubkey;
    std::string own_version;
    uid_t user = 0;
};

// The user the helper acts for: PKEXEC_UID's value as pkexec sets it, or the real user when it
// is not set; an error when it is set to anything but a user id.
Result<uid_t> helper_user(const char* pkexec_uid);

// The administrator's side of the install. Refuses unless `bundle` is absolute with no link,
// "." or ".." in it, is `own_bundle`, and is proven the program's own; unless every folder above
// it belongs to the administrator (or to the user the helper runs as) and nobody else may rename
// what it holds; and unless the folder that holds it belongs to the user the helper runs as and
// only that user may write it. Reads the archive once (a regular file of `trust.user`'s, opened
// without following a link, no larger than kHelperArchiveLimitBytes), verifies the bytes it read
// against the signature and the trusted public key; the trusted comment must name the version,
// which must agree with the announced one and be newer than its own. Unpacks them into a new
// private folder beside the bundle and checks that (check_new_bundle). The new folder takes the
// owner and group of the one it replaces, with no group or other write permission anywhere in
// it; the two are exchanged and the previous bundle is removed. Every step after the check of
// the folders works from the open folder that holds the bundle and never follows a link.
Status install_as_helper(const HelperRequest& request, const HelperTrust& trust);

// The helper's entry for `main`: the whole argument list, kHelperArgument first after the
// program. Returns the process's exit status; the error goes to standard error, where the
// program that ran pkexec reads it.
int run_install_helper(int argc, char** argv);

// Puts `new_bundle` at `bundle`: one atomic exchange, else the running bundle is moved to
// `backup` (an empty folder) and the new one into its place, and moved back when that fails.
// Without write permission `as_administrator` does the install instead.
Status swap_bundle(const std::filesystem::path& new_bundle, const std::filesystem::path& backup,
                   const std::filesystem::path& bundle, const MoveOps& ops,
                   const std::function<Status()>& as_administrator);

// The whole install of a verified update: the proof that `bundle` is the program's own,
// temporary folders, unpack, the check of the unpacked program, swap, then the old bundle is
// removed. Nothing on disk changes when the proof or the check fails. Without write permission
// what this process unpacked is thrown away and the administrator's helper installs `update`.
Status install_archive(const SignedArchive& update, const std::filesystem::path& bundle,
                       const std::filesystem::path& temp, const MoveOps& ops);

} // namespace vorlu::updates::detail
