// The program's compiled-in files: the boot page and the tray images.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorlu::config {

// The asset stored under `path` ("/index.html"), decompressed; none for an unknown path or a
// stored value that does not decompress. Any thread.
std::optional<std::string> app_asset(std::string_view path);

// The tray icon: a 44 × 44 PNG image, a template (its shape only, in black).
std::string_view tray_icon_png();

// The same icon as Linux tray hosts take a template: a symbolic SVG image, which a host draws in
// its own foreground colour; and in full colour, for hosts that draw icons as they are.
std::string_view tray_icon_symbolic_svg();
std::string_view tray_icon_color_png();

} // namespace vorlu::config
