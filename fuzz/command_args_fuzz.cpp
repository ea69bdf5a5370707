// Command arguments from the page: every reader on every key of any JSON value answers a value
// or an argument error, never anything else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/args.h"
#include "support/text.h"

namespace {

template <class T> void check(const vorlu::Result<T>& result) {
    if (!result && (result.error().rfind("invalid args `", 0) != 0 ||
                    !vorlu::text::is_valid_utf8(result.error()))) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto value = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) {
        return 0;
    }
    vorlu::shell::CommandRequest request;
    request.name = "fuzz";
    request.args = std::move(value);
    for (std::string_view key : {"count", "enabled", "monitor", "number", "patch", "printer"}) {
        check(vorlu::app::args::read_text(request, key));
        check(vorlu::app::args::read_optional_text(request, key));
        check(vorlu::app::args::read_flag(request, key));
        check(vorlu::app::args::read_u32(request, key));
        check(vorlu::app::args::read_json(request, key));
    }
    return 0;
}
