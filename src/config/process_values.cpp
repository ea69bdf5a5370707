#include "config/process_values.h"

#include "config/identity.h"

namespace vorlu::config {

const std::string& user_agent() {
    static const std::string value = "VorluDesktop";
    return value;
}

const std::string& installation_id() {
    static const std::string value;
    return value;
}

std::string_view panel_url_value() { return panel_url(); }

} // namespace vorlu::config
