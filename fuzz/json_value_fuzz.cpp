// JSON text from the panel: parsing, naming every value as the argument errors do, and the UTF-8
// checks that guard texts taken from outside.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/text.h"

namespace {

void name_all(const nlohmann::json& value, int depth) {
    const std::string name = vorlu::text::describe_json_value(value);
    if (name.empty() || !vorlu::text::is_valid_utf8(name)) {
        std::abort();
    }
    if (depth > 64 || !value.is_structured()) {
        return;
    }
    for (const auto& child : value) {
        name_all(child, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const std::string lossy = vorlu::text::to_utf8_lossy(bytes);
    if (!vorlu::text::is_valid_utf8(lossy)) {
        std::abort();
    }
    if (vorlu::text::is_valid_utf8(bytes) && lossy != bytes) {
        std::abort();
    }

    const auto value = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (!value.is_discarded()) {
        name_all(value, 0);
    }
    return 0;
}
