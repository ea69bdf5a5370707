// Start at login: the commands `get_autostart` and `set_autostart`, and the rules behind them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.h"

namespace vorlu::app {

// The start-at-login entry: the file whose presence means enabled, in a folder that enabling
// creates, pointing at `executable` with the argument "--hidden".
struct AutostartEntry {
    std::filesystem::path folder;
    std::string file_name;
    std::filesystem::path executable;
};

// The launch-agent property list (the macOS form of the entry) that starts `executable` with
// "--hidden" at login. Any thread.
std::string launch_agent_plist(std::string_view label, std::string_view executable);

// The entry of this user and this program; "Failed to find home directory" without a home.
// Main thread, as the commands.
Result<AutostartEntry> autostart_entry();

// Main thread, as the commands.
bool autostart_enabled(const AutostartEntry& entry);
Status enable_autostart(const AutostartEntry& entry);
Status disable_autostart(const AutostartEntry& entry);

// Commands (main thread).
Result<bool> get_autostart();
Result<bool> set_autostart(bool enabled);

} // namespace vorlu::app
