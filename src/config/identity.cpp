#include "config/identity.h"

#include "vorlu/build_config.h"

namespace vorlu::config {

// Both are constant-initialised: they are ready before any code of the program runs.
constinit const std::string_view kVersion = build::kVersion;
constinit const PackageRecord kPackage{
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
std::string_view arch() {
    return build::kArch;
}

} // namespace vorlu::config
