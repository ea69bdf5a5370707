/*
 * Tests the window state file and the rules built on it. It covers the exact pretty JSON the file
 * is written in, strict parsing where one bad entry rejects the whole file, and the rule that
 * applies a saved position only if a window corner lies on a connected monitor. It also covers
 * saving into and loading from a folder, and WindowRecords, which turns the shell's reports about
 * a window into stored entries and placements for its next start.
 */
#include "support/window_state.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "shell/window_records.h"

namespace ws = vorlu::window_state;

namespace {

// Fields appear in the order width, height, x, y, prev_x, prev_y, maximized, visible, decorated,
// fullscreen, which is also the order of every ws::Entry initializer below.
const char* const kMainFile = R"({
  "main": {
    "width": 1280,
    "height": 820,
    "x": -40,
    "y": 100,
    "prev_x": 0,
    "prev_y": 0,
    "maximized": false,
    "visible": true,
    "decorated": true,
    "fullscreen": false
  }
})";

// Replaces only the first occurrence, and marks a test failure when from is absent, so a mistyped
// case cannot pass unnoticed.
std::string replace(std::string text, const std::string& from, const std::string& to) {
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

} // namespace

// Two-space indent, ": " after each key, no trailing newline, and "{}" for an empty map.
TEST(WindowStateFile, WritesTheExactPrettyForm) {
    ws::Entries entries;
    entries["main"] = ws::Entry{1280, 820, -40, 100, 0, 0, false, true, true, false};
    EXPECT_EQ(ws::serialize(entries), kMainFile);
    EXPECT_EQ(ws::serialize({}), "{}");

    entries["other"] = ws::Entry{1, 2, 3, 4, 5, 6, true, false, false, true};
    EXPECT_EQ(
        ws::serialize(entries),
        std::string(kMainFile).substr(0, std::string(kMainFile).size() - 2) +
            ",\n  \"other\": {\n    \"width\": 1,\n    \"height\": 2,\n    \"x\": 3,\n"
            "    \"y\": 4,\n    \"prev_x\": 5,\n    \"prev_y\": 6,\n    \"maximized\": true,\n"
            "    \"visible\": false,\n    \"decorated\": false,\n    \"fullscreen\": true\n"
            "  }\n}");
}

TEST(WindowStateFile, ReadsWhatItWrites) {
    auto entries = ws::parse(kMainFile);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->count("main"), 1u);
    EXPECT_EQ(entries->at("main"),
              (ws::Entry{1280, 820, -40, 100, 0, 0, false, true, true, false}));
    EXPECT_EQ(ws::serialize(*entries), kMainFile);
}

// width must fit an unsigned 32-bit value and x a signed 32-bit one. Fractions, numbers given as
// booleans, null, a repeated member and a repeated window name all reject the file.
TEST(WindowStateFile, AnyBadEntryMakesTheWholeFileUnusable) {
    const std::string good = kMainFile;
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"missing prev_y", replace(good, "    \"prev_y\": 0,\n", "")},
        {"repeated member", replace(good, "\"x\": -40,", "\"x\": -40, \"x\": 5,")},
        {"repeated window", replace(good, "\n}", ",\n  \"main\": {}\n}")},
        {"width negative", replace(good, "\"width\": 1280", "\"width\": -1")},
        {"width above u32", replace(good, "\"width\": 1280", "\"width\": 4294967296")},
        {"x below i32", replace(good, "\"x\": -40", "\"x\": -2147483649")},
        {"x as a fraction", replace(good, "\"x\": -40", "\"x\": 1.5")},
        {"maximized as a number", replace(good, "\"maximized\": false", "\"maximized\": 0")},
        {"visible as null", replace(good, "\"visible\": true", "\"visible\": null")},
        {"window not an object", "{\"main\": []}"},
        {"not an object", "[]"},
        {"not JSON", "{\"main\": "},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(ws::parse(c.text)) << c.what;
    }
    // Range edges that are allowed.
    EXPECT_TRUE(ws::parse(replace(good, "\"width\": 1280", "\"width\": 4294967295")));
    EXPECT_TRUE(ws::parse(replace(good, "\"x\": -40", "\"x\": -2147483648")));
    // An empty object is a valid file with no entries.
    EXPECT_TRUE(ws::parse("{}"));
}

