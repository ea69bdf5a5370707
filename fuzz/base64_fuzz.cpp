// Base64 text from the panel (print_raw): the strict decoder either refuses with one of its
// texts or decodes a text that is exactly the canonical encoding of its result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base64_encode.h"
#include "printing/base64.h"

namespace {

bool starts_with(const std::string& s, std::string_view prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto decoded = vorlu::printing::decode_base64(text);
    if (decoded.ok()) {
        if (vorlu::testing::encode_base64(*decoded) != text) {
            std::abort();
        }
        return 0;
    }
    const std::string& e = decoded.error();
    if (!starts_with(e, "Invalid symbol ") && !starts_with(e, "Invalid input length: ") &&
        e != "Invalid padding" && !starts_with(e, "Invalid last symbol ")) {
        std::abort();
    }
    return 0;
}
