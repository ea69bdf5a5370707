/*
 * Builds an updater from an endpoint template, a public key and extra CA trust, asks the endpoint
 * whether a newer release exists, and fetches, verifies and installs it. `make_updater` checks the
 * endpoint and locates the current bundle; `check` fills the template, reads the JSON answer,
 * compares versions and picks this system's download into an `Update`; `download_and_install`
 * takes that `Update`, checks the archive's signature and hands it to the installer. Both fetches
 * are capped at the administrator's helper's archive size.
 */
#include "updates/updater.h"

#include <fmt/format.h>

#include "config/identity.h"
#include "support/log.h"
#include "support/os/folders.h"
#include "support/semver.h"
#include "updates/bundle.h"
#include "updates/http.h"
#include "updates/install_helper.h"
#include "updates/minisign.h"
#include "updates/release.h"

namespace vorlu::updates::detail {
namespace {

// The most an answer or an archive may hold: what the administrator's helper accepts.
constexpr size_t kMaxBodyBytes = kHelperArchiveLimitBytes;
constexpr BodyLimit kAnswerLimit{"the update answer", kMaxBodyBytes};
constexpr BodyLimit kArchiveLimit{"the update archive", kMaxBodyBytes};

bool is_https(std::string_view url) {
    constexpr std::string_view kScheme = "https:";
    if (url.size() < kScheme.size()) {
        return false;
    }
    for (size_t i = 0; i < kScheme.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != kScheme[i]) {
            return false;
        }
    }
    return true;
}
} // namespace

// The endpoint checks come before the bundle lookup, so a missing or non-https endpoint is
// reported even where no bundle could be found.
Result<Updater> make_updater(std::string endpoint, std::string pubkey, std::string ca_file) {
    if (endpoint.empty()) {
        return make_error("Updater does not have any endpoints set.");
    }
    if (!is_https(endpoint)) {
        return make_error(
            "The configured updater endpoint must use a secure protocol like `https`.");
    }
    auto bundle = current_bundle();
    if (!bundle) {
        return Error{bundle.error()};
    }
    Updater u;
    u.endpoint = std::move(endpoint);
    u.pubkey = std::move(pubkey);
    u.ca_file = std::move(ca_file);
    // Version, target and arch always come from the compiled-in configuration; only endpoint, key
    // and CA file vary per caller.
    u.current_version = std::string(config::kVersion);
    u.target = std::string(config::kUpdateTarget);
    u.arch = std::string(config::arch());
    u.bundle = std::move(*bundle);
    u.temp = os::temp_dir();
    return u;
}

Result<Updater> make_default_updater() {
    return make_updater(std::string(config::update_endpoint()),
                        std::string(config::update_pubkey()),
                        std::string(config::update_ca_file()));
}

Result<std::optional<Update>> check(const Updater& u) {
    Placeholders values;
    values.current_version = u.current_version;
    values.target = u.target;
    values.arch = u.arch;
    // The filled URL is what gets checked, since placeholders may turn a valid-looking template
    // into something else.
    const std::string url = fill_endpoint(u.endpoint, values);
    if (auto ok = check_url(url); !ok) {
        return Error{ok.error()};
    }
    auto response = http_get(url, "application/json", u.ca_file, kAnswerLimit);
    if (!response) {
        log::error(log::kTargetUpdates,
                   fmt::format("failed to check for updates: {}", response.error()));
        return Error{response.error()};
    }
    // 204 is tested before the 2xx range, which would otherwise let an empty body reach the JSON
    // reader.
    if (response->status == 204) {
        return std::optional<Update>{};
    }
    if (response->status < 200 || response->status > 299) {
        log::error(log::kTargetUpdates,
                   "update endpoint did not respond with a successful status code");
        return make_error("Could not fetch a valid release JSON from the remote");
    }
    auto release = read_release(response->body);
    if (!release) {
        log::error(log::kTargetUpdates,
                   fmt::format("failed to deserialize update response: {}", release.error()));
        return Error{release.error()};
    }
    // The running version is parsed only after a successful fetch, so a bad compiled-in version
    // still costs one request.
    auto current = semver::parse(u.current_version);
    if (!current) {
        return Error{current.error()};
    }
    // Only a strictly newer release counts: with 1.2.0 running, an answer of 1.2.0 or 1.1.9 gives
    // none.
    if (!(release->version > *current)) {
        return std::optional<Update>{};
    }
    auto download = choose_download(*release, platform_keys(u.target, u.arch));
    if (!download) {
        return Error{download.error()};
    }
    Update update;
    update.version = semver::to_string(release->version);
    update.notes = release->notes;
    update.date = release->pub_date;
    update.download_url = std::move(download->url);
    update.signature = std::move(download->signature);
    return std::optional<Update>(std::move(update));
}

Status download_and_install(const Updater& u, const Update& update) {
    // A non-https download URL is logged but not refused; the signature check below decides
    // whether the body is used.
    if (!is_https(update.download_url)) {
        log::warn(log::kTargetUpdates,
                  fmt::format("the update download URL {} does not use the `https` protocol",
                              update.download_url));
    }
    auto response =
        http_get(update.download_url, "application/octet-stream", u.ca_file, kArchiveLimit);
    if (!response) {
        return Error{response.error()};
    }
    if (response->status < 200 || response->status > 299) {
        return make_error(fmt::format("`Download request failed with status: {}`",
                                      status_text(response->status)));
    }
    // The signature is checked against the body and the announced version together, before
    // anything is unpacked.
    if (auto ok = verify_update(u.pubkey, update.signature, response->body, update.version); !ok) {
        return ok;
    }
    return install_archive({response->body, update.signature, update.version}, u.bundle, u.temp,
                           u.moves);
}

} // namespace vorlu::updates::detail
