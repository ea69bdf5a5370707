// How the XDG autostart entry, the Linux form of start at login, writes the program's path.
#pragma once

#include <string>
#include <string_view>

namespace vorlu::os::xdg {

// `executable` as one argument of a desktop entry's Exec key, escaped for the key's value. Any
// thread.
std::string desktop_exec_argument(std::string_view executable);

} // namespace vorlu::os::xdg
