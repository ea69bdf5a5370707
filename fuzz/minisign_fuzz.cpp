// The update's minisign files: the public key and the signature the update host sends (each the
// standard Base64 of the file), and the check of downloaded bytes against them. The input is
// "key NUL signature NUL data"; each part alone also goes through its own reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updates/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorlu::updates::detail;
    std::string_view rest(reinterpret_cast<const char*>(data), size);

    std::string_view parts[3];
    for (int i = 0; i < 2; ++i) {
        const std::size_t nul = rest.find('\0');
        parts[i] = rest.substr(0, nul);
        rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    }
    parts[2] = rest;

    (void)decode_public_key(parts[0]);
    if (const auto signature = decode_signature(parts[1])) {
        if (signature->trusted_comment.find('\n') != std::string::npos) {
            std::abort(); // one line of the file
        }
    }
    (void)verify_update(parts[0], parts[1], parts[2], "1.2.0");
    return 0;
}
