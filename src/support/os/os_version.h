// The version of the operating system the program runs on.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorlu::os {

// The system's version as the system states it (Linux: VERSION_ID of the first os-release file
// that can be read, /etc/os-release, else /usr/lib/os-release); none when it states none. Read
// anew on every call. Any thread.
std::optional<std::string> query_os_version();

// Points the version query at other os-release files (tests); an empty list restores the
// system's. Main thread, as `app_info`.
void set_os_release_files(std::vector<std::filesystem::path> files);

} // namespace vorlu::os
