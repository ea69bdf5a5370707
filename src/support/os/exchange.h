// Two entries of the file system swapped in one step, as the update's swap needs it.
#pragma once

#include <filesystem>
#include <string>

namespace vorlu::os {

// Any thread. Exchanges the entries at `a` and `b` atomically: afterwards each name holds what
// the other held, and neither name is ever missing meanwhile. 0, or the errno value of the
// failure (EPERM or EACCES when the user may not change a folder that holds them).
int exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);

// Any thread. exchange_paths for the entry `a` of the open folder `a_dir` and the entry `b` of
// the open folder `b_dir`, so that no path above them is looked up again.
int exchange_entries_at(int a_dir, const std::string& a, int b_dir, const std::string& b);

} // namespace vorlu::os
