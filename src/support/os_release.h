// The os-release file of a Linux system (/etc/os-release), as far as the program reads it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorlu::os_release {

// VERSION_ID of an os-release file's content, quotes removed; none when absent. Any thread.
std::optional<std::string> version_id(std::string_view content);

} // namespace vorlu::os_release
