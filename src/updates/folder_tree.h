// Work on a folder tree of the update through open folders, never following a link, so that a
// folder another user can change cannot turn the work towards files elsewhere.
#pragma once

#include <string>
#include <vector>

#include <sys/stat.h>

#include "support/result.h"

namespace vorlu::updates::detail {

// The permission bits that let others than the owner change a file or a folder's entries.
inline constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;

// Any thread. The operating system's text for the errno value `err`, as an error.
Error os_failure(int err);

// Any thread. Removes `name` in `dir` with all it holds. A link is removed itself and never
// followed.
void remove_tree_at(int dir, const std::string& name);

// Any thread. Takes group and other write permission away from everything under the open folder
// `dir` and, when `owner` is given, gives it that owner and group first; each folder is entered by
// descriptor, and a link's own mode, which means nothing, is left alone.
Status settle_tree(int dir, const struct stat* owner);

// Any thread. The folder `name` in `base` (not followed when it is a link) settled as settle_tree
// settles what it holds; then the folder itself takes `owner`'s owner and group when given, and
// `like`'s mode without group and other write permission when given.
Status settle_folder(int base, const std::string& name, const struct stat* like,
                     const struct stat* owner);

} // namespace vorlu::updates::detail
