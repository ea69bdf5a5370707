// Semantic versions (Semantic Versioning 2.0.0): reading, the normal text form and the order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.h"

namespace vorlu::semver {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;   // pre-release identifiers joined by ".", empty when none
    std::string build; // build identifiers joined by ".", empty when none
};

// Reads "MAJOR.MINOR.PATCH[-PRE][+BUILD]" exactly: no blanks, no leading "v", no leading zeros in
// the numbers or in numeric pre-release identifiers. The error says what was wrong.
Result<Version> parse(std::string_view text);

// "1.2.3", then "-" and the pre-release part and "+" and the build part when they exist.
std::string to_string(const Version& version);

// Negative, zero or positive. Major, minor and patch numerically; a pre-release is lower than the
// release of the same numbers, and pre-releases compare identifier by identifier (numeric ones as
// numbers and below alphanumeric ones, a shorter list below a longer one with the same start).
// The build part decides only between versions that are otherwise equal.
int compare(const Version& a, const Version& b);

inline bool operator==(const Version& a, const Version& b) {
    return compare(a, b) == 0;
}
inline bool operator<(const Version& a, const Version& b) {
    return compare(a, b) < 0;
}
inline bool operator>(const Version& a, const Version& b) {
    return compare(a, b) > 0;
}

// A version code of the form major*10000 + minor*100 + patch, as the panel sees it.
std::uint64_t version_code(const Version& version);

} // namespace vorlu::semver
