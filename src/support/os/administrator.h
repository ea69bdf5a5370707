// Running one of the program's own helpers with the administrator's rights.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/result.h"

namespace vorlu::os {

// Any thread; blocks until the helper has ended, with no time limit (the system may wait for the
// administrator's password). Runs `program` with `args` (each an argument of its own, never read
// by a shell) as the administrator, once the system has granted it. Succeeds when the helper
// ends with status 0. Otherwise the error is "Authentication failed or was cancelled" when the
// rights were refused or the request cancelled; else the helper's standard error, trimmed; else
// "the administrator's install ended with status N" (N "none" when it ended by a signal).
Status run_as_administrator(const std::filesystem::path& program,
                            const std::vector<std::string>& args);

} // namespace vorlu::os
