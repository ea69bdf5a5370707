// The self-update component: a check against the endpoint and the download, verification and
// install of an update. The program's commands and loop build one from the compiled-in values;
// tests build one with their own endpoint, key and trust.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "support/result.h"
#include "updates/install.h"

namespace vorlu::updates::detail {

struct Updater {
    std::string endpoint; // URL template with placeholders
    std::string pubkey;   // Base64 of a minisign public-key file
    std::string ca_file;  // extra CA bundle to trust; empty for the system trust store only
    std::string current_version;
    std::string target;
    std::string arch;
    std::filesystem::path bundle; // the install folder that an install replaces
    std::filesystem::path temp;   // the system's temporary folder
    MoveOps moves = system_move_ops();
};

// An updater for `endpoint` and `pubkey` on this system, or the configuration's error text.
Result<Updater> make_updater(std::string endpoint, std::string pubkey, std::string ca_file);

// An updater from the compiled-in values.
Result<Updater> make_default_updater();

struct Update {
    std::string version; // normal semantic-version text
    std::optional<std::string> notes;
    std::optional<std::string> date;
    std::string download_url;
    std::string signature;
};

// Nothing newer (none), an update, or the error's text.
Result<std::optional<Update>> check(const Updater& updater);

// Download, verify and install. The running program is left as it was on any failure.
Status download_and_install(const Updater& updater, const Update& update);

} // namespace vorlu::updates::detail
