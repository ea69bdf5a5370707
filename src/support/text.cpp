/*
 * Decodes UTF-8 one scalar value at a time with next_scalar, which checks each continuation byte
 * against the range its lead byte allows. Validation, lossy repair and Unicode trimming are all
 * loops over it. The rest formats error and JSON descriptions and trims ASCII blanks.
 */
#include "support/text.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace vorlu::text {
namespace {

// Appended by to_utf8_lossy once for each ill-formed subpart.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

} // namespace

bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

std::optional<char32_t> next_scalar(std::string_view s, size_t& at) {
    // The caller guarantees at < size; at always advances by at least one, so loops over this
    // function end.
    const auto lead = static_cast<unsigned char>(s[at]);
    ++at;
    if (lead < 0x80) {
        return lead;
    }
    size_t needed = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    char32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        cp = lead & 0x0F;
        lower = lead == 0xE0 ? 0xA0 : 0x80; // no overlong forms
        upper = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        cp = lead & 0x07;
        lower = lead == 0xF0 ? 0x90 : 0x80; // no overlong forms
        upper = lead == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
    } else {
        return std::nullopt;
    }
    // Example: E2 82 AC passes both checks and builds 0x20AC; E2 82 followed by 'A' fails at 'A'
    // with at left on it, so only E2 82 is skipped.
    for (; needed > 0; --needed) {
        if (at >= s.size()) {
            return std::nullopt;
        }
        const auto next = static_cast<unsigned char>(s[at]);
        if (next < lower || next > upper) {
            return std::nullopt; // the byte that broke the sequence starts the next one
        }
        cp = (cp << 6) | (next & 0x3F);
        // Only the first continuation byte has the narrowed range.
        lower = 0x80;
        upper = 0xBF;
        ++at;
    }
    return cp;
}

std::string os_error_text(int error_number) {
    char buffer[256];
    // The GNU strerror_r returns the text to use, which may be a static string rather than buffer.
    const char* description = strerror_r(error_number, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", description, error_number);
}

std::string describe_json_value(const nlohmann::json& value) {
    using nlohmann::json;
    switch (value.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
        return fmt::format("integer `{}`", value.dump());
    case json::value_t::number_float:
        return fmt::format("floating point `{}`", value.dump());
    case json::value_t::string:
        // dump adds quotes and escapes; the replace handler turns invalid UTF-8 into U+FFFD
        // instead of throwing.
        return fmt::format("string {}", value.dump(-1, ' ', false, json::error_handler_t::replace));
    case json::value_t::array:
        return "sequence";
    case json::value_t::object:
        return "map";
    // The remaining types, binary values among them.
    default:
        return "bytes";
    }
}

bool is_valid_utf8(std::string_view s) {
    for (size_t at = 0; at < s.size();) {
        if (!next_scalar(s, at)) {
            return false;
        }
    }
    return true;
}

std::string to_utf8_lossy(std::string_view s) {
    // The UTF-8 decoder of the Encoding standard: each maximal subpart of an ill-formed
    // sequence (a lead byte and the continuation bytes it can still take) becomes one U+FFFD.
    std::string out;
    out.reserve(s.size());
    // Valid sequences are copied unchanged; E0 80 80 gives three replacements, since E0 fails at
    // the first 80 and each 80 then fails alone.
    for (size_t at = 0; at < s.size();) {
        const size_t start = at;
        if (next_scalar(s, at)) {
            out.append(s.substr(start, at - start));
        } else {
            out += kReplacement;
        }
    }
    return out;
}

std::string_view trim_white_space(std::string_view text) {
    size_t begin = text.size();
    size_t end = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t start = at;
        const auto cp = next_scalar(text, at);
        if (!cp || !is_white_space(*cp)) {
            // begin ends at the start of the first non-white scalar and end at the end of the last
            // one: two spaces, a, space, b, space gives a b.
            begin = std::min(begin, start);
            end = at;
        }
    }
    // All white space: the empty end of `text`, still a piece of it.
    return begin < end ? text.substr(begin, end - begin) : text.substr(text.size());
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string_view trim_ascii_blank(std::string_view text) {
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    // Works on bytes, so non-ASCII white space such as U+00A0 stays; the result is a view into the
    // same storage.
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace vorlu::text
