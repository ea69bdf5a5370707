/*
 * Turns the update host's JSON answer into a Release and picks the download for this platform.
 * read_release parses the body with a DuplicateCheck callback that stops at a repeated key, then
 * read_release_value reads the fields, checking the version as semver, pub_date as RFC 3339 and
 * each url with curl's URL parser. Either the top level carries url and signature, or a
 * "platforms" map carries them per key, which choose_download searches in the order platform_keys
 * gives. fill_endpoint fills the placeholders of the endpoint address.
 */
#include "updates/release.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/json_read.h"
#include "updates/minisign.h"

namespace vorlu::updates::detail {
namespace {
using nlohmann::json;

// Searching on from the end of the inserted text means a value that itself contains `from` is not
// replaced again.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

// Thrown from the parser callback to stop at a field given twice.
struct DuplicateField {
    Error error;
};

// Tracks the keys of the release object and of each platform entry while the answer is parsed;
// a key given twice there makes the answer invalid, as a strict record reader would say.
class DuplicateCheck {
public:
    // The parser calls this for each event; returning true keeps every value, and a repeat is
    // reported by throwing DuplicateField out of json::parse.
    bool operator()(int depth, json::parse_event_t event, json& parsed) {
        switch (event) {
        case json::parse_event_t::object_start:
            // Each object gets a frame with the depth it starts at, 0 for the top-level object,
            // and the last key read, which is the key it stands under.
            frames_.push_back({depth, pending_key_, {}});
            break;
        case json::parse_event_t::object_end:
            if (!frames_.empty()) {
                frames_.pop_back();
            }
            break;
        case json::parse_event_t::key: {
            std::string key = parsed.get<std::string>();
            pending_key_ = key;
            if (frames_.empty()) {
                break;
            }
            Frame& frame = frames_.back();
            // A platform entry is a depth-2 object, third on the stack, whose parent stood under
            // "platforms", as in {"platforms":{"K":{...}}}.
            const bool release_object = frame.depth == 0;
            const bool platform_entry =
                frame.depth == 2 && frames_.size() == 3 && frames_[1].key == "platforms";
            // Mapping `name` onto `version` makes an answer with both count as one field given
            // twice.
            if (release_object && key == "name") {
                key = "version"; // `name` is another spelling of `version`
            }
            // Only these keys are tracked; any other key may repeat, and so may the platform names
            // directly inside "platforms".
            if ((release_object && (key == "version" || key == "notes" || key == "pub_date" ||
                                    key == "platforms" || key == "url" || key == "signature")) ||
                (platform_entry && (key == "url" || key == "signature"))) {
                if (Status once = frame.keys.note(key); !once) {
                    throw DuplicateField{Error{once.error()}};
                }
            }
            break;
        }
        default:
            break;
        }
        return true;
    }

private:
    struct Frame {
        int depth;
        std::string key; // the key under which this object stands in its parent
        json_read::FieldsSeen keys;
    };
    std::vector<Frame> frames_;
    std::string pending_key_;
};

// "detail at line L column C" from the reader's "[json.exception...] parse error at line L,
// column C: detail".
std::string syntax_error_text(const json::parse_error& e) {
    std::string_view what = e.what();
    constexpr std::string_view kAt = "parse error at line ";
    size_t at = what.find(kAt);
    if (at == std::string_view::npos) {
        return std::string(what);
    }
    std::string_view rest = what.substr(at + kAt.size());
    size_t comma = rest.find(", column ");
    size_t colon = rest.find(": ");
    if (comma == std::string_view::npos || colon == std::string_view::npos || colon < comma) {
        return std::string(what);
    }
    std::string_view line = rest.substr(0, comma);
    // 9 is the length of ", column ", so the column is the text between it and ": ".
    std::string_view column = rest.substr(comma + 9, colon - comma - 9);
    return fmt::format("{} at line {} column {}", rest.substr(colon + 2), line, column);
}

// An absent key gives no value; a present one goes to read_optional_string for its type check.
Result<std::optional<std::string>> optional_text(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) {
        return std::optional<std::string>{};
    }
    return json_read::read_optional_string(*it);
}

Result<std::optional<std::string>> optional_url(const json& object, const char* key) {
    auto text = optional_text(object, key);
    // Only a present text is checked; curl's refusal replaces the value with its error.
    if (text && *text) {
        if (auto ok = check_url(**text); !ok) {
            return Error{ok.error()};
        }
    }
    return text;
}

Result<Download> read_platform(const json& entry) {
    if (!entry.is_object()) {
        return json_read::invalid_type(entry, "struct ReleaseManifestPlatform");
    }
    // url is read before signature, so an entry missing both reports the url.
    auto url = optional_url(entry, "url");
    if (!url) {
        return Error{url.error()};
    }
    if (!*url) {
        return json_read::missing_field("url");
    }
    auto signature = optional_text(entry, "signature");
    if (!signature) {
        return Error{signature.error()};
    }
    if (!*signature) {
        return json_read::missing_field("signature");
    }
    return Download{std::move(**url), std::move(**signature)};
}

Result<Release> read_release_value(const json& answer) {
    if (!answer.is_object()) {
        return json_read::invalid_type(answer, "struct RemoteRelease");
    }
    Release release;

    // `version` wins when both are given; `name` is read only when `version` is absent.
    auto version_it = answer.find("version");
    if (version_it == answer.end()) {
        version_it = answer.find("name");
    }
    if (version_it == answer.end()) {
        return json_read::missing_field("version");
    }
    auto version_text = json_read::read_string(*version_it);
    if (!version_text) {
        return Error{version_text.error()};
    }
    // Leading "v" characters are dropped before the semver parse, so "v1.2.3" and "1.2.3" are the
    // same version.
    auto version = semver::parse(without_leading_v(*version_text));
    if (!version) {
        return Error{version.error()};
    }
    release.version = std::move(*version);

    auto notes = optional_text(answer, "notes");
    if (!notes) {
        return Error{notes.error()};
    }
    release.notes = std::move(*notes);

    auto pub_date = optional_text(answer, "pub_date");
    if (!pub_date) {
        return Error{pub_date.error()};
    }
    if (*pub_date) {
        if (auto ok = check_rfc3339(**pub_date); !ok) {
            return make_error(fmt::format("invalid value for `pub_date`: {}", ok.error()));
        }
    }
    release.pub_date = std::move(*pub_date);

    // A null "platforms" counts as absent, which makes the top-level url and signature required
    // below.
    if (auto it = answer.find("platforms"); it != answer.end() && !it->is_null()) {
        if (!it->is_object()) {
            return json_read::invalid_type(*it, "a map");
        }
        std::map<std::string, Download> platforms;
        for (const auto& [key, entry] : it->items()) {
            auto download = read_platform(entry);
            if (!download) {
                return Error{download.error()};
            }
            platforms[key] = std::move(*download);
        }
        release.platforms = std::move(platforms);
    }

    auto url = optional_url(answer, "url");
    if (!url) {
        return Error{url.error()};
    }
    release.url = std::move(*url);
    auto signature = optional_text(answer, "signature");
    if (!signature) {
        return Error{signature.error()};
    }
    release.signature = std::move(*signature);

    // With a platforms map the top-level url and signature may be left out; without one a Release
    // read here always has both.
    if (!release.platforms) {
        if (!release.url) {
            return make_error("the `url` field was not set on the updater response");
        }
        if (!release.signature) {
            return make_error("the `signature` field was not set on the updater response");
        }
    }
    return release;
}

// --- RFC 3339 ----------------------------------------------------------------------------------

bool read_digits(std::string_view& s, size_t count, int& out) {
    // Exactly `count` digits are needed; on failure `out` may hold a partial value and `s` is not
    // advanced.
    if (s.size() < count) {
        return false;
    }
    out = 0;
    for (size_t i = 0; i < count; ++i) {
        if (s[i] < '0' || s[i] > '9') {
            return false;
        }
        out = out * 10 + (s[i] - '0');
    }
    s.remove_prefix(count);
    return true;
}

// Takes one character when it is any of `one_of`, so "Tt" accepts either case.
bool take(std::string_view& s, std::string_view one_of) {
    if (s.empty() || one_of.find(s.front()) == std::string_view::npos) {
        return false;
    }
    s.remove_prefix(1);
    return true;
}

int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: years divisible by 4 are leap, except centuries not divisible by 400, so
    // year 2000 has 29 February days and 1900 has 28.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // month must already be 1 to 12, or the table index goes out of range; check_rfc3339 returns
    // on a bad month before calling this.
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// A parse failure is reported before a range failure, naming the component.
Status component(const char* name, bool parsed, bool in_range) {
    if (!parsed) {
        return make_error(fmt::format("the '{}' component could not be parsed", name));
    }
    if (!in_range) {
        return make_error(fmt::format("the '{}' component was out of range", name));
    }
    return {};
}

} // namespace

