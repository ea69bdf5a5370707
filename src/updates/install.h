// Putting a verified update in place: the gzip-compressed tar archive unpacked from memory into a
// new folder on the same file system as the running install folder, then the two folders swapped.
#pragma once

#include <filesystem>
#include <functional>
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

// The two renames the swap is made of, replaceable so that a test can make them fail.
// Each returns 0 or an errno value. `elevated` runs the exchange with administrator rights
// (pkexec and the program's swap helper below) and removes the previous bundle it leaves at
// `new_bundle`.
struct MoveOps {
    std::function<int(const std::filesystem::path&, const std::filesystem::path&)> exchange;
    std::function<int(const std::filesystem::path&, const std::filesystem::path&)> rename;
    std::function<Status(const std::filesystem::path& new_bundle,
                         const std::filesystem::path& bundle)>
        elevated;
};
MoveOps system_move_ops();

// The first argument that makes the program its own swap helper (`main` checks it before
// anything else): `vorlu-biz --swap-update-folders NEW BUNDLE`, run as root by pkexec.
inline constexpr std::string_view kSwapHelperArgument = "--swap-update-folders";

// pkexec's exit statuses for a refused or cancelled authorisation (and a helper it could not run).
inline constexpr int kPkexecNotAuthorized = 126;
inline constexpr int kPkexecFailed = 127;

// What pkexec's run of the swap helper means: success, a refused or cancelled authorisation,
// or the helper's own error text.
Status pkexec_outcome(const process::Output& ran);

// The administrator's side of the swap. `own_bundle` is the folder of the helper's own
// executable: the only folder it ever replaces. Refuses unless both paths are absolute with no
// link, "." or ".." in them, `bundle` is `own_bundle` and proven the program's own, and
// `new_bundle` passes check_new_bundle. The new folder then takes the owner, group and mode of
// the one it replaces, the two are exchanged, and the previous bundle (now at `new_bundle`) is
// removed.
Status swap_as_helper(const std::filesystem::path& new_bundle, const std::filesystem::path& bundle,
                      const std::filesystem::path& own_bundle, const MoveOps& ops);

// The helper's entry for `main`: the arguments after kSwapHelperArgument. Returns the process's
// exit status; the error goes to standard error, where the program that ran pkexec reads it.
int run_swap_helper(int argc, char** argv);

// Puts `new_bundle` at `bundle`: one atomic exchange, else the running bundle is moved to
// `backup` (an empty folder) and the new one into its place, and moved back when that fails.
// Without write permission the exchange goes through `ops.elevated`.
Status swap_bundle(const std::filesystem::path& new_bundle, const std::filesystem::path& backup,
                   const std::filesystem::path& bundle, const MoveOps& ops);

// The whole install: the proof that `bundle` is the program's own, temporary folders, unpack,
// the check of the unpacked program, swap, then the old bundle is removed. Nothing on disk
// changes when the proof or the check fails.
Status install_archive(std::string_view archive, const std::filesystem::path& bundle,
                       const std::filesystem::path& temp, const MoveOps& ops);

} // namespace vorlu::updates::detail
