/*
 * Reads and writes the window-state JSON file and decides where a remembered window goes. parse
 * accepts only one object whose every value is a complete window object and whose keys never
 * repeat at any depth; serialize writes the fixed layout back, and load and save wrap both around
 * the file in a folder.
 */
#include "support/window_state.h"

#include <array>
#include <limits>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "support/files.h"
#include "support/json_read.h"

namespace vorlu::window_state {
namespace {

using json = nlohmann::json;

// A repeated key anywhere makes the file unusable; the JSON reader alone keeps the last one.
bool has_repeated_key(std::string_view text) {
    // One seen-key record per open object, so equal keys in different objects do not count.
    std::vector<json_read::FieldsSeen> open_objects;
    bool repeated = false;
    json::parser_callback_t callback = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
        case json::parse_event_t::object_start:
            open_objects.emplace_back();
            break;
        case json::parse_event_t::object_end:
            if (!open_objects.empty()) {
                open_objects.pop_back();
            }
            break;
        case json::parse_event_t::key:
            // A false answer from note marks a repeat; the callback always returns true, so
            // parsing runs to the end.
            if (!open_objects.empty() && !open_objects.back().note(parsed.get<std::string>())) {
                repeated = true;
            }
            break;
        default:
            break;
        }
        return true;
    };
    // The parsed value is thrown away; only the callback's record matters.
    json parsed = json::parse(text.begin(), text.end(), callback, false);
    (void)parsed;
    return repeated;
}

template <class Int> bool read_integer(const json& object, const char* key, Int& out) {
    auto it = object.find(key);
    if (it == object.end()) {
        return false;
    }
    // Non-negative integers are held as unsigned and checked against the maximum only: 3000000000
    // for an int32_t fails against 2147483647.
    if (it->is_number_unsigned()) {
        auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
            return false;
        }
        out = static_cast<Int>(v);
        return true;
    }
    // Negative ones are checked on both sides, so -1 for a uint32_t width fails; floats and other
    // types give false.
    if (it->is_number_integer()) {
        auto v = it->get<std::int64_t>();
        if (v < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
            v > static_cast<std::int64_t>(std::numeric_limits<Int>::max())) {
            return false;
        }
        out = static_cast<Int>(v);
        return true;
    }
    return false;
}

bool read_bool(const json& object, const char* key, bool& out) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) {
        return false;
    }
    out = it->get<bool>();
    return true;
}

std::optional<Entry> read_entry(const json& object) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    Entry e;
    // Stops at the first missing or bad member; members beyond these ten are not looked at.
    bool ok =
        read_integer(object, "width", e.width) && read_integer(object, "height", e.height) &&
        read_integer(object, "x", e.x) && read_integer(object, "y", e.y) &&
        read_integer(object, "prev_x", e.prev_x) && read_integer(object, "prev_y", e.prev_y) &&
        read_bool(object, "maximized", e.maximized) && read_bool(object, "visible", e.visible) &&
        read_bool(object, "decorated", e.decorated) &&
        read_bool(object, "fullscreen", e.fullscreen);
    if (!ok) {
        return std::nullopt;
    }
    return e;
}

bool contains(const Rect& r, std::int64_t x, std::int64_t y) {
    // Right and bottom edges are exclusive and summed in 64 bits, so x plus width cannot overflow.
    return x >= r.x && x < static_cast<std::int64_t>(r.x) + r.width && y >= r.y &&
           y < static_cast<std::int64_t>(r.y) + r.height;
}

} // namespace

std::optional<Entries> parse(std::string_view text) {
    json root = json::parse(text.begin(), text.end(), nullptr, false);
    // The repeat scan runs only on text that already parsed as an object.
    if (root.is_discarded() || !root.is_object() || has_repeated_key(text)) {
        return std::nullopt;
    }
    Entries entries;
    for (auto it = root.begin(); it != root.end(); ++it) {
        auto entry = read_entry(it.value());
        if (!entry) {
            return std::nullopt;
        }
        entries.emplace(it.key(), *entry);
    }
    return entries;
}

std::string serialize(const Entries& entries) {
    // The loop below would otherwise write a brace, a line feed and a brace.
    if (entries.empty()) {
        return "{}";
    }
    auto b = [](bool v) { return v ? "true" : "false"; };
    std::ostringstream out;
    out << "{";
    bool first = true;
    for (const auto& [label, e] : entries) {
        out << (first ? "\n" : ",\n");
        first = false;
        // Invalid UTF-8 in a label is replaced, not thrown on; the map's sorted order fixes the
        // order of windows.
        out << "  " << json(label).dump(-1, ' ', false, json::error_handler_t::replace) << ": {\n"
            << "    \"width\": " << e.width << ",\n"
            << "    \"height\": " << e.height << ",\n"
            << "    \"x\": " << e.x << ",\n"
            << "    \"y\": " << e.y << ",\n"
            << "    \"prev_x\": " << e.prev_x << ",\n"
            << "    \"prev_y\": " << e.prev_y << ",\n"
            << "    \"maximized\": " << b(e.maximized) << ",\n"
            << "    \"visible\": " << b(e.visible) << ",\n"
            << "    \"decorated\": " << b(e.decorated) << ",\n"
            << "    \"fullscreen\": " << b(e.fullscreen) << "\n"
            << "  }";
    }
    out << "\n}";
    return out.str();
}

bool is_default(const Entry& entry) {
    // The default has visible and decorated true, so all-zero, all-false fields are not default.
    return entry == Entry{};
}

bool position_on_monitors(const Entry& e, const std::vector<Rect>& monitors) {
    const std::int64_t left = e.x;
    const std::int64_t top = e.y;
    const std::int64_t right = left + e.width;
    const std::int64_t bottom = top + e.height;
    const std::array<std::pair<std::int64_t, std::int64_t>, 4> corners{
        {{left, top}, {right, top}, {left, bottom}, {right, bottom}}};
    // No monitors gives false, as does a monitor lying wholly inside the window without touching a
    // corner.
    for (const Rect& m : monitors) {
        for (const auto& [cx, cy] : corners) {
            if (contains(m, cx, cy)) {
                return true;
            }
        }
    }
    return false;
}

std::optional<std::pair<std::int32_t, std::int32_t>>
position_to_apply(const Entry& entry, const std::vector<Rect>& monitors) {
    if (!position_on_monitors(entry, monitors)) {
        return std::nullopt;
    }
    // The test above uses x and y even when the previous position is returned.
    if (entry.maximized) {
        return std::make_pair(entry.prev_x, entry.prev_y);
    }
    return std::make_pair(entry.x, entry.y);
}

void record_move(Entry& entry, std::int32_t x, std::int32_t y) {
    // Copied before being overwritten, or both pairs would end equal.
    entry.prev_x = entry.x;
    entry.prev_y = entry.y;
    entry.x = x;
    entry.y = y;
}

std::optional<Entries> load(const std::filesystem::path& folder) {
    const auto text = files::read_whole_file(folder / std::string(kFileName));
    // Missing or unreadable and unusable files both give none.
    if (!text) {
        return std::nullopt;
    }
    return parse(*text);
}

bool save(const std::filesystem::path& folder, const Entries& entries) {
    std::error_code ec;
    // Errors here are ignored; the write's result alone is returned.
    std::filesystem::create_directories(folder, ec);
    return files::write_whole_file(folder / std::string(kFileName), serialize(entries)).ok();
}

} // namespace vorlu::window_state