// The monitors are 0–1280 and 1280–2560 wide, both 1024 tall. An entry at (100,50) lies on the
// first, so its own x and y apply. A maximised entry applies prev_x and prev_y, here (7,8).
TEST(WindowStateRules, PositionIsAppliedOnlyWhenACornerLiesOnAMonitor) {
    const std::vector<ws::Rect> monitors{{0, 0, 1280, 1024}, {1280, 0, 1280, 1024}};
    ws::Entry e{800, 600, 100, 50, 7, 8, false, true, true, false};

    EXPECT_EQ(ws::position_to_apply(e, monitors), std::make_pair(100, 50));
    e.maximized = true;
    EXPECT_EQ(ws::position_to_apply(e, monitors), std::make_pair(7, 8)) << "maximised: previous";

    // Only the bottom-right corner reaches the first monitor.
    e = ws::Entry{800, 600, -700, -500, 0, 0, false, true, true, false};
    EXPECT_TRUE(ws::position_on_monitors(e, monitors));

    // Entirely on a monitor that is no longer connected (right of both).
    e = ws::Entry{800, 600, 2600, 100, 0, 0, false, true, true, false};
    EXPECT_FALSE(ws::position_to_apply(e, monitors));
    EXPECT_TRUE(ws::position_on_monitors(e, {{2560, 0, 1920, 1080}}));

    // With no monitors, no position can qualify.
    EXPECT_FALSE(ws::position_on_monitors(e, {}));
}

TEST(WindowStateRules, MovesKeepThePreviousPositionAndDefaultsAreRecognised) {
    ws::Entry e;
    // A default-constructed Entry is recognised as default.
    EXPECT_TRUE(ws::is_default(e));
    // Each record_move first shifts the current x and y into prev_x and prev_y, so after two moves
    // prev holds the first move.
    ws::record_move(e, 30, 40);
    ws::record_move(e, 50, 60);
    EXPECT_EQ(e.x, 50);
    EXPECT_EQ(e.y, 60);
    EXPECT_EQ(e.prev_x, 30);
    EXPECT_EQ(e.prev_y, 40);
    EXPECT_FALSE(ws::is_default(e));
}

TEST(WindowStateFile, SavesIntoAFolderItCreates) {
    char base_template[] = "/tmp/vorlu-ws-XXXXXX";
    // mkdtemp creates a unique folder, and save must create the missing "nested" folder inside it.
    ASSERT_NE(mkdtemp(base_template), nullptr);
    const std::filesystem::path folder = std::filesystem::path(base_template) / "nested";
    ws::Entries entries{{"main", ws::Entry{1, 2, 3, 4, 5, 6, false, true, true, false}}};
    ASSERT_TRUE(ws::save(folder, entries));
    auto loaded = ws::load(folder);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, entries);
    std::filesystem::remove_all(folder.parent_path());
    // After removal the file is gone, and load gives nothing rather than an error entry.
    EXPECT_FALSE(ws::load(folder)) << "a missing file gives nothing";
}

