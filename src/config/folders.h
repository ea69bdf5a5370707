// The program's own folders, named after its identifier.
#pragma once

#include <filesystem>

#include "support/result.h"

namespace vorlu::config {

// Any thread, as the folder rules of support/os/folders.h.

// The data folder: settings, the installation id, the own single-instance socket.
Result<std::filesystem::path> app_data_dir();
// The configuration folder: the window-state file.
Result<std::filesystem::path> app_config_dir();
// The log folder.
Result<std::filesystem::path> app_log_dir();

} // namespace vorlu::config
