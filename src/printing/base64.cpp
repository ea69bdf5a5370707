/*
 * Decodes padded standard Base64 in two passes: every check runs first, in a fixed order so the
 * first problem found names the error, and only then are bytes written. Each whole group before
 * final_start gives three bytes; the final group, two to four symbols padded to four, gives one to
 * three more.
 */
#include "printing/base64.h"

#include <fmt/format.h>

#include "support/base64.h"

namespace vorlu::printing {
namespace {

using base64::kNotSymbol;
using base64::kPad;
using base64::symbol_value;

Error invalid_symbol(std::string_view text, size_t offset) {
    return make_error(fmt::format("Invalid symbol {}, offset {}.",
                                  static_cast<unsigned char>(text[offset]), offset));
}

} // namespace

Result<Bytes> decode_base64(std::string_view text) {
    const size_t length = text.size();
    if (length == 0) {
        return Bytes{};
    }
    // Start of the final group, a full four when the length divides by four; e.g. length 10 gives
    // 8, length 8 gives 4.
    const size_t final_start = length - (length % 4 == 0 ? 4 : length % 4);

    // The checks run in a fixed order: the first one that applies names the error.
    if (length % 4 == 1 && text.back() != kPad && symbol_value(text.back()) == kNotSymbol) {
        return invalid_symbol(text, length - 1);
    }
    for (size_t i = 0; i < final_start; ++i) {
        if (symbol_value(text[i]) == kNotSymbol) {
            return invalid_symbol(text, i);
        }
    }

    size_t symbols = 0;
    size_t pads = 0;
    size_t first_pad = 0;
    for (size_t i = final_start; i < length; ++i) {
        const size_t position = i - final_start;
        if (text[i] == kPad) {
            // Padding in the first two positions of the final group is never valid; e.g. "Q==="
            // fails at its first "=".
            if (position < 2) {
                return invalid_symbol(text, pads > 0 ? first_pad : i);
            }
            if (pads == 0) {
                first_pad = i;
            }
            ++pads;
        } else if (symbol_value(text[i]) != kNotSymbol) {
            if (pads > 0) {
                return invalid_symbol(text, first_pad);
            }
            ++symbols;
        } else {
            return invalid_symbol(text, i);
        }
    }
    // One symbol holds only six bits, not a byte; e.g. five symbols with no padding end here.
    if (symbols == 1) {
        return make_error(fmt::format("Invalid input length: {}", length));
    }
    // Unpadded final groups fail here; e.g. "QQ" has two symbols and no pads.
    if (symbols + pads != 4) {
        return make_error("Invalid padding");
    }

    // Two symbols carry one byte and four spare bits, three carry two bytes and two spare bits.
    const size_t last_symbol = final_start + symbols - 1;
    const unsigned spare_mask = symbols == 2 ? 0x0F : symbols == 3 ? 0x03 : 0x00;
    if ((static_cast<unsigned>(symbol_value(text[last_symbol])) & spare_mask) != 0) {
        return make_error(fmt::format("Invalid last symbol {}, offset {}.",
                                      static_cast<unsigned char>(text[last_symbol]), last_symbol));
    }

    // Every symbol is known to be valid from here on.
    Bytes out((final_start / 4) * 3 + (symbols - 1));
    // The output was sized as three bytes per whole group plus one less than the final group's
    // symbols; e.g. "QUJDRA==" gives 3 + 1 = 4 bytes.
    size_t o = 0;
    for (size_t i = 0; i < final_start; i += 4) {
        const unsigned v = (static_cast<unsigned>(symbol_value(text[i])) << 18) |
                           (static_cast<unsigned>(symbol_value(text[i + 1])) << 12) |
                           (static_cast<unsigned>(symbol_value(text[i + 2])) << 6) |
                           static_cast<unsigned>(symbol_value(text[i + 3]));
        out[o++] = static_cast<std::uint8_t>(v >> 16);
        out[o++] = static_cast<std::uint8_t>(v >> 8);
        out[o++] = static_cast<std::uint8_t>(v);
    }
    unsigned tail = 0;
    // Missing symbols shift in as zero so the 24 bits line up as in a full group; the top one or
    // two bytes are then taken.
    for (size_t k = 0; k < 4; ++k) {
        const unsigned value =
            k < symbols ? static_cast<unsigned>(symbol_value(text[final_start + k])) : 0;
        tail = (tail << 6) | value;
    }
    for (size_t k = 0; k + 1 < symbols; ++k) {
        out[o++] = static_cast<std::uint8_t>(tail >> (16 - 8 * k));
    }
    return out;
}

} // namespace vorlu::printing
