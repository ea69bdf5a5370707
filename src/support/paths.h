// The per-user folders of the program (Linux: the XDG base directories).
#pragma once

#include <filesystem>

#include "support/result.h"

namespace vorlu::paths {

// The user's home folder: $HOME when set, else the home folder of the account entry;
// "Failed to find home directory" when neither gives one.
Result<std::filesystem::path> home_dir();
// $XDG_DATA_HOME/<identifier> (default ~/.local/share/<identifier>).
Result<std::filesystem::path> app_data_dir();
// $XDG_CONFIG_HOME/<identifier> (default ~/.config/<identifier>): the window-state file.
Result<std::filesystem::path> app_config_dir();
// $XDG_CONFIG_HOME (default ~/.config): the user's configuration folder itself.
Result<std::filesystem::path> config_home();
// <data folder>/logs.
Result<std::filesystem::path> app_log_dir();
// The user's temporary folder ($TMPDIR, else /tmp).
std::filesystem::path temp_dir();

} // namespace vorlu::paths
