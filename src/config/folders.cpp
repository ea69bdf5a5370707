/*
 * Resolves the program's data, configuration and log folders by passing the compiled-in app
 * identifier to the matching operating-system folder lookup, and returns that lookup's result
 * unchanged.
 */
#include "config/folders.h"

#include "config/identity.h"
#include "support/os/folders.h"

namespace vorlu::config {

Result<std::filesystem::path> app_data_dir() {
    return os::app_data_dir(app_identifier());
}

Result<std::filesystem::path> app_config_dir() {
    return os::app_config_dir(app_identifier());
}

Result<std::filesystem::path> app_log_dir() {
    return os::app_log_dir(app_identifier());
}

} // namespace vorlu::config