std::string fill_endpoint(std::string_view url_template, const Placeholders& values) {
    std::string url(url_template);
    // The percent-encoded forms go first, for templates whose braces were encoded; the values go
    // in as given, without encoding.
    replace_all(url, "%7B%7Bcurrent_version%7D%7D", values.current_version);
    replace_all(url, "%7B%7Btarget%7D%7D", values.target);
    replace_all(url, "%7B%7Barch%7D%7D", values.arch);
    replace_all(url, "%7B%7Bbundle_type%7D%7D", values.bundle_type);
    replace_all(url, "{{current_version}}", values.current_version);
    replace_all(url, "{{target}}", values.target);
    replace_all(url, "{{arch}}", values.arch);
    replace_all(url, "{{bundle_type}}", values.bundle_type);
    return url;
}

Status check_url(const std::string& url) {
    // Only curl's parse of the whole URL is checked; the handle is freed before the result is
    // looked at, and curl's text becomes the error.
    CURLU* handle = curl_url();
    if (handle == nullptr) {
        return make_error("out of memory");
    }
    CURLUcode rc = curl_url_set(handle, CURLUPART_URL, url.c_str(), 0);
    curl_url_cleanup(handle);
    if (rc != CURLUE_OK) {
        return make_error(curl_url_strerror(rc));
    }
    return {};
}

