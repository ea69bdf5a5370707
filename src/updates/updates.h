// Signed self-update: check, download, verify, install, restart, and the background loop.
#pragma once

#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace vorlu::updates {

// Commands, run as tasks. `install_update` does not return after an install that restarts.
Result<nlohmann::json> check_update();
Result<bool> install_update();

// The path of the start-hidden marker, when there is a data folder.
std::optional<std::filesystem::path> start_hidden_marker_path();

// The background loop, started as a task by the set-up step; never returns.
void run_update_loop();

} // namespace vorlu::updates
