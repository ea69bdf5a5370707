/*
 * Serves the program's compiled-in byte arrays, which are declared here as extern symbols. The
 * boot page is stored Brotli-compressed and is inflated on every request by a private streaming
 * decoder. The three tray images are returned as views straight over their arrays. Nothing is
 * cached, so each app_asset call decodes again and returns its own string.
 */
#include "config/assets.h"

#include <cstddef>
#include <cstdint>

#include <brotli/decode.h>

namespace vorlu::embedded {
extern const unsigned char boot_page_br[];
extern const std::size_t boot_page_br_size;
extern const unsigned char tray_icon_png[];
extern const std::size_t tray_icon_png_size;
extern const unsigned char tray_icon_symbolic_svg[];
extern const std::size_t tray_icon_symbolic_svg_size;
extern const unsigned char tray_icon_color_png[];
extern const std::size_t tray_icon_color_png_size;
} // namespace vorlu::embedded

namespace vorlu::config {
namespace {

// Streams the whole input through one decoder instance, 8 KiB of output per round, and appends
// each round's bytes to out. The loop runs only while the decoder asks for more output, so
// success, an error or truncated input all end it. Only success yields a value.
std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) {
        return std::nullopt;
    }
    std::string out;
    std::size_t available_in = size;
    const std::uint8_t* next_in = data;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        // Output space only; the decoder keeps its progress in state across rounds, so the same
        // buffer is reused.
        std::uint8_t buffer[8192];
        std::size_t available_out = sizeof buffer;
        std::uint8_t* next_out = buffer;
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                               &next_out, nullptr);
        // The buffer size minus the space still free is what this round wrote; for example, 8192 −
        // 192 leaves 8000 bytes appended.
        out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    }
    // Released before the result check, so the failing path frees the decoder too.
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS) {
        return std::nullopt;
    }
    return out;
}

} // namespace

std::optional<std::string> app_asset(std::string_view path) {
    // Exact match only: "/", "/index.html?x" or any other text returns none.
    if (path == "/index.html") {
        return brotli_decompress(embedded::boot_page_br, embedded::boot_page_br_size);
    }
    return std::nullopt;
}

std::string_view tray_icon_png() {
    // The view spans the array itself and stays valid for the whole run; the bytes are binary
    // image data, not NUL-terminated text.
    return {reinterpret_cast<const char*>(embedded::tray_icon_png), embedded::tray_icon_png_size};
}

std::string_view tray_icon_symbolic_svg() {
    return {reinterpret_cast<const char*>(embedded::tray_icon_symbolic_svg),
            embedded::tray_icon_symbolic_svg_size};
}

std::string_view tray_icon_color_png() {
    return {reinterpret_cast<const char*>(embedded::tray_icon_color_png),
            embedded::tray_icon_color_png_size};
}

} // namespace vorlu::config
