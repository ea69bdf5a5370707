#include "support/url.h"

#include <algorithm>
#include <array>
#include <memory>

#include <curl/curl.h>

#include "support/text.h"

namespace vorlu::url {
namespace {

struct CurlUrlDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// A part that libcurl holds, undecoded; none when the URL has no such part.
std::optional<std::string> curl_part(CURLU* handle, CURLUPart part) {
    char* value = nullptr;
    if (curl_url_get(handle, part, &value, 0) != CURLUE_OK || value == nullptr) {
        return std::nullopt;
    }
    std::string out(value);
    curl_free(value);
    return out;
}

bool is_ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Schemes that browsers give their own host and path rules.
std::optional<std::string_view> special_default_port(std::string_view scheme) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kSpecial{{
        {"ftp", "21"},
        {"file", ""},
        {"http", "80"},
        {"https", "443"},
        {"ws", "80"},
        {"wss", "443"},
    }};
    for (const auto& [name, port] : kSpecial) {
        if (name == scheme) {
            return port;
        }
    }
    return std::nullopt;
}

// The percent-encode sets of the URL standard: every byte outside printable ASCII, plus `extra`.
std::string percent_encode(std::string_view text, std::string_view extra) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E || extra.find(c) != std::string_view::npos) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

constexpr std::string_view kControlSet = "";
constexpr std::string_view kFragmentSet = " \"<>`";
constexpr std::string_view kQuerySet = " \"#<>";
constexpr std::string_view kSpecialQuerySet = " \"#<>'";
constexpr std::string_view kPathSet = " \"#<>?`{}";

// A browser drops leading and trailing C0 controls and blanks, and every tab and line break.
std::string preprocess(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) {
        text.remove_prefix(1);
    }
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) {
        text.remove_suffix(1);
    }
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c != '\t' && c != '\n' && c != '\r') {
            out += c;
        }
    }
    return out;
}

// The host as written in the authority: after the user information, without the port.
std::string_view raw_host(std::string_view authority) {
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        return close == std::string_view::npos ? authority : authority.substr(0, close + 1);
    }
    return authority.substr(0, authority.find(':'));
}

// A special scheme's host after libcurl read it: an IP literal in brackets, or a name of
// printable ASCII without the characters a browser forbids in a domain.
bool is_domain_or_ip_literal(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        return true;
    }
    static constexpr std::string_view kForbidden = " #%/:<>?@[\\]^|";
    for (const char c : host) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || kForbidden.find(c) != std::string_view::npos) {
            return false;
        }
    }
    return true;
}

} // namespace

std::string Url::serialize() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) {
                out += ':';
                out += password;
            }
            out += '@';
        }
        out += *host;
        if (port) {
            out += ':';
            out += *port;
        }
    } else if (path.size() > 1 && path[0] == '/' && path[1] == '/') {
        // Without a host, a path that starts with "//" would read back as an authority.
        out += "/.";
    }
    out += path;
    if (query) {
        out += '?';
        out += *query;
    }
    if (fragment) {
        out += '#';
        out += *fragment;
    }
    return out;
}

