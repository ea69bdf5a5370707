// Output of the print service's status tool: the first input line stands for "lpstat -d", the
// rest for "lpstat -e". Every entry must come out trimmed, non-empty and valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "printing/detail.h"
#include "support/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes =
        vorlu::text::to_utf8_lossy({reinterpret_cast<const char*>(data), size});
    const size_t split = bytes.find('\n');
    const std::string default_output = bytes.substr(0, split);
    const std::string list_output = split == std::string::npos ? "" : bytes.substr(split + 1);

    const auto entries = vorlu::printing::detail::printer_entries(default_output, list_output);
    for (const auto& entry : entries) {
        const std::string name = entry["name"].get<std::string>();
        if (name.empty() || vorlu::text::trim_white_space(name) != name ||
            name.find('\n') != std::string::npos || !vorlu::text::is_valid_utf8(name)) {
            std::abort();
        }
    }
    (void)entries.dump();
    return 0;
}
