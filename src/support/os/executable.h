// The running program's own executable, as the operating system names it.
#pragma once

#include <filesystem>

#include "support/result.h"

namespace vorlu::os {

// The running executable's path with symbolic links resolved (Linux: the target of
// /proc/self/exe). After an update has replaced the program's folder it names the new file, not
// the image that runs. The operating system's error text when it cannot be read.
Result<std::filesystem::path> executable_path();

} // namespace vorlu::os
