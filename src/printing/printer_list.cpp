// The printer list from the print service's status tool.
#include "printing/detail.h"
#include "support/process.h"
#include "support/text.h"

namespace vorlu::printing::detail {
nlohmann::ordered_json printer_entries(std::string_view default_output,
                                       std::string_view list_output) {
    // "system default destination: NAME"; the name is whatever follows the last colon.
    const size_t colon = default_output.rfind(':');
    const std::string_view default_name = text::trim_white_space(
        colon == std::string_view::npos ? default_output : default_output.substr(colon + 1));

    auto entries = nlohmann::ordered_json::array();
    size_t start = 0;
    while (start <= list_output.size()) {
        size_t end = list_output.find('\n', start);
        if (end == std::string_view::npos) {
            end = list_output.size();
        }
        const std::string_view name =
            text::trim_white_space(list_output.substr(start, end - start));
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
