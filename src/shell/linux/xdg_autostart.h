// The XDG autostart entry, the Linux form of start at login.
#pragma once

#include <string>
#include <string_view>

namespace vorlu::os::xdg {

// The XDG autostart desktop entry that starts `executable` with "--hidden" at login. Any thread.
std::string autostart_desktop_entry(std::string_view name, std::string_view executable);
// `executable` as one argument of a desktop entry's Exec key, escaped for the key's value. Any
// thread.
std::string desktop_exec_argument(std::string_view executable);

} // namespace vorlu::os::xdg
