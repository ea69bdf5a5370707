#include "support/text.h"

#include <cstring>

#include <fmt/format.h>

namespace vorlu::text {
namespace {

// One code point of valid UTF-8 at `i`, and its length.
char32_t decode_at(std::string_view s, size_t i, size_t& length) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        length = 1;
        return c;
    }
    length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (i + length > s.size()) {
        length = 1;
        return 0xFFFD;
    }
    char32_t cp = c & (0x3F >> (length - 1));
    for (size_t k = 1; k < length; ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    return cp;
}

// The Unicode White_Space property.
bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

} // namespace

std::string os_error_text(int error_number) {
    char buffer[256];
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
        return fmt::format("string {}", value.dump(-1, ' ', false, json::error_handler_t::replace));
    case json::value_t::array:
        return "sequence";
    case json::value_t::object:
        return "map";
    default:
        return "bytes";
    }
}

bool is_valid_utf8(std::string_view s) {
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len = 0;
        unsigned cp = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n) {
            return false;
        }
        for (size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
            return false;
        }
        i += len;
    }
    return true;
}

std::string to_utf8_lossy(std::string_view s) {
    // The UTF-8 decoder of the Encoding standard: each maximal subpart of an ill-formed
    // sequence (a lead byte and the continuation bytes it can still take) becomes one U+FFFD,
    // and the byte that broke the sequence is read again as the start of the next one.
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const auto lead = static_cast<unsigned char>(s[i]);
        if (lead < 0x80) {
            out += s[i];
            ++i;
            continue;
        }
        size_t needed = 0;
        unsigned char lower = 0x80;
        unsigned char upper = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            needed = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            needed = 2;
            lower = lead == 0xE0 ? 0xA0 : 0x80; // no overlong forms
            upper = lead == 0xED ? 0x9F : 0xBF; // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            needed = 3;
            lower = lead == 0xF0 ? 0x90 : 0x80; // no overlong forms
            upper = lead == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        size_t end = i + 1;
        size_t seen = 0;
        while (seen < needed && end < s.size()) {
            const auto next = static_cast<unsigned char>(s[end]);
            if (next < lower || next > upper) {
                break;
            }
            lower = 0x80;
            upper = 0xBF;
            ++end;
            ++seen;
        }
        if (seen == needed) {
            out.append(s.substr(i, end - i));
        } else {
            out += kReplacement;
        }
        i = end;
    }
    return out;
}

std::string_view trim_white_space(std::string_view text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t length = 0;
        if (!is_white_space(decode_at(text, start, length))) {
            break;
        }
        start += length;
    }
    size_t end = text.size();
    while (end > start) {
        size_t lead = end - 1;
        while (lead > start && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) {
            --lead;
        }
        size_t length = 0;
        if (!is_white_space(decode_at(text, lead, length))) {
            break;
        }
        end = lead;
    }
    return text.substr(start, end - start);
}

} // namespace vorlu::text