// What the window shell's reports of a window make of its entry.
TEST(WindowRecords, HiddenMinimisedAndMaximisedWindowsRecordOnlyWhatTheyShow) {
    using vorlu::shell::WindowFacts;
    vorlu::shell::WindowRecords records;
    // remembers decides which window names get stored: "display" does not, "main" does.
    EXPECT_FALSE(vorlu::shell::WindowRecords::remembers("display"));
    EXPECT_TRUE(vorlu::shell::WindowRecords::remembers("main"));

    // A new window with nothing stored starts from its default size and place, in physical pixels.
    records.record_start("main", 640, 400, {10, 20}, 2, false);
    EXPECT_EQ(records.entries().at("main"),
              (ws::Entry{1280, 800, 20, 40, 0, 0, false, true, true, false}));

    // A normal report stores 700×500 scaled by 2, that is 1400×1000. The origin (100,60) is taken
    // as given, and the old place (20,40) moves into prev.
    WindowFacts normal{true, false, false, 700, 500, 2, std::make_pair(100, 60)};
    EXPECT_TRUE(records.record("main", normal, false));
    EXPECT_EQ(records.entries().at("main"),
              (ws::Entry{1400, 1000, 100, 60, 20, 40, false, true, true, false}));
    // Maximised: its place is followed, its normal size kept; minimised or hidden: nothing.
    WindowFacts maximized{true, false, true, 1000, 800, 2, std::make_pair(0, 0)};
    // A maximised report moves x,y to (0,0) and prev to (100,60) but keeps the normal size. The
    // minimised report and the empty report at exit change nothing, yet still return true.
    EXPECT_TRUE(records.record("main", maximized, false));
    WindowFacts minimized{true, true, false, 1, 1, 2, std::nullopt};
    EXPECT_TRUE(records.record("main", minimized, false));
    EXPECT_TRUE(records.record("main", WindowFacts{}, true));
    EXPECT_EQ(records.entries().at("main"),
              (ws::Entry{1400, 1000, 0, 0, 100, 60, false, true, true, false}));
    // A frame on its way has no place to read.
    normal.origin.reset();
    // Without an origin, record stores nothing and returns false.
    EXPECT_FALSE(records.record("main", normal, false));

    // At exit a maximised window records that it is, and neither its size nor its place.
    EXPECT_FALSE(records.record("main", {true, false, true, 1000, 800, 2, std::nullopt}, true));
    EXPECT_EQ(records.entries().at("main"),
              (ws::Entry{1400, 1000, 0, 0, 100, 60, true, true, true, false}));
    records.record_maximized("main", false);
    EXPECT_FALSE(records.entries().at("main").maximized);

    // Shown again after it was hidden: where it was last seen, unless the toolkit maximises it.
    EXPECT_EQ(records.place_when_shown_again("main", false), std::make_pair(0, 0));
    EXPECT_FALSE(records.place_when_shown_again("main", true));
}

TEST(WindowRecords, AStoredEntryIsGivenBackAndAnAllDefaultOneIsNot) {
    char base_template[] = "/tmp/vorlu-ws-XXXXXX";
    ASSERT_NE(mkdtemp(base_template), nullptr);
    const std::filesystem::path folder(base_template);
    // main is stored maximised, aux with all-default values, and display under a name that is not
    // remembered.
    ws::Entries stored{{"main", ws::Entry{800, 600, 100, 50, 7, 8, true, true, true, false}},
                       {"aux", ws::Entry{}},
                       {"display", ws::Entry{800, 600, 100, 50, 7, 8, false, true, true, false}}};
    ASSERT_TRUE(ws::save(folder, stored));

    vorlu::shell::WindowRecords records;
    records.load(folder);
    const std::vector<ws::Rect> monitors{{0, 0, 1280, 1024}};
    auto placement = records.placement("main", monitors);
    ASSERT_TRUE(placement);
    EXPECT_EQ(placement->position, std::make_pair(7, 8)); // maximised: the previous place
    EXPECT_EQ(placement->width, 800u);
    EXPECT_EQ(placement->height, 600u);
    EXPECT_TRUE(placement->maximized);
    // A placement is still given when no corner fits the monitors, but without a position.
    EXPECT_FALSE(records.placement("main", {{5000, 0, 100, 100}})->position);
    // display is not a remembered name and aux holds only defaults, so neither gets a placement.
    EXPECT_FALSE(records.placement("display", monitors));
    EXPECT_FALSE(records.placement("aux", monitors));

    // At scale 1 the start size and origin are stored unchanged, replacing aux's default entry.
    records.record_start("aux", 300, 200, {1, 2}, 1, false);
    EXPECT_EQ(records.entries().at("aux"),
              (ws::Entry{300, 200, 1, 2, 0, 0, false, true, true, false}));
    // save writes to the folder given to load, so the file read back equals the records' entries.
    ASSERT_TRUE(records.save());
    EXPECT_EQ(ws::load(folder), records.entries());
    std::filesystem::remove_all(folder);
}
