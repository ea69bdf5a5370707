/*
 * Draws sixteen random bytes, forces the version and variant bits, and writes them as 32
 * lower-case hex digits with four hyphens.
 */
#include "support/uuid.h"

#include <cstdint>

#include "support/random.h"

namespace vorlu::uuid {

std::string new_v4() {
    std::uint8_t b[16];
    random::fill(b);
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40); // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80); // variant 10
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping of 36 characters.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out.push_back('-');
        }
        out.push_back(kHex[b[i] >> 4]);
        out.push_back(kHex[b[i] & 0x0F]);
    }
    return out;
}

} // namespace vorlu::uuid
