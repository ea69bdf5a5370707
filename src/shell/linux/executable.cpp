/*
 * Finds the running program's file by reading the /proc/self/exe link, turning a failed read into
 * an error carrying its message.
 */
#include "support/os/executable.h"

#include <system_error>

namespace vorlu::os {

Result<std::filesystem::path> executable_path() {
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return make_error(error.message());
    }
    return resolved;
}

} // namespace vorlu::os
