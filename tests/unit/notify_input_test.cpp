// Reading the `input` argument of `notify`: the object and array forms and every message the
// panel can see.
#include <gtest/gtest.h>

#include "notify/notify.h"

namespace vorlu::notify {
namespace {

using nlohmann::json;

// Empty input cannot reach success, since JSON parsing of each case's text must succeed first.
struct Case {
    const char* input; // JSON text of `input`
    const char* error; // expected message, or nullptr for success
};

// Makes gtest print the JSON text when it names a failing parameter.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.input;
}

class NotifyInputErrors : public ::testing::TestWithParam<Case> {};

// Every case goes through both the parsed-JSON reader and the text reader, and both must give the
// same message.
TEST_P(NotifyInputErrors, ParsedAndTextFormsAnswerTheReadersMessage) {
    const Case& c = GetParam();
    for (const bool from_text : {false, true}) {
        SCOPED_TRACE(from_text ? "text" : "parsed");
        auto result =
            from_text ? read_notify_input_text(c.input) : read_notify_input(json::parse(c.input));
        if (c.error == nullptr) {
            EXPECT_TRUE(result) << result.error();
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.error);
        }
    }
}

// Keys match case-sensitively, so "TITLE" leaves title missing while other unknown keys are
// ignored. The array form takes title, body, url and chime in that order: three elements are
// accepted, fewer report the four-element length error and five report "expected fewer elements".
// Any top-level value other than an object or array reports its own type.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotifyInputErrors,
    ::testing::Values(
        Case{R"({"title":"t","body":"b"})", nullptr},
        Case{R"({"title":"t","body":"b","url":null,"chime":false,"Title":1,"x":[1]})", nullptr},
        Case{R"({})", "missing field `title`"}, Case{R"({"body":"b"})", "missing field `title`"},
        Case{R"({"title":"t"})", "missing field `body`"},
        Case{R"({"TITLE":"t","body":"b"})", "missing field `title`"},
        Case{R"({"title":1,"body":"b"})", "invalid type: integer `1`, expected a string"},
        Case{R"({"title":null,"body":"b"})", "invalid type: null, expected a string"},
        Case{R"({"title":"t","body":["b"]})", "invalid type: sequence, expected a string"},
        Case{R"({"title":"t","body":"b","url":5})", "invalid type: integer `5`, expected a string"},
        Case{R"({"title":"t","body":"b","chime":null})", "invalid type: null, expected a boolean"},
        Case{R"({"title":"t","body":"b","chime":"true"})",
             "invalid type: string \"true\", expected a boolean"},
        Case{R"({"title":"t","body":"b","chime":1.5})",
             "invalid type: floating point `1.5`, expected a boolean"},
        Case{R"(["t","b",null])", nullptr}, Case{R"(["t","b","u",true])", nullptr},
        Case{R"([])", "invalid length 0, expected struct NotifyInput with 4 elements"},
        Case{R"(["t"])", "invalid length 1, expected struct NotifyInput with 4 elements"},
        Case{R"(["t","b"])", "invalid length 2, expected struct NotifyInput with 4 elements"},
        Case{R"([1,"b"])", "invalid type: integer `1`, expected a string"},
        Case{R"(["t","b",null,null])", "invalid type: null, expected a boolean"},
        Case{R"(["t","b",null,true,5])", "invalid length 5, expected fewer elements in array"},
        Case{R"("t")", "invalid type: string \"t\", expected struct NotifyInput"},
        Case{R"(null)", "invalid type: null, expected struct NotifyInput"},
        Case{R"(7)", "invalid type: integer `7`, expected struct NotifyInput"},
        Case{R"(true)", "invalid type: boolean `true`, expected struct NotifyInput"}));

// The chime key fills the sound member, which is false when chime is absent. A null url reads as
// nullopt.
TEST(NotifyInput, ReadsEveryFieldOfBothForms) {
    auto object = read_notify_input(
        json::parse(R"({"title":"سلام","body":"b","url":"/orders/7?x=1","chime":true})"));
    ASSERT_TRUE(object) << object.error();
    EXPECT_EQ(object->title, "سلام");
    EXPECT_EQ(object->body, "b");
    EXPECT_EQ(object->url, "/orders/7?x=1");
    EXPECT_TRUE(object->sound);

    auto defaults = read_notify_input(json::parse(R"({"title":"t","body":"b","url":null})"));
    ASSERT_TRUE(defaults) << defaults.error();
    EXPECT_EQ(defaults->url, std::nullopt);
    EXPECT_FALSE(defaults->sound);

    auto array = read_notify_input(json::parse(R"(["t","b","u"])"));
    ASSERT_TRUE(array) << array.error();
    EXPECT_EQ(array->url, "u");
    EXPECT_FALSE(array->sound);
}

// Only the text reader is used here. A duplicate key is reported when its second occurrence is
// read, so a type error seen earlier wins, and the duplicate beats a missing field, which is only
// checked at the end. Keys repeated inside nested values are ignored.
TEST(NotifyInput, TextFormReportsAKeyGivenTwiceWhenTheSecondIsRead) {
    struct {
        const char* text;
        const char* error;
    } cases[] = {
        {R"({"title":"a","body":"b","title":"c"})", "duplicate field `title`"},
        {R"({"title":"a","body":"b","url":null,"url":"x"})", "duplicate field `url`"},
        {R"({"chime":true,"chime":true,"title":"a","body":"b"})", "duplicate field `chime`"},
        // A wrong type met before the second occurrence wins; the duplicate wins over a
        // missing field, which is only known at the end.
        {R"({"body":1,"body":"b"})", "invalid type: integer `1`, expected a string"},
        {R"({"body":"b","body":1})", "duplicate field `body`"},
        // Fields are read in the order written, not in sorted order.
        {R"({"url":1,"title":2,"body":"b"})", "invalid type: integer `1`, expected a string"},
        // Duplicates inside other values are not the reader's business.
        {R"({"title":"a","body":"b","x":{"title":1,"title":2}})", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto result = read_notify_input_text(c.text);
        if (c.error == nullptr) {
            EXPECT_TRUE(result) << result.error();
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.error);
        }
    }
}

} // namespace
} // namespace vorlu::notify
