/*
 * Keeps the remembered size, position and maximized state of each window by label, under one
 * mutex. Entries are loaded from and saved to the window-state file in an optional folder; with no
 * folder, nothing is loaded and saving succeeds without writing. Sizes and positions arrive in
 * logical units and are stored as physical pixels, multiplied by the window's scale. placement
 * answers at window creation and record_start fills the entry then, while record and
 * record_maximized track later changes.
 */
#include "shell/window_records.h"

#include <algorithm>

namespace vorlu::shell {
namespace {

std::uint32_t physical(int units, double scale) {
    // Truncates toward zero: 100 units at scale 1.25 give 125 pixels, and 101 give 126 (from
    // 126.25).
    return static_cast<std::uint32_t>(units * scale);
}

} // namespace

bool WindowRecords::remembers(std::string_view label) {
    return label != window_state::kExcludedLabel;
}

void WindowRecords::load(std::optional<std::filesystem::path> folder) {
    std::lock_guard lock(mutex_);
    folder_ = std::move(folder);
    if (folder_) {
        if (auto entries = window_state::load(*folder_)) {
            entries_ = std::move(*entries);
        }
    }
}

bool WindowRecords::save() {
    std::lock_guard lock(mutex_);
    return !folder_ || window_state::save(*folder_, entries_);
}

std::optional<WindowPlacement>
WindowRecords::placement(std::string_view label, const std::vector<window_state::Rect>& monitors) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(label);
    // An unremembered label, an unknown label, or an entry still all default gives none, so the
    // window's own spec decides.
    if (!remembers(label) || it == entries_.end() || window_state::is_default(it->second)) {
        return std::nullopt;
    }
    const window_state::Entry& stored = it->second;
    return WindowPlacement{window_state::position_to_apply(stored, monitors), stored.width,
                           stored.height, stored.maximized};
}

void WindowRecords::record_start(std::string_view label, int width, int height, WindowPoint at,
                                 double scale, bool maximized) {
    window_state::Entry entry;
    // Negative sizes count as zero before scaling.
    entry.width = physical(std::max(0, width), scale);
    entry.height = physical(std::max(0, height), scale);
    entry.x = static_cast<std::int32_t>(at.first * scale);
    entry.y = static_cast<std::int32_t>(at.second * scale);
    entry.maximized = maximized;
    std::lock_guard lock(mutex_);
    auto it = entries_.find(label);
    if (it != entries_.end()) {
        // An all-default stored entry keeps its untracked members.
        entry.visible = it->second.visible;
        entry.decorated = it->second.decorated;
        entry.fullscreen = it->second.fullscreen;
        it->second = entry;
    } else {
        entries_.emplace(std::string(label), entry);
    }
}

void WindowRecords::record_maximized(std::string_view label, bool maximized) {
    std::lock_guard lock(mutex_);
    entry_of(label).maximized = maximized;
}

bool WindowRecords::record(std::string_view label, const WindowFacts& facts, bool on_exit) {
    // A hidden window (closed to the tray) keeps what it was last seen with.
    if (!facts.shown) {
        return true;
    }
    std::lock_guard lock(mutex_);
    window_state::Entry& entry = entry_of(label);
    auto record_origin = [&] {
        const auto& origin = facts.origin;
        // Only a changed origin goes through record_move, so an unchanged one leaves the entry as
        // it is.
        if (origin && (entry.x != origin->first || entry.y != origin->second)) {
            window_state::record_move(entry, origin->first, origin->second);
        }
    };
    const bool has_size = facts.width > 0 && facts.height > 0;
    // On exit the maximized state is always stored, but size and position only for a window
    // neither minimized nor maximized. The result is whether the window reported a position.
    if (on_exit) {
        entry.maximized = facts.maximized;
        if (!facts.minimized && !facts.maximized) {
            if (has_size) {
                entry.width = physical(facts.width, facts.scale);
                entry.height = physical(facts.height, facts.scale);
            }
            record_origin();
        }
        return facts.origin.has_value();
    }
    // While running, a minimized window's position is not taken, and the size is taken only from a
    // normal window with both sides above zero.
    if (!facts.minimized) {
        record_origin();
    }
    if (!facts.minimized && !facts.maximized && has_size) {
        entry.width = physical(facts.width, facts.scale);
        entry.height = physical(facts.height, facts.scale);
    }
    return facts.minimized || facts.origin.has_value();
}

std::optional<WindowPoint> WindowRecords::place_when_shown_again(std::string_view label,
                                                                 bool maximized) {
    // A maximized window takes no stored position.
    if (maximized) {
        return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    const window_state::Entry& entry = entry_of(label);
    return WindowPoint{entry.x, entry.y};
}

// Makes an all-default entry for a label not yet seen, so the recording calls always have an entry
// to write; every caller already holds mutex_.
window_state::Entry& WindowRecords::entry_of(std::string_view label) {
    auto it = entries_.find(label);
    if (it == entries_.end()) {
        it = entries_.emplace(std::string(label), window_state::Entry{}).first;
    }
    return it->second;
}

// Returns a copy taken under the lock, so the caller can read it while recording goes on.
window_state::Entries WindowRecords::entries() {
    std::lock_guard lock(mutex_);
    return entries_;
}

} // namespace vorlu::shell
