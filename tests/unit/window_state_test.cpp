#include "support/window_state.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace ws = vorlu::window_state;

namespace {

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

std::string replace(std::string text, const std::string& from, const std::string& to) {
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

} // namespace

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
    EXPECT_TRUE(ws::parse("{}"));
}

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

    EXPECT_FALSE(ws::position_on_monitors(e, {}));
}

TEST(WindowStateRules, MovesKeepThePreviousPositionAndDefaultsAreRecognised) {
    ws::Entry e;
    EXPECT_TRUE(ws::is_default(e));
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
    ASSERT_NE(mkdtemp(base_template), nullptr);
    const std::filesystem::path folder = std::filesystem::path(base_template) / "nested";
    ws::Entries entries{{"main", ws::Entry{1, 2, 3, 4, 5, 6, false, true, true, false}}};
    ASSERT_TRUE(ws::save(folder, entries));
    auto loaded = ws::load(folder);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, entries);
    std::filesystem::remove_all(folder.parent_path());
    EXPECT_FALSE(ws::load(folder)) << "a missing file gives nothing";
}
