/*
 * Parses semantic version text with a cursor, a string_view that each reader shortens as it
 * consumes: first three numbers, then optional dot-separated pre-release and build identifiers,
 * checked segment by segment. Versions are ordered by their numbers, then by their pre-release and
 * build parts identifier by identifier. They can be formatted back to text, and a numeric code
 * packs the three numbers.
 */
#include "support/semver.h"

#include <fmt/format.h>

namespace vorlu::semver {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}
bool is_numeric(std::string_view s) {
    if (s.empty()) {
        return false;
    }
    for (char c : s) {
        if (!is_digit(c)) {
            return false;
        }
    }
    return true;
}

// Shows the next character in fmt's debug form, quoted and escaped; every caller passes a
// non-empty rest.
std::string describe_char(std::string_view rest) {
    return fmt::format("unexpected character {:?}", rest.substr(0, 1));
}

// Reads one number of the core at the front of `rest`.
Result<std::uint64_t> read_number(std::string_view& rest, const char* what) {
    if (rest.empty()) {
        return make_error(fmt::format("unexpected end of input while parsing {}", what));
    }
    if (!is_digit(rest.front())) {
        return make_error(fmt::format("{} while parsing {}", describe_char(rest), what));
    }
    size_t n = 0;
    while (n < rest.size() && is_digit(rest[n])) {
        ++n;
    }
    // The digits are counted before this check, so a lone 0 passes while 01 or 007 is refused.
    if (n > 1 && rest.front() == '0') {
        return make_error(fmt::format("invalid leading zero in {}", what));
    }
    std::uint64_t value = 0;
    for (size_t i = 0; i < n; ++i) {
        const auto digit = static_cast<std::uint64_t>(rest[i] - '0');
        // Tests value*10 + digit <= UINT64_MAX without overflowing: 18446744073709551615 parses,
        // while the final digit of 18446744073709551616 finds value 1844674407370955161 above (MAX
        // - 6) / 10 and fails.
        if (value > (UINT64_MAX - digit) / 10) {
            return make_error(fmt::format("value of {} exceeds u64::MAX", what));
        }
        value = value * 10 + digit;
    }
    rest.remove_prefix(n);
    return value;
}

