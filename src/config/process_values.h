// Values shared by the whole process: the user-agent text, the installation id, the panel URL.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorlu::config {

// The browser base text both web views send before the program's own product token.
inline constexpr std::string_view kUserAgentBase =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)";

// The name of the installation id's file in the application data folder.
inline constexpr std::string_view kInstallationIdFile = "installation-id";

// Built once on first use; any thread.
const std::string& user_agent();
// Built once on first use (reads or writes the "installation-id" file); any thread.
const std::string& installation_id();
// The panel's production origin, without a trailing slash.
std::string_view panel_url_value();

namespace detail {

// "{base} VorluDesktop/{version} ({os})".
std::string build_user_agent(std::string_view version, std::string_view os_name);

// Reads the id from `file` (at least 32 bytes once white space is trimmed from both ends), else
// makes a new version-4 UUID and stores it there (creating the folder; failures ignored).
// Without a file, a new UUID every call and nothing stored.
std::string build_installation_id(const std::optional<std::filesystem::path>& file);

} // namespace detail
} // namespace vorlu::config
