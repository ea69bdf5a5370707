#include "support/text.h"

#include <cstring>

#include <fmt/format.h>

namespace vorlu::text {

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
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        // Longest valid prefix of 1 to 4 bytes starting at i.
        size_t len = 0;
        for (size_t k = 1; k <= 4 && i + k <= s.size(); ++k) {
            if (is_valid_utf8(s.substr(i, k))) {
                len = k;
                break;
            }
        }
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            // Skip one maximal invalid subpart: a lead byte and the continuation bytes it allows.
            ++i;
            while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 &&
                   !is_valid_utf8(s.substr(i, 1))) {
                break;
            }
        } else {
            out.append(s.substr(i, len));
            i += len;
        }
    }
    return out;
}

} // namespace vorlu::text
