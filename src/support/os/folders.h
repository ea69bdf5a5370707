// The user's folders and the program's own folders within them, as the operating system places
// them (Linux: the XDG base directories).
#pragma once

#include <filesystem>
#include <string_view>

#include "support/result.h"

namespace vorlu::os {

// Each may be called from any thread; they read the environment, which the program changes only
// before its first thread starts.

// The user's home folder: $HOME when set, else the home folder of the account entry;
// "Failed to find home directory" when neither gives one.
Result<std::filesystem::path> home_dir();
// The user's configuration folder itself: $XDG_CONFIG_HOME (default ~/.config).
Result<std::filesystem::path> config_home();
// The data folder of the program `identifier`: $XDG_DATA_HOME/<identifier> (default
// ~/.local/share/<identifier>).
Result<std::filesystem::path> app_data_dir(std::string_view identifier);
// The configuration folder of the program `identifier`, where the window-state file lies:
// $XDG_CONFIG_HOME/<identifier> (default ~/.config/<identifier>).
Result<std::filesystem::path> app_config_dir(std::string_view identifier);
// The log folder of the program `identifier`: <data folder>/logs.
Result<std::filesystem::path> app_log_dir(std::string_view identifier);
// The user's temporary folder ($TMPDIR, else /tmp).
std::filesystem::path temp_dir();

} // namespace vorlu::os
