// The installation-id file's content: any bytes a user or another program left in it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/process_values.h"
#include "support/text.h"

namespace {

bool starts_or_ends_with_white_space(std::string_view text) {
    // The ASCII white space and the multi-byte ones of the trimming rule, checked independently.
    static constexpr std::string_view kWhiteSpace[] = {
        " ",
        "\t",
        "\n",
        "\v",
        "\f",
        "\r",
        "\xC2\x85",
        "\xC2\xA0",
        "\xE1\x9A\x80",
        "\xE2\x80\x80",
        "\xE2\x80\x81",
        "\xE2\x80\x82",
        "\xE2\x80\x83",
        "\xE2\x80\x84",
        "\xE2\x80\x85",
        "\xE2\x80\x86",
        "\xE2\x80\x87",
        "\xE2\x80\x88",
        "\xE2\x80\x89",
        "\xE2\x80\x8A",
        "\xE2\x80\xA8",
        "\xE2\x80\xA9",
        "\xE2\x80\xAF",
        "\xE2\x81\x9F",
        "\xE3\x80\x80",
    };
    for (std::string_view w : kWhiteSpace) {
        if (text.starts_with(w) || text.ends_with(w)) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (!vorlu::text::is_valid_utf8(bytes)) {
        return 0; // such a file is replaced without being trimmed
    }
    const std::string_view trimmed = vorlu::text::trim_white_space(bytes);
    // A piece of the input, still valid UTF-8, with no white space left at either end.
    if (trimmed.data() < bytes.data() || trimmed.data() + trimmed.size() > bytes.data() + size) {
        std::abort();
    }
    if (!vorlu::text::is_valid_utf8(trimmed) || starts_or_ends_with_white_space(trimmed)) {
        std::abort();
    }
    // Trimming is idempotent.
    if (vorlu::text::trim_white_space(trimmed) != trimmed) {
        std::abort();
    }
    return 0;
}
