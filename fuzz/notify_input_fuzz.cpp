// The `input` argument of `notify` from the panel: its JSON text and its parsed value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "notify/notify.h"

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

bool same(const vorlu::notify::NotifyInput& a, const vorlu::notify::NotifyInput& b) {
    return a.title == b.title && a.body == b.body && a.url == b.url && a.sound == b.sound;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorlu::notify;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const auto from_text = read_notify_input_text(bytes);
    const auto value = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    check(!from_text || !value.is_discarded()); // the text reader takes only JSON
    if (value.is_discarded()) {
        return 0;
    }
    const auto from_value = read_notify_input(value);
    // The value reader, which no longer sees repeated keys, takes whatever the text reader takes
    // and reads the same input from it.
    if (from_text) {
        check(from_value && same(*from_text, *from_value));
    }
    // A value without repeated keys reads the same either way.
    if (from_value) {
        const auto again = read_notify_input_text(value.dump());
        check(again && same(*again, *from_value));
    }
    return 0;
}
