#include "config/identity.h"

#include "vorlu/build_config.h"

namespace vorlu::config {

std::string_view app_identifier() { return build::kAppIdentifier; }
std::string_view panel_url() { return build::kPanelUrl; }
std::string_view panel_dev_url() { return build::kPanelDevUrl; }
std::string_view update_endpoint() { return build::kUpdateEndpoint; }
std::string_view update_pubkey() { return build::kUpdatePubkey; }
std::string_view arch() { return build::kArch; }

} // namespace vorlu::config
