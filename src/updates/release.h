// The update host's side of a check: the endpoint filled in, the release answer read, the version
// rule and the choice of the download for this system.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"
#include "support/semver.h"

namespace vorlu::updates::detail {

// The bundle kind named in the first platform key and by {{bundle_type}}.
inline constexpr std::string_view kBundleType = "app";

struct Placeholders {
    std::string current_version;
    std::string target;
    std::string arch;
    std::string bundle_type{kBundleType};
};

// Replaces the percent-encoded placeholders first, then the plain ones.
std::string fill_endpoint(std::string_view url_template, const Placeholders& values);

// The URL parser's error text when `url` is not an absolute URL.
Status check_url(const std::string& url);

struct Download {
    std::string url;
    std::string signature;
};

struct Release {
    semver::Version version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    // Present when the answer had `platforms`; then `url` and `signature` are not used.
    std::optional<std::map<std::string, Download>> platforms;
    std::optional<std::string> url;
    std::optional<std::string> signature;
};

// Reads the JSON release answer; the error is the decoding error's text.
Result<Release> read_release(std::string_view body);

// RFC 3339 date and time, "2024-05-01T10:00:00Z" or with an offset and fractional seconds.
Status check_rfc3339(std::string_view text);

// The platform keys of this system in the order they are tried: target-arch-kind, target-arch.
std::vector<std::string> platform_keys(std::string_view target, std::string_view arch);

// The download for the first key that `platforms` holds, or the top-level url and signature.
Result<Download> choose_download(const Release& release, const std::vector<std::string>& keys);

} // namespace vorlu::updates::detail
