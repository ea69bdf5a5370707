// The compiled-in identity of the program and the values derived from it.
#pragma once

#include <string>
#include <string_view>

namespace vorlu::config {

inline constexpr std::string_view kProductName = "Vorlu Biz";
inline constexpr std::string_view kVersion = "1.0.0";
inline constexpr std::string_view kExecutableName = "vorlu-biz";
inline constexpr std::string_view kAuthors = "Vorlu";
inline constexpr std::string_view kDescription = "Vorlu business panel for Windows and macOS";
inline constexpr std::string_view kPackageName = "vorlu-desktop";
inline constexpr std::string_view kUrlScheme = "vorlu-biz";
inline constexpr std::string_view kMainTitle = "Vorlu کسبوکار";

// The operating system the program is built for, as `app_info`, the user agent and the update
// target name it.
#if defined(__APPLE__)
inline constexpr std::string_view kOsName = "macos";
inline constexpr std::string_view kUpdateTarget = "darwin";
#else
inline constexpr std::string_view kOsName = "linux";
inline constexpr std::string_view kUpdateTarget = "linux";
#endif

std::string_view app_identifier();
std::string_view panel_url();
std::string_view panel_dev_url();
std::string_view update_endpoint();
std::string_view update_pubkey();
std::string_view arch();

} // namespace vorlu::config
