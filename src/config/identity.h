// The compiled-in identity of the program and the values derived from it.
#pragma once

#include <string_view>

#include "support/semver.h"

namespace vorlu::config {

inline constexpr std::string_view kProductName = "Vorlu Biz";
// The program's version, "1.0.0" in the product; fixed when the program is built (VORLU_VERSION)
// and defined in identity.cpp, so that only that file depends on it.
extern const std::string_view kVersion;
inline constexpr std::string_view kExecutableName = "vorlu-biz";
inline constexpr std::string_view kAuthors = "Vorlu";
inline constexpr std::string_view kDescription = "Vorlu business panel for Windows and macOS";
inline constexpr std::string_view kPackageName = "vorlu-desktop";
inline constexpr std::string_view kUrlScheme = "vorlu-biz";
// The argument that starts the program with its main window hidden, as start at login does.
inline constexpr std::string_view kHiddenArgument = "--hidden";
// The main window's title and the tray's bare tooltip. "کسب\u200cوکار" is written with a zero-width
// non-joiner between its halves, as Persian spells it; the boot page's title carries the same text.
inline constexpr std::string_view kMainTitle = "Vorlu کسب\u200cوکار";

// The operating system the program is built for, as `app_info` and the user agent name it
// ("linux", "macos") and as the update target names it ("linux", "darwin"); fixed for the platform
// built (VORLU_OS_NAME, VORLU_UPDATE_TARGET) and defined in identity.cpp.
extern const std::string_view kOsName;
extern const std::string_view kUpdateTarget;

// The application's package record. Its version is the program's version everywhere (user
// agent, app_info, the update check) and agrees with kVersion.
struct PackageRecord {
    std::string_view name;
    semver::Version version;
    std::string_view authors;
    std::string_view description;
    std::string_view package_name;
};

extern const PackageRecord kPackage;

std::string_view app_identifier();
std::string_view panel_url();
std::string_view panel_dev_url();
std::string_view update_endpoint();
std::string_view update_pubkey();
// A CA bundle that the update client trusts instead of the system's trust store (test builds,
// rehearsals); empty in the product.
std::string_view update_ca_file();
// How long an update transfer may receive nothing before it ends with an error: 120 s in the
// product, shorter in the update test builds.
unsigned update_no_progress_seconds();
std::string_view arch();

} // namespace vorlu::config
