// The window-state file ".window-state.json": what it holds, how it is read and written, and the
// rules by which a stored entry is applied and kept up to date. Pure functions; the window shell
// supplies the windows and the monitors.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlu::window_state {

inline constexpr std::string_view kFileName = ".window-state.json";
// The second screen is never remembered.
inline constexpr std::string_view kExcludedLabel = "display";

// One remembered window. Sizes and positions are physical pixels; the position is the outer
// frame's top-left corner in desktop coordinates.
struct Entry {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t prev_x = 0;
    std::int32_t prev_y = 0;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;
    bool operator==(const Entry&) const = default;
};

using Entries = std::map<std::string, Entry, std::less<>>;

// A monitor rectangle in physical pixels.
struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Reads the file's text. Every window object needs all ten members, each once and in range;
// anything else (a missing or repeated member, a wrong type, a value out of range, text that is
// not such an object) makes the whole file unusable: none.
std::optional<Entries> parse(std::string_view text);

// The exact written form: two-blank indentation, members in the fixed order, no final line feed.
std::string serialize(const Entries& entries);

// Whether `entry` is the all-default one (nothing to apply).
bool is_default(const Entry& entry);

// Whether at least one corner of the stored rectangle lies on one of `monitors`.
bool position_on_monitors(const Entry& entry, const std::vector<Rect>& monitors);

// Where the outer frame goes when the entry is applied: ("prev_x", "prev_y") for a maximised
// window, ("x", "y") otherwise; none when no corner lies on a monitor.
std::optional<std::pair<std::int32_t, std::int32_t>>
position_to_apply(const Entry& entry, const std::vector<Rect>& monitors);

// A move to (x, y): the old position becomes the previous one.
void record_move(Entry& entry, std::int32_t x, std::int32_t y);

// Reads the file in `folder`; none when it is missing or unusable.
std::optional<Entries> load(const std::filesystem::path& folder);

// Creates `folder` with its parents and writes the whole file; false on any failure.
bool save(const std::filesystem::path& folder, const Entries& entries);

} // namespace vorlu::window_state
