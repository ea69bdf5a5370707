// The standard Base64 alphabet (RFC 4648 section 4), which both the strict reading of receipt data
// and the bridge's lenient reading of a call's bytes are built on.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vorlu::base64 {

inline constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
inline constexpr char kPad = '=';
// The value of a byte that is no symbol of the alphabet (the pad is none either).
inline constexpr std::uint8_t kNotSymbol = 0xff;

namespace detail {
constexpr std::array<std::uint8_t, 256> make_symbol_values() {
    std::array<std::uint8_t, 256> values{};
    for (auto& v : values) {
        v = kNotSymbol;
    }
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return values;
}
inline constexpr std::array<std::uint8_t, 256> kSymbolValues = make_symbol_values();
} // namespace detail

// Any thread. The six bits that `c` stands for, or kNotSymbol.
constexpr std::uint8_t symbol_value(char c) {
    return detail::kSymbolValues[static_cast<unsigned char>(c)];
}

} // namespace vorlu::base64
