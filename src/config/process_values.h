// Values shared by the whole process: the user-agent text, the installation id, the panel URL.
#pragma once

#include <string>
#include <string_view>

namespace vorlu::config {

// Built once on first use; any thread.
const std::string& user_agent();
// Built once on first use (reads or writes the "installation-id" file); any thread.
const std::string& installation_id();
// The panel's production origin, without a trailing slash.
std::string_view panel_url_value();

} // namespace vorlu::config
