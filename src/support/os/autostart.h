// Start at login: where the system looks for the entry that starts a program when the user logs
// in, and the entry's form.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.h"

namespace vorlu::os {

// Where the start-at-login entry of one program lies: the file whose presence means enabled, in a
// folder that enabling creates when missing.
struct AutostartPlace {
    std::filesystem::path folder;
    std::string file_name;
};

// The place of the entry of the program named `name` for this user (Linux:
// $XDG_CONFIG_HOME/autostart/<name>.desktop); "Failed to find home directory" without a home.
// Any thread.
Result<AutostartPlace> autostart_place(std::string_view name);

// Makes the missing `folder` of an entry (Linux: with its parents); the operating system's error
// text when it cannot. Any thread.
Status make_autostart_folder(const std::filesystem::path& folder);

// The entry's content: it starts `executable` with the argument "--hidden" at login, under the
// program's `name` (Linux: an XDG autostart desktop entry). Any thread.
std::string autostart_file(std::string_view name, std::string_view executable);

} // namespace vorlu::os
