#include "config/identity.h"

#include "vorlu/build_config.h"

namespace vorlu::config {

// The version text is constant-initialised. The package record holds texts, which not every
// standard library can build at compile time; nothing reads it before main() runs.
constinit const std::string_view kVersion = build::kVersion;
constinit const std::string_view kOsName = build::kOsName;
constinit const std::string_view kUpdateTarget = build::kUpdateTarget;
const PackageRecord kPackage{
    kProductName,
    semver::Version{build::kVersionMajor, build::kVersionMinor, build::kVersionPatch, "", ""},
    kAuthors,
    kDescription,
    kPackageName,
};

std::string_view app_identifier() {
    return build::kAppIdentifier;
}
std::string_view panel_url() {
    return build::kPanelUrl;
}
std::string_view panel_dev_url() {
    return build::kPanelDevUrl;
}
std::string_view update_endpoint() {
    return build::kUpdateEndpoint;
}
std::string_view update_pubkey() {
    return build::kUpdatePubkey;
}
std::string_view update_ca_file() {
    return build::kUpdateCaFile;
}
unsigned update_no_progress_seconds() {
    return build::kUpdateNoProgressSeconds;
}
std::string_view arch() {
    return build::kArch;
}

} // namespace vorlu::config