std::optional<Url> parse(std::string_view input) {
    std::string text = preprocess(input);

    // Scheme: an ASCII letter, then letters, digits, "+", "-" or ".", ended by ":".
    if (text.empty() || !is_ascii_alpha(text[0])) {
        return std::nullopt;
    }
    size_t colon = 1;
    while (colon < text.size() &&
           (is_ascii_alpha(text[colon]) || is_ascii_digit(text[colon]) || text[colon] == '+' ||
            text[colon] == '-' || text[colon] == '.')) {
        ++colon;
    }
    if (colon >= text.size() || text[colon] != ':') {
        return std::nullopt;
    }
    Url url;
    for (size_t i = 0; i < colon; ++i) {
        url.scheme += ascii_lower(text[i]);
    }
    const auto default_port = special_default_port(url.scheme);
    const bool special = default_port.has_value();

    if (special) {
        // Special schemes read a backslash as a slash before the query.
        const auto end = text.find_first_of("?#", colon);
        for (size_t i = colon; i < std::min(end, text.size()); ++i) {
            if (text[i] == '\\') {
                text[i] = '/';
            }
        }
    }

    const std::string_view rest = std::string_view(text).substr(colon + 1);
    std::string_view tail; // path, query and fragment as written
    if (rest.substr(0, 2) == "//") {
        const std::string_view after = rest.substr(2);
        const auto authority_end = std::min(after.find_first_of("/?#"), after.size());
        const std::string_view authority = after.substr(0, authority_end);
        tail = after.substr(authority_end);
        if (authority.empty()) {
            if (special && url.scheme != "file") {
                return std::nullopt;
            }
            url.host = "";
        } else {
            // libcurl checks the authority (user information, host, IP literal, port range)
            // and removes dot segments from the path. It reads a C string and refuses control
            // characters, so the path goes to it percent-encoded; a NUL in the authority is a
            // forbidden host character anyway.
            if (authority.find('\0') != std::string_view::npos) {
                return std::nullopt;
            }
            const std::string curl_input =
                url.scheme + "://" + std::string(authority) +
                percent_encode(tail.substr(0, tail.find_first_of("?#")), kPathSet);
            CurlUrl handle(curl_url());
            if (!handle) {
                return std::nullopt;
            }
            const unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE;
            if (curl_url_set(handle.get(), CURLUPART_URL, curl_input.c_str(), flags) != CURLUE_OK) {
                return std::nullopt;
            }
            url.username = curl_part(handle.get(), CURLUPART_USER).value_or("");
            url.password = curl_part(handle.get(), CURLUPART_PASSWORD).value_or("");
            if (special) {
                std::string host = curl_part(handle.get(), CURLUPART_HOST).value_or("");
                for (char& c : host) {
                    c = ascii_lower(c);
                }
                // libcurl decodes escapes in the host but lets through what a browser refuses:
                // bytes that name no ASCII domain and the forbidden domain characters.
                if (!is_domain_or_ip_literal(host)) {
                    return std::nullopt;
                }
                url.host = std::move(host);
            } else {
                // Other schemes keep the host as written (case and escapes included).
                url.host = percent_encode(raw_host(authority), kControlSet);
            }
            url.port = curl_part(handle.get(), CURLUPART_PORT);
            if (url.port && special && *url.port == *default_port) {
                url.port.reset();
            }
            std::string path = curl_part(handle.get(), CURLUPART_PATH).value_or("");
            if (tail.empty() || tail.front() != '/') {
                // libcurl always answers "/", but "vorlu-biz://call?x" has an empty path. (Assigned
                // as characters: GCC 12 warns of overlapping copies, wrongly, when a literal is.)
                path.assign(special ? 1 : 0, '/');
            }
            url.path = percent_encode(path, kPathSet);
        }
    } else {
        if (special) {
            return std::nullopt;
        }
        tail = rest;
    }

    const auto query_or_fragment = std::min(tail.find_first_of("?#"), tail.size());
    if (!url.host || url.host->empty()) {
        const std::string_view path = tail.substr(0, query_or_fragment);
        const bool opaque = !url.host && (path.empty() || path.front() != '/');
        url.path = percent_encode(path, opaque ? kControlSet : kPathSet);
        if (special && url.path.empty()) {
            url.path.assign(1, '/');
        }
    }
    std::string_view after_path = tail.substr(query_or_fragment);
    if (!after_path.empty() && after_path.front() == '?') {
        const auto hash = std::min(after_path.find('#'), after_path.size());
        url.query =
            percent_encode(after_path.substr(1, hash - 1), special ? kSpecialQuerySet : kQuerySet);
        after_path.remove_prefix(hash);
    }
    if (!after_path.empty() && after_path.front() == '#') {
        url.fragment = percent_encode(after_path.substr(1), kFragmentSet);
    }
    return url;
}

std::string form_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 2 < text.size() &&
                   vorlu::text::hex_digit_value(text[i + 1]) >= 0 &&
                   vorlu::text::hex_digit_value(text[i + 2]) >= 0) {
            bytes += static_cast<char>(vorlu::text::hex_digit_value(text[i + 1]) * 16 +
                                       vorlu::text::hex_digit_value(text[i + 2]));
            i += 2;
        } else {
            bytes += c;
        }
    }
    return text::to_utf8_lossy(bytes);
}

std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!query.empty()) {
        const auto amp = std::min(query.find('&'), query.size());
        const std::string_view piece = query.substr(0, amp);
        query.remove_prefix(std::min(amp + 1, query.size()));
        if (piece.empty()) {
            continue;
        }
        const auto eq = piece.find('=');
        if (eq == std::string_view::npos) {
            pairs.emplace_back(form_decode(piece), std::string());
        } else {
            pairs.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
        }
    }
    return pairs;
}

} // namespace vorlu::url
