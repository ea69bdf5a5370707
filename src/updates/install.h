// Putting a verified update in place: the gzip-compressed tar archive unpacked from memory into a
// new folder on the same file system as the running install folder, then the two folders swapped.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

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
// point out of it) are refused and the unpack fails.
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

// What the helper trusts: its own folder, its own version and the public key built into it.
struct HelperTrust {
    std::filesystem::path own_bundle;
    std::string pubkey;
    std::string own_version;
};

// The administrator's side of the install. Refuses unless `bundle` is absolute with no link,
// "." or ".." in it, is `own_bundle`, is proven the program's own, and only its owner may write
// the folder that holds it. Reads the archive once, verifies the bytes it read against the
// signature, the trusted public key and the announced version (which must be newer than its
// own), unpacks them into a new private folder beside the bundle and checks that
// (check_new_bundle). The new folder takes the owner and group of the one it replaces, with no
// group or other write permission anywhere in it; the two are exchanged and the previous bundle
// is removed.
Status install_as_helper(const HelperRequest& request, const HelperTrust& trust,
                         const MoveOps& ops);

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
