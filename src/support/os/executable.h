// The running program's own executable, as the operating system names it.
#pragma once

#include <filesystem>

#include "support/result.h"

namespace vorlu::os {

// The running executable's path with symbolic links resolved (Linux: the target of
// /proc/self/exe), as the system names the running image: after an update has swapped the
// program's folder that is where the old image now lies, so callers that need the installed path
// take it once, at start. The operating system's error text when it cannot be read.
Result<std::filesystem::path> executable_path();

} // namespace vorlu::os
