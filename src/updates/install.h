// Putting a verified update in place as the user: the archive unpacked into a new folder on the
// same file system as the running install folder, then the two folders swapped; the
// administrator's helper (install_helper.h) when the user may not change the install folder.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "support/result.h"

namespace vorlu::updates::detail {

// Where the temporary folders go: `temp` when it is on the same file system as `bundle`, else
// the folder that holds `bundle`; an error when neither is.
Result<std::filesystem::path> temp_base_for(const std::filesystem::path& bundle,
                                            const std::filesystem::path& temp);

// A downloaded update as the update host described it: the archive bytes, Base64 of its
// minisign signature file and the version the host announced.
struct SignedArchive {
    std::string_view bytes;
    std::string_view signature;
    std::string_view version;
};

// The two renames the swap is made of, replaceable so that a test can make them fail.
// Each returns 0 or an errno value. `elevated` installs the update with administrator rights
// (the program's helper mode, install_helper.h) from the archive this process stored at
// `archive_file`; the helper trusts nothing of this process's and checks it all again.
struct MoveOps {
    std::function<int(const std::filesystem::path&, const std::filesystem::path&)> exchange;
    std::function<int(const std::filesystem::path&, const std::filesystem::path&)> rename;
    std::function<Status(const std::filesystem::path& archive_file, std::string_view signature,
                         std::string_view version, const std::filesystem::path& bundle)>
        elevated;
};
// Any thread. The system's exchange and rename, and its run of the helper as the administrator.
MoveOps system_move_ops();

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