Result<Release> read_release(std::string_view body) {
    json answer;
    try {
        // DuplicateCheck may throw DuplicateField from inside the parse; it is caught first below.
        answer = json::parse(body, DuplicateCheck{});
    } catch (const DuplicateField& e) {
        return e.error;
    } catch (const json::parse_error& e) {
        // parse_error is a json::exception, so this handler must stay ahead of the general one to
        // give the line-and-column text.
        return make_error(syntax_error_text(e));
    } catch (const json::exception& e) {
        return make_error(e.what());
    }
    return read_release_value(answer);
}

// Accepts YYYY-MM-DD, "T" or "t", HH:MM:SS, an optional "." with at least one digit, then "Z", "z"
// or a "+HH:MM" or "-HH:MM" offset, and nothing after.
Status check_rfc3339(std::string_view s) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool ok = read_digits(s, 4, year);
    if (auto c = component("year", ok, true); !c) {
        return c;
    }
    ok = take(s, "-") && read_digits(s, 2, month);
    if (auto c = component("month", ok, month >= 1 && month <= 12); !c) {
        return c;
    }
    ok = take(s, "-") && read_digits(s, 2, day);
    if (auto c = component("day", ok, day >= 1 && day <= days_in_month(year, month)); !c) {
        return c;
    }
    if (!take(s, "Tt")) {
        return make_error("a character literal was not valid");
    }
    ok = read_digits(s, 2, hour);
    if (auto c = component("hour", ok, hour <= 23); !c) {
        return c;
    }
    ok = take(s, ":") && read_digits(s, 2, minute);
    if (auto c = component("minute", ok, minute <= 59); !c) {
        return c;
    }
    ok = take(s, ":") && read_digits(s, 2, second);
    // 60 is let through for a leap second and narrowed at the end.
    if (auto c = component("second", ok, second <= 60); !c) {
        return c;
    }
    if (take(s, ".")) {
        size_t digits = 0;
        while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') {
            ++digits;
        }
        if (auto c = component("subsecond", digits > 0, true); !c) {
            return c;
        }
        s.remove_prefix(digits);
    }
    if (!take(s, "Zz")) {
        int offset_hour = 0, offset_minute = 0;
        // Anything other than Z needs a sign, two digits, ':' and two more; the offset is
        // range-checked but not applied.
        ok = take(s, "+-") && read_digits(s, 2, offset_hour);
        if (auto c = component("offset hour", ok, offset_hour <= 23); !c) {
            return c;
        }
        ok = take(s, ":") && read_digits(s, 2, offset_minute);
        if (auto c = component("offset minute", ok, offset_minute <= 59); !c) {
            return c;
        }
    }
    // This runs before the leap second test, so trailing text is reported first.
    if (!s.empty()) {
        return make_error("unexpected trailing characters; the end of input was expected");
    }
    // A leap second can only end a minute.
    if (second == 60 && minute != 59) {
        return make_error("the 'second' component was out of range");
    }
    return {};
}

std::vector<std::string> platform_keys(std::string_view target, std::string_view arch) {
    // The key with the bundle type comes first and wins when both exist: target "T" and arch "A"
    // give "T-A-" plus kBundleType, then "T-A".
    return {fmt::format("{}-{}-{}", target, arch, kBundleType), fmt::format("{}-{}", target, arch)};
}

Result<Download> choose_download(const Release& release, const std::vector<std::string>& keys) {
    if (!release.platforms) {
        // Without a platforms map every platform gets the top-level url and signature; the empty
        // fallbacks matter only for a Release not made by read_release_value.
        return Download{release.url.value_or(""), release.signature.value_or("")};
    }
    for (const auto& key : keys) {
        if (auto it = release.platforms->find(key); it != release.platforms->end()) {
            return it->second;
        }
    }
    // The error lists every key tried, e.g. ["T-A-B", "T-A"].
    std::string tried = "[";
    for (size_t i = 0; i < keys.size(); ++i) {
        tried += fmt::format("{}\"{}\"", i == 0 ? "" : ", ", keys[i]);
    }
    tried += "]";
    return make_error(fmt::format(
        "None of the fallback platforms `{}` were found in the response `platforms` object",
        tried));
}

} // namespace vorlu::updates::detail
