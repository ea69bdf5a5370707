// Absolute URLs as a browser reads them: scheme, host, path, query and fragment, the
// serialisation a browser would give back, and form-encoded query pairs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlu::url {

struct Url {
    std::string scheme;               // lower case, without ":"
    std::string username;             // percent-encoded as serialised
    std::string password;             // percent-encoded as serialised
    std::optional<std::string> host;  // none for "scheme:path" URLs; may be empty ("scheme:///x")
    std::optional<std::string> port;  // decimal; none for no port or a special scheme's default
    std::string path;                 // percent-encoded; empty for "vorlu-biz://call?x=1"
    std::optional<std::string> query; // without "?"; empty when the URL ends in "?"
    std::optional<std::string> fragment; // without "#"

    // The URL written back whole ("href"): the form links are compared and passed on in.
    std::string serialize() const;
};

// Parses `text` as an absolute URL (no base). Leading and trailing blanks and control
// characters are dropped and tabs and line breaks removed first, as a browser does; path,
// query and fragment characters that a URL cannot carry are percent-encoded. None when the text
// is not an absolute URL (no scheme, a bad host or port, ...). Any thread.
std::optional<Url> parse(std::string_view text);

// Splits a query as application/x-www-form-urlencoded: pairs separated by "&" (empty pieces
// skipped), name and value split at the first "=", "+" read as a blank, percent escapes decoded
// and the bytes read as UTF-8 with invalid sequences replaced by U+FFFD.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query);

// Decodes one form-encoded name or value as form_pairs does.
std::string form_decode(std::string_view text);

} // namespace vorlu::url
