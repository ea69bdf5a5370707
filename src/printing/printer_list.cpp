// The printer list from the print service's status tool.
#include "printing/detail.h"
#include "support/process.h"
#include "support/text.h"

namespace vorlu::printing::detail {
namespace {

// One code point of valid UTF-8 at `i`, and its length.
char32_t decode_at(std::string_view s, size_t i, size_t& length) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        length = 1;
        return c;
    }
    length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (i + length > s.size()) {
        length = 1;
        return 0xFFFD;
    }
    char32_t cp = c & (0x3F >> (length - 1));
    for (size_t k = 1; k < length; ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    return cp;
}

// The Unicode White_Space property.
bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

} // namespace

std::string_view trim_white_space(std::string_view text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t length = 0;
        if (!is_white_space(decode_at(text, start, length))) {
            break;
        }
        start += length;
    }
    size_t end = text.size();
    while (end > start) {
        size_t lead = end - 1;
        while (lead > start && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) {
            --lead;
        }
        size_t length = 0;
        if (!is_white_space(decode_at(text, lead, length))) {
            break;
        }
        end = lead;
    }
    return text.substr(start, end - start);
}

nlohmann::ordered_json printer_entries(std::string_view default_output,
                                       std::string_view list_output) {
    // "system default destination: NAME"; the name is whatever follows the last colon.
    const size_t colon = default_output.rfind(':');
    const std::string_view default_name = trim_white_space(
        colon == std::string_view::npos ? default_output : default_output.substr(colon + 1));

    auto entries = nlohmann::ordered_json::array();
    size_t start = 0;
    while (start <= list_output.size()) {
        size_t end = list_output.find('\n', start);
        if (end == std::string_view::npos) {
            end = list_output.size();
        }
        const std::string_view name = trim_white_space(list_output.substr(start, end - start));
        if (!name.empty()) {
            nlohmann::ordered_json entry;
            entry["name"] = std::string(name);
            entry["isDefault"] = name == default_name;
            entries.push_back(std::move(entry));
        }
        start = end + 1;
    }
    return entries;
}

Result<nlohmann::ordered_json> list_printers_with(const std::filesystem::path& lpstat) {
    // A "-d" run that fails to start leaves no default; its status and errors are not read.
    std::string default_output;
    if (auto d = process::run(lpstat, {"-d"})) {
        default_output = text::to_utf8_lossy(d->out);
    }
    auto e = process::run(lpstat, {"-e"});
    if (!e) {
        return make_error(e.error());
    }
    return printer_entries(default_output, text::to_utf8_lossy(e->out));
}

} // namespace vorlu::printing::detail
