#include "config/permissions.h"

#include <fmt/format.h>

namespace vorlu::config {

bool command_allowed(std::string_view command, std::string_view window_label,
                     const PageContext& page) {
    return false; // the permission table arrives with the bridge
}

std::string not_allowed_text(std::string_view command) {
    return fmt::format("Command {} not allowed by ACL", command);
}

} // namespace vorlu::config
