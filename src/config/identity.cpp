#include "config/identity.h"

#include "vorlu/build_config.h"

namespace vorlu::config {

// Both are constant-initialised: they are ready before any code of the program runs.
constinit const std::string_view kVersion = build::kVersion;
constinit const PackageRecord kPackage{
    kProductName, SemVer{build::kVersionMajor, build::kVersionMinor, build::kVersionPatch, "", ""},
    kAuthors,     kDescription,
    kPackageName,
};

std::string to_string(const SemVer& version) {
    std::string text = std::to_string(version.major) + '.' + std::to_string(version.minor) + '.' +
                       std::to_string(version.patch);
    if (!version.pre.empty()) {
        text += '-';
        text += version.pre;
    }
    if (!version.build.empty()) {
        text += '+';
        text += version.build;
    }
    return text;
}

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
