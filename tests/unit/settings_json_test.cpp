/*
 * Tests the settings JSON layer: the pretty and compact writers, the readers, and the merge used
 * for patches. Settings go out through settings_to_value and the two writers. They come back
 * through settings_from_text, which parses text, or settings_from_value, which checks each field
 * and reports only the first bad one. The tests fix the exact bytes of the defaults, the error
 * wording, the order in which keys are checked, duplicate handling, positional arrays and input
 * nested far deeper than any real file.
 */
#include <gtest/gtest.h>

#include "settings/settings.h"

namespace vorlu::settings {
namespace {
using nlohmann::json;

// The pretty form indents by two spaces, puts a space after each colon and has no trailing
// newline. Keys follow the struct's field order, not sorted order, since sound comes before
// callerId.
const char* const kDefaultPretty = "{\n"
                                   "  \"sound\": true,\n"
                                   "  \"callerId\": {\n"
                                   "    \"source\": \"off\",\n"
                                   "    \"serialPort\": null,\n"
                                   "    \"baudRate\": 9600,\n"
                                   "    \"httpPort\": 47115,\n"
                                   "    \"bringToFront\": true\n"
                                   "  },\n"
                                   "  \"printer\": {\n"
                                   "    \"name\": null,\n"
                                   "    \"paperMm\": 80,\n"
                                   "    \"autoPrint\": false\n"
                                   "  },\n"
                                   "  \"display\": {\n"
                                   "    \"monitor\": null,\n"
                                   "    \"openOnStart\": false\n"
                                   "  }\n"
                                   "}";

TEST(SettingsWriters, DefaultsByteForByte) {
    EXPECT_EQ(write_settings_pretty(Settings{}), kDefaultPretty);
    EXPECT_EQ(write_settings_compact(Settings{}),
              "{\"sound\":true,\"callerId\":{\"source\":\"off\",\"serialPort\":null,"
              "\"baudRate\":9600,\"httpPort\":47115,\"bringToFront\":true},\"printer\":{"
              "\"name\":null,\"paperMm\":80,\"autoPrint\":false},\"display\":{\"monitor\":null,"
              "\"openOnStart\":false}}");
}

TEST(SettingsWriters, EscapesTextsAndRoundTrips) {
    Settings s;
    s.sound = false;
    s.caller_id.source = "a\"b\\c/d\b\t\n\f\r\x01\x1f\x7f"
                         "\xD8\xB4";
    s.caller_id.serial_port = "/dev/ttyUSB0";
    // The largest u32 here, and the largest u16 and port zero below, check that limits survive a
    // round trip without clamping.
    s.caller_id.baud_rate = 4294967295U;
    s.caller_id.http_port = 0;
    s.printer.name = "tcp://10.0.0.5";
    s.printer.paper_mm = 65535;
    s.display.monitor = "DP-1@0,0";
    s.display.open_on_start = true;
    const std::string compact = write_settings_compact(s);
    EXPECT_NE(compact.find(R"("source":"a\"b\\c/d\b\t\n\f\r\u0001\u001f)"
                           "\x7f\xD8\xB4\""),
              std::string::npos)
        << compact;
    // Both writers and the value form must give back an equal Settings. The compact text must also
    // parse to the same JSON that settings_to_value builds.
    EXPECT_EQ(settings_from_text(compact).value(), s);
    EXPECT_EQ(settings_from_text(write_settings_pretty(s)).value(), s);
    EXPECT_EQ(settings_from_value(settings_to_value(s)).value(), s);
    EXPECT_EQ(json::parse(compact), settings_to_value(s));
}

TEST(SettingsReader, NamesTheFirstBadValue) {
    // Each message names what was found and what was expected, with integers in backticks. An
    // integer out of range is an invalid value, while an integral float like 9600.0 is still an
    // invalid type for an integer field.
    const std::pair<json, std::string> cases[] = {
        {json{{"sound", nullptr}}, "invalid type: null, expected a boolean"},
        {json{{"callerId", {{"httpPort", 70000}}}}, "invalid value: integer `70000`, expected u16"},
        {json{{"callerId", {{"httpPort", -1}}}}, "invalid value: integer `-1`, expected u16"},
        {json{{"callerId", {{"baudRate", 9600.0}}}},
         "invalid type: floating point `9600.0`, expected u32"},
        {json{{"callerId", {{"baudRate", 4294967296ULL}}}},
         "invalid value: integer `4294967296`, expected u32"},
        {json{{"callerId", {{"baudRate", "9600"}}}}, "invalid type: string \"9600\", expected u32"},
        {json{{"callerId", {{"source", 1}}}}, "invalid type: integer `1`, expected a string"},
        {json{{"callerId", {{"serialPort", true}}}},
         "invalid type: boolean `true`, expected a string"},
        {json{{"printer", {{"paperMm", 1.5}}}}, "invalid type: floating point `1.5`, expected u16"},
        {json{{"display", {{"monitor", json::array()}}}},
         "invalid type: sequence, expected a string"},
        {json{{"display", {{"openOnStart", json::object()}}}},
         "invalid type: map, expected a boolean"},
        {json{{"callerId", nullptr}}, "invalid type: null, expected struct CallerIdSettings"},
        {json{{"printer", 3}}, "invalid type: integer `3`, expected struct PrinterSettings"},
        {json{{"display", "x"}}, "invalid type: string \"x\", expected struct DisplaySettings"},
        {json(nullptr), "invalid type: null, expected struct Settings"},
        {json("x"), "invalid type: string \"x\", expected struct Settings"},
        {json::array({true, json::object(), json::object(), json::object(), nullptr}),
         "invalid length 5, expected fewer elements in array"},
        {json::array({true, nullptr, nullptr, nullptr, nullptr}),
         "invalid type: null, expected struct CallerIdSettings"},
        {json::array({true, json::array({"http", nullptr, 1, 2, true, 5})}),
         "invalid length 6, expected fewer elements in array"},
        // Keys are read in ascending byte order: callerId before sound, baudRate before httpPort.
        {json{{"sound", nullptr}, {"callerId", {{"httpPort", -1}, {"baudRate", false}}}},
         "invalid type: boolean `false`, expected u32"},
    };
    // An array is read by position as sound, callerId, printer, display, so five elements are too
    // many. A nested struct also accepts an array, and six elements are too many for the five
    // callerId fields.
    for (const auto& [value, message] : cases) {
        auto read = settings_from_value(value);
        ASSERT_FALSE(read.ok()) << value.dump();
        EXPECT_EQ(read.error(), message) << value.dump();
    }
}

TEST(SettingsReader, FillsDefaultsAndSkipsUnknownKeys) {
    // Unknown keys at any level are skipped, and fields that are not named keep their defaults.
    auto read = settings_from_value(
        json{{"sound", false}, {"extra", {1, 2}}, {"printer", {{"name", "p"}, {"x", nullptr}}}});
    ASSERT_TRUE(read.ok()) << read.error();
    Settings expected;
    expected.sound = false;
    expected.printer.name = "p";
    EXPECT_EQ(*read, expected);

    EXPECT_EQ(settings_from_value(json::array()).value(), Settings{});
    // Read by position, false fills sound and the inner array fills only callerId.source, so
    // httpPort keeps its default of 47115.
    auto by_position = settings_from_value(json::array({false, json::array({"http"})}));
    ASSERT_TRUE(by_position.ok()) << by_position.error();
    EXPECT_FALSE(by_position->sound);
    EXPECT_EQ(by_position->caller_id.source, "http");
    EXPECT_EQ(by_position->caller_id.http_port, 47115);
}

TEST(SettingsReader, ReadsTheFileText) {
    struct Case {
        std::string text;
        bool ok;
    };
    // A text passes only if it is a single JSON object or array with no BOM, comments, trailing
    // commas or trailing content, and its fields are valid. A bare string or null fails because it
    // is not Settings.
    const Case cases[] = {
        {R"({"sound": false})", true},
        {" \t\r\n[false] \n", true},
        {R"({"callerId": {"serialPort": null, "x": {"y": [1, {"z": 2}]}}})", true},
        {R"({"sound": true, "sound": true})", false},
        {R"({"callerId": {"source": "a", "source": "a"}})", false},
        {R"({"x": 1, "x": 2})", true}, // an unknown key is skipped, repeated or not
        {"", false},
        {"   ", false},
        {"\xEF\xBB\xBF{}", false},
        {"{} x", false},
        {"{},", false},
        {"{\"sound\": true,}", false},
        {"{/* c */}", false},
        {"\"text\"", false},
        {"null", false},
        {R"({"callerId": {"httpPort": 70000}})", false},
        {R"({"callerId": {"baudRate": 9600.0}})", false},
        {"[false, {}, {}, {}, {}]", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(settings_from_text(c.text).ok(), c.ok) << c.text;
    }
    auto only_sound = settings_from_text(R"({"sound": false})");
    Settings expected;
    expected.sound = false;
    EXPECT_EQ(only_sound.value(), expected);
    // Text order: the repeat is found even though a sorted reader would have merged it.
    EXPECT_EQ(settings_from_text(R"({"display": {}, "sound": 1, "display": {}})").error(),
              "invalid type: integer `1`, expected a boolean");
    // Two identical, valid values for a known key still fail, and the message names the repeated
    // field.
    EXPECT_EQ(settings_from_text(R"({"display": {}, "display": {}})").error(),
              "duplicate field `display`");
}

// A file or a value nested a million levels deep (a damaged file, a page's patch) is read
// without running out of stack: the unknown member is skipped, an unclosed one is invalid JSON.
TEST(SettingsReader, ReadsDeepNestingWithoutExhaustingTheStack) {
    constexpr std::size_t kDepth = 1'000'000;
    const std::string open(kDepth, '['), close(kDepth, ']');
    // Whether the unclosed array is the whole text or a member's value, the result is the generic
    // invalid JSON message rather than a field error.
    EXPECT_EQ(settings_from_text(open).error(), "invalid JSON");
    EXPECT_EQ(settings_from_text("{\"x\": " + open).error(), "invalid JSON");
    // Once closed, the deep member is just an unknown key that gets skipped, and the sound that
    // follows it is still read.
    auto text = settings_from_text("{\"x\": " + open + close + ", \"sound\": false}");
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_FALSE(text->sound);

    // Builds the same depth as an in-memory value, adding one level per pass; moving the previous
    // tree in avoids copying it each time.
    json deep = json::array();
    for (std::size_t i = 0; i < kDepth; ++i) {
        deep = json::array({std::move(deep)});
    }
    auto value = settings_from_value(json{{"x", std::move(deep)}, {"sound", false}});
    ASSERT_TRUE(value.ok()) << value.error();
    EXPECT_FALSE(value->sound);
}

TEST(SettingsMerge, ObjectsMergeAndEverythingElseReplaces) {
    // Where both sides hold an object, the merge recurses per key; anywhere else the patch value
    // replaces the base value. So sibling fields survive and unknown keys are added.
    json base = settings_to_value(Settings{});
    merge_json(base, json{{"callerId", {{"serialPort", "/dev/x"}}},
                          {"display", {{"openOnStart", true}}},
                          {"other", 1}});
    EXPECT_EQ(base["callerId"]["serialPort"], "/dev/x");
    EXPECT_EQ(base["callerId"]["source"], "off");
    EXPECT_EQ(base["display"]["monitor"], nullptr);
    EXPECT_EQ(base["display"]["openOnStart"], true);
    EXPECT_EQ(base["other"], 1);

    // An array replaces an object outright, and a non-object patch replaces the whole base.
    merge_json(base, json{{"printer", json::array()}});
    EXPECT_EQ(base["printer"], json::array());
    merge_json(base, json::array());
    EXPECT_EQ(base, json::array());

    // patch_keys joins the top-level keys in ascending byte order with commas. An empty key still
    // produces its separator, and an empty object or a non-object gives an empty string.
    EXPECT_EQ(patch_keys(json{{"sound", 1}, {"callerId", 2}, {"zz", 3}}), "callerId,sound,zz");
    EXPECT_EQ(patch_keys(json{{"", 1}, {"a", 2}}), ",a");
    EXPECT_EQ(patch_keys(json::object()), "");
    EXPECT_EQ(patch_keys(json(3)), "");
}

} // namespace
} // namespace vorlu::settings