// Reads dot-separated identifiers up to `stop` (or the end) from the front of `rest`.
Result<std::string> read_identifiers(std::string_view& rest, char stop, const char* what,
                                     bool numeric_leading_zero_allowed) {
    // The part ends at stop; with '\0' as stop it runs to the end unless the text holds a NUL
    // byte, which parse then reports as left over.
    size_t end = rest.find(stop);
    std::string_view part = rest.substr(0, end);
    size_t start = 0;
    while (true) {
        size_t dot = part.find('.', start);
        // A segment runs from start to the next dot, or to the end of the part when there is none.
        std::string_view id = part.substr(start, dot == std::string_view::npos ? dot : dot - start);
        // Catches a leading, trailing or doubled dot, and a '-' or '+' with nothing after it.
        if (id.empty()) {
            return make_error(fmt::format("empty identifier segment in {}", what));
        }
        for (char c : id) {
            if (!is_identifier_char(c)) {
                return make_error(
                    fmt::format("unexpected character {:?} in {}", std::string_view(&c, 1), what));
            }
        }
        // Build metadata passes true here, so a numeric build identifier such as 007 is accepted.
        if (!numeric_leading_zero_allowed && is_numeric(id) && id.size() > 1 && id.front() == '0') {
            return make_error(fmt::format("invalid leading zero in {}", what));
        }
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    rest.remove_prefix(part.size());
    return std::string(part);
}

// Numeric identifiers compare as numbers (of any length) and below alphanumeric ones.
int compare_identifier(std::string_view a, std::string_view b) {
    const bool an = is_numeric(a);
    const bool bn = is_numeric(b);
    if (an && bn) {
        auto strip = [](std::string_view s) {
            size_t i = 0;
            // Keeps at least one digit, so 000 becomes 0.
            while (i + 1 < s.size() && s[i] == '0') {
                ++i;
            }
            return s.substr(i);
        };
        std::string_view sa = strip(a);
        std::string_view sb = strip(b);
        // With leading zeros gone, more digits means a larger number: 10 beats 9, though 1 sorts
        // before 9 as text.
        if (sa.size() != sb.size()) {
            return sa.size() < sb.size() ? -1 : 1;
        }
        if (int c = sa.compare(sb); c != 0) {
            return c < 0 ? -1 : 1;
        }
        // Equal numbers written differently (build identifiers may carry leading zeros).
        return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    }
    if (an != bn) {
        // A numeric identifier sorts below an alphanumeric one: 1 < alpha.
        return an ? -1 : 1;
    }
    // Alphanumeric identifiers compare byte by byte in ASCII order, so Beta < alpha.
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compare_identifiers(std::string_view a, std::string_view b) {
    while (true) {
        size_t da = a.find('.');
        size_t db = b.find('.');
        if (int c = compare_identifier(a.substr(0, da), b.substr(0, db)); c != 0) {
            return c;
        }
        const bool more_a = da != std::string_view::npos;
        const bool more_b = db != std::string_view::npos;
        // When either list runs out after equal segments, the longer list is greater: alpha <
        // alpha.1.
        if (!more_a || !more_b) {
            return more_a == more_b ? 0 : (more_a ? 1 : -1);
        }
        a.remove_prefix(da + 1);
        b.remove_prefix(db + 1);
    }
}

int compare_numbers(std::uint64_t a, std::uint64_t b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

} // namespace

Result<Version> parse(std::string_view text) {
    if (text.empty()) {
        return make_error("empty string, expected a semver version");
    }
    std::string_view rest = text;
    Version v;
    auto major = read_number(rest, "major version number");
    if (!major) {
        return Error{major.error()};
    }
    v.major = *major;
    // Each number must be followed by a dot; the message names either the end of input or the
    // character found instead.
    if (rest.empty() || rest.front() != '.') {
        return make_error(rest.empty()
                              ? "unexpected end of input while parsing minor version number"
                              : describe_char(rest) + " after major version number");
    }
    rest.remove_prefix(1);
    auto minor = read_number(rest, "minor version number");
    if (!minor) {
        return Error{minor.error()};
    }
    v.minor = *minor;
    if (rest.empty() || rest.front() != '.') {
        return make_error(rest.empty()
                              ? "unexpected end of input while parsing patch version number"
                              : describe_char(rest) + " after minor version number");
    }
    rest.remove_prefix(1);
    auto patch = read_number(rest, "patch version number");
    if (!patch) {
        return Error{patch.error()};
    }
    v.patch = *patch;
    // The pre-release part ends at '+' or at the end; only then may build metadata follow.
    if (!rest.empty() && rest.front() == '-') {
        rest.remove_prefix(1);
        auto pre = read_identifiers(rest, '+', "pre-release identifier", false);
        if (!pre) {
            return Error{pre.error()};
        }
        v.pre = std::move(*pre);
    }
    if (!rest.empty() && rest.front() == '+') {
        rest.remove_prefix(1);
        auto build = read_identifiers(rest, '\0', "build metadata", true);
        if (!build) {
            return Error{build.error()};
        }
        v.build = std::move(*build);
    }
    // Reached with text after the patch number that starts neither part, as in 1.2.3x, or with a
    // NUL byte in the build part.
    if (!rest.empty()) {
        return make_error(describe_char(rest) + " after patch version number");
    }
    return v;
}

std::string to_string(const Version& v) {
    std::string out = fmt::format("{}.{}.{}", v.major, v.minor, v.patch);
    if (!v.pre.empty()) {
        out += '-';
        out += v.pre;
    }
    if (!v.build.empty()) {
        out += '+';
        out += v.build;
    }
    return out;
}

int compare(const Version& a, const Version& b) {
    if (int c = compare_numbers(a.major, b.major); c != 0) {
        return c;
    }
    if (int c = compare_numbers(a.minor, b.minor); c != 0) {
        return c;
    }
    if (int c = compare_numbers(a.patch, b.patch); c != 0) {
        return c;
    }
    // A pre-release sorts below the release: 1.0.0-alpha < 1.0.0.
    if (a.pre.empty() != b.pre.empty()) {
        return a.pre.empty() ? 1 : -1;
    }
    if (!a.pre.empty()) {
        if (int c = compare_identifiers(a.pre, b.pre); c != 0) {
            return c;
        }
    }
    // Unlike the pre-release, a build part sorts above its absence: 1.0.0 < 1.0.0+1.
    if (a.build.empty() != b.build.empty()) {
        return a.build.empty() ? -1 : 1;
    }
    return a.build.empty() ? 0 : compare_identifiers(a.build, b.build);
}

std::uint64_t version_code(const Version& v) {
    // Example: 1.2.3 gives 10203.
    return v.major * 10000 + v.minor * 100 + v.patch;
}

} // namespace vorlu::semver
