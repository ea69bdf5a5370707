/*
 * Fills spans from getentropy in chunks of at most 256 bytes, and renders random bytes as hex,
 * high nibble first.
 */
#include "support/random.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace vorlu::random {

void fill(std::span<std::uint8_t> bytes) {
    // getentropy fills up to 256 bytes at once, or fails.
    constexpr std::size_t kMostAtOnce = 256;
    while (!bytes.empty()) {
        const std::size_t now = std::min(bytes.size(), kMostAtOnce);
        if (::getentropy(bytes.data(), now) != 0) {
            std::abort();
        }
        // Each pass fills the next unfilled chunk; 600 bytes take calls of 256, 256 and 88.
        bytes = bytes.subspan(now);
    }
}

std::string hex(std::size_t count) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::vector<std::uint8_t> bytes(count);
    fill(bytes);
    std::string out;
    out.reserve(2 * count);
    for (std::uint8_t b : bytes) {
        // Byte 0xA7 gives 'a' then '7'.
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0x0F]);
    }
    return out;
}

} // namespace vorlu::random
