// Files of the program's own folder that more than one part of the program names.
#pragma once

#include <string_view>

namespace vorlu::program_files {

// The bridge's web-process part, relative to the folder that holds the executable.
inline constexpr std::string_view kBridgeExtensionPath = "web-extensions/libvorlu-biz-bridge.so";
// Its folder, the start of kBridgeExtensionPath.
inline constexpr std::string_view kBridgeExtensionFolder =
    kBridgeExtensionPath.substr(0, kBridgeExtensionPath.rfind('/'));
// Its file name, the end of kBridgeExtensionPath (so that data() is a C string too).
inline constexpr std::string_view kBridgeExtensionFile =
    kBridgeExtensionPath.substr(kBridgeExtensionPath.rfind('/') + 1);

} // namespace vorlu::program_files
