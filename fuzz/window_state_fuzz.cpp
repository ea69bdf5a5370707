// The window-state file: any bytes left in .window-state.json, read, written back and applied
// against a few monitor layouts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <vector>

#include "support/window_state.h"

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace ws = vorlu::window_state;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto entries = ws::parse(bytes);
    if (!entries) {
        return 0;
    }
    // The written form reads back as the same entries and is written the same again.
    const std::string text = ws::serialize(*entries);
    const auto again = ws::parse(text);
    check(again && *again == *entries && ws::serialize(*again) == text);

    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
    const std::vector<std::vector<ws::Rect>> layouts = {
        {},
        {{0, 0, 1920, 1080}},
        {{0, 0, 1920, 1080}, {1920, -200, 2560, 1440}},
        {{kMin, kMin, kMax, kMax}},
    };
    for (const auto& [label, entry] : *entries) {
        for (const auto& monitors : layouts) {
            const auto position = ws::position_to_apply(entry, monitors);
            check(position.has_value() == ws::position_on_monitors(entry, monitors));
        }
        ws::Entry moved = entry;
        ws::record_move(moved, entry.y, entry.x);
        check(moved.prev_x == entry.x && moved.prev_y == entry.y);
        (void)ws::is_default(entry);
    }
    return 0;
}
