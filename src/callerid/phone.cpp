// The phone normal form and the caller number in a modem line.

#include <algorithm>
#include <cstdint>

#include "callerid/callerid.h"
#include "support/text.h"

namespace vorlu::callerid {
namespace {

// The scalar value at `s[i]`, U+FFFD for ill-formed bytes; advances `i`.
char32_t next_scalar(std::string_view s, std::size_t& i) {
    return text::next_scalar(s, i).value_or(U'\uFFFD');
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
            digits.replace(0, 2, "0"); // 98 9xx... -> 09xx...
        }
    } else if (digits.size() == 10 && digits.front() == '9') {
        digits.insert(digits.begin(), '0');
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
    if (text::trim_white_space(upper) == "RING") {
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
