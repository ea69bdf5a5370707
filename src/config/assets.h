// The program's compiled-in files: the boot page and the tray image.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorlu::config {

// The asset stored under `path` ("/index.html"), decompressed; none for an unknown path or a
// stored value that does not decompress. Any thread.
std::optional<std::string> app_asset(std::string_view path);

// The tray icon: a 44 × 44 PNG image.
std::string_view tray_icon_png();

} // namespace vorlu::config
