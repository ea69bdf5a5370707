// Putting a verified update in place: the gzip-compressed tar archive unpacked from memory into a
// new folder on the same file system as the running install folder, then the two folders swapped.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "support/result.h"

namespace vorlu::updates::detail {

// The install folder: the folder that holds the running executable.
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
// Each returns 0 or an errno value.
struct MoveOps {
    std::function<int(const std::filesystem::path&, const std::filesystem::path&)> exchange;
    std::function<int(const std::filesystem::path&, const std::filesystem::path&)> rename;
};
MoveOps system_move_ops();

// Puts `new_bundle` at `bundle`: one atomic exchange, else the running bundle is moved to
// `backup` (an empty folder) and the new one into its place, and moved back when that fails.
Status swap_bundle(const std::filesystem::path& new_bundle, const std::filesystem::path& backup,
                   const std::filesystem::path& bundle, const MoveOps& ops);

// The whole install: temporary folders, unpack, swap, then the old bundle is removed.
Status install_archive(std::string_view archive, const std::filesystem::path& bundle,
                       const std::filesystem::path& temp, const MoveOps& ops);

} // namespace vorlu::updates::detail
