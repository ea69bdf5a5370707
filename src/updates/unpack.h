// A verified update's gzip-compressed tar archive unpacked from memory into a new folder.
#pragma once

#include <filesystem>
#include <string_view>

#include "support/result.h"

namespace vorlu::updates::detail {

// Any thread. Unpacks every entry of the archive into `dest` (an existing, empty folder) with the
// first path component dropped. Entries that would land outside `dest` (absolute paths, "..",
// links that point out of it) and entries other than files, folders and links (devices, pipes)
// are refused and the unpack fails. Set-user-ID and set-group-ID bits are dropped.
Status unpack_archive(std::string_view archive, const std::filesystem::path& dest);

} // namespace vorlu::updates::detail
