// Names that the program and the bridge's web-process part (bridge_extension.cpp) share.
#pragma once

#include "support/program_files.h"

namespace vorlu::shell::gtk {

// The user message with which a page asks the program for its bridge socket.
inline constexpr const char* kChannelMessage = "vorlu-bridge-channel";
// The script world of the relay in each frame.
inline constexpr const char* kRelayWorld = "vorlu-relay";
// The web-process part's file, in the web-extensions folder beside the executable.
inline constexpr const char* kBridgeExtensionFile = program_files::kBridgeExtensionFile.data();

} // namespace vorlu::shell::gtk
