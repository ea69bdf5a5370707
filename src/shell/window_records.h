// What the program remembers of its windows between runs, decided from the facts that the window
// shell reports of them: which windows are remembered, what a new window is given back, and what a
// hidden, minimised or maximised window records. The window shell gathers the facts and applies
// the geometry; the file's form is window_state's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "support/window_state.h"

namespace vorlu::shell {

using WindowPoint = std::pair<std::int32_t, std::int32_t>;

// A window as the window shell sees it at one moment.
struct WindowFacts {
    bool shown = false; // on the screen, not hidden (closed to the tray)
    bool minimized = false;
    bool maximized = false;
    // The window's size in the toolkit's units, and physical pixels per unit.
    int width = 0;
    int height = 0;
    double scale = 1;
    // The outer frame's top-left corner in physical pixels; none while the frame is on its way.
    std::optional<WindowPoint> origin;
};

// What a remembered window is given back when it is made: sizes and positions in physical pixels.
struct WindowPlacement {
    std::optional<WindowPoint> position; // none: the toolkit places it
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool maximized = false; // maximised once it is on the screen
};

class WindowRecords {
public:
    // Any thread. Whether the window `label` is remembered at all.
    static bool remembers(std::string_view label);

    // Main thread, before the first window. Reads the file in `folder` (nothing remembered when it
    // is missing or unusable); `save` writes it there.
    void load(std::optional<std::filesystem::path> folder);
    // Main thread. Writes the file when there is a folder for it; false when that fails.
    bool save();

    // Main thread. What the new window `label` is given back: none when nothing is stored for it
    // (or only the all-default entry), or when it is not remembered.
    std::optional<WindowPlacement> placement(std::string_view label,
                                             const std::vector<window_state::Rect>& monitors);
    // Main thread. The new window `label` had nothing to be given back: it is recorded as it
    // starts, its default size and place in the toolkit's units at `scale`.
    void record_start(std::string_view label, int width, int height, WindowPoint at, double scale,
                      bool maximized);
    // Main thread. The window was shown maximised or not.
    void record_maximized(std::string_view label, bool maximized);
    // Main thread. Records the window as it is now; `on_exit` when it closes or the program ends.
    // Whether the window's place could be read (a frame on its way somewhere has none).
    bool record(std::string_view label, const WindowFacts& facts, bool on_exit);
    // Main thread. Where the window goes when it is shown again after it was hidden: the place it
    // was last seen at; none for a maximised window, which the toolkit maximises again.
    std::optional<WindowPoint> place_when_shown_again(std::string_view label, bool maximized);

    // Any thread. What is remembered now.
    window_state::Entries entries();

private:
    // The entry of `label`, made all-default when there is none. Under mutex_.
    window_state::Entry& entry_of(std::string_view label);

    std::mutex mutex_;
    std::optional<std::filesystem::path> folder_;
    window_state::Entries entries_;
};

} // namespace vorlu::shell
