// The phone normal form and the caller number in a modem line.

#include <algorithm>
#include <cstdint>

#include "callerid/callerid.h"

namespace vorlu::callerid {
namespace {

// Decodes the UTF-8 scalar value at `s[i]` and advances `i`; a byte that begins no valid
// sequence is returned as U+FFFD and skipped alone.
char32_t next_scalar(std::string_view s, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(s[i]);
    std::size_t length = 0;
    char32_t value = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        ++i;
        return 0xFFFD;
    }
    if (i + length > s.size()) {
        ++i;
        return 0xFFFD;
    }
    // The second byte's range excludes overlong forms, surrogates and values past U+10FFFF.
    const auto second = static_cast<unsigned char>(s[i + 1]);
    const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (second < low || second > high) {
        ++i;
        return 0xFFFD;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        value = (value << 6) | (c & 0x3F);
    }
    i += length;
    return value;
}

// The ASCII digit for an ASCII, Persian or Arabic-Indic digit; 0 for anything else.
char digit_of(char32_t c) {
    if (c >= U'0' && c <= U'9') {
        return static_cast<char>(c);
    }
    if (c >= 0x06F0 && c <= 0x06F9) {
        return static_cast<char>('0' + (c - 0x06F0));
    }
    if (c >= 0x0660 && c <= 0x0669) {
        return static_cast<char>('0' + (c - 0x0660));
    }
    return 0;
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
    std::size_t begin = s.size();
    std::size_t end = 0;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t at = i;
        if (!is_white_space(next_scalar(s, i))) {
            begin = std::min(begin, at);
            end = i;
        }
    }
    return begin < end ? s.substr(begin, end - begin) : std::string_view();
}

} // namespace

std::optional<std::string> normalize_phone(std::string_view text) {
    std::string digits;
    for (std::size_t i = 0; i < text.size();) {
        if (const char d = digit_of(next_scalar(text, i)); d != 0) {
            digits += d;
        }
    }
    std::size_t zeros = 0;
    while (digits.size() - zeros >= 2 && digits.compare(zeros, 2, "00") == 0) {
        zeros += 2;
    }
    digits.erase(0, zeros);

    if (digits.size() <= 1) {
        // left unchanged
    } else if (digits.starts_with("98")) {
        if (digits.size() == 12) {
            digits = "0" + digits.substr(2);
        }
    } else if (digits.size() == 10 && digits.front() == '9') {
        digits = "0" + digits;
    }
    if (digits.size() < 5 || digits.size() > 13) {
        return std::nullopt;
    }
    return digits;
}

std::optional<std::string> parse_modem_line(std::string_view line) {
    std::string upper(line);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    if (upper.size() >= 4 && (upper.starts_with("DATE") || upper.starts_with("TIME"))) {
        return std::nullopt;
    }
    if (trim_white_space(upper) == "RING") {
        return std::nullopt;
    }

    std::optional<std::string> best;
    std::string run;
    auto end_run = [&] {
        if (auto number = normalize_phone(run);
            number && (!best || number->size() > best->size())) {
            best = std::move(number);
        }
        run.clear();
    };
    for (std::size_t i = 0; i < line.size();) {
        const char32_t c = next_scalar(line, i);
        if (c >= U'0' && c <= U'9') {
            run += static_cast<char>(c);
        } else if (c == U'+' && run.empty()) {
            run += '+';
        } else {
            end_run();
        }
    }
    end_run(); // the blank after the last character
    return best;
}

} // namespace vorlu::callerid
