/*
 * Table tests for normalize_phone and parse_modem_line. Each row pairs an input with the expected
 * number, or nullopt when none is accepted.
 */
#include <gtest/gtest.h>

#include "callerid/callerid.h"

namespace vorlu::callerid {
namespace {

struct Case {
    const char* input;
    std::optional<std::string> expected;
};

TEST(NormalizePhone, FollowsTheNormalForm) {
    // Worked rows: 98 followed by 10 digits becomes 0 plus those digits (982112345678 gives
    // 02112345678), while 98 followed by 8 or 9 digits is kept. 9123456789 gains a leading 0 but
    // 9812345678 does not. A run of leading zeros shrinks to one. The result must have 5 to 13
    // digits.
    const Case cases[] = {
        {"0912 345 6789", "09123456789"},
        {"+98 912 345 6789", "09123456789"},
        {"0098-912-345-6789", "09123456789"},
        {"9123456789", "09123456789"},
        {"۰۹۱۲۳۴۵۶۷۸۹", "09123456789"},
        {"٠٩١٢٣٤٥٦٧٨٩", "09123456789"},
        {"(021) 1234-5678", "02112345678"},
        {"982112345678", "02112345678"},
        {"9812345678", "9812345678"},
        {"98123456789", "98123456789"},
        {"000123456", "0123456"},
        {"0000021123456", "021123456"},
        {"0000218", std::nullopt}, // "218" is too short
        {"+1 555 010 9999", "15550109999"},
        {"12345", "12345"},
        {"1234", std::nullopt},
        {"1234567890123", "1234567890123"},
        {"12345678901234", std::nullopt},
        {"00000", std::nullopt},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"\xEF\xBC\x90\xEF\xBC\x99\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93",
         std::nullopt}, // full-width
        {"09\xFF"
         "12345",
         "0912345"}, // a stray byte is dropped like any non-digit
        // Overlong forms of "0" and "9" are invalid UTF-8, not digits.
        {"0912\xC0\xB0\xE0\x80\xB0\xF0\x80\x80\xB9"
         "345",
         "0912345"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_phone(c.input), c.expected) << "input: " << c.input;
    }
}

TEST(ParseModemLine, PicksTheLongestRun) {
    // Digit runs split at any non-digit, so the dashed number leaves only runs of 4 digits or
    // fewer and gives nothing. Among runs that normalise, the longest result wins and the earlier
    // wins a tie (12345 before 67890). 9123456789 normalises to 11 digits and ties with the later
    // run. Lines starting with DATE or TIME give nothing, but indenting one lets its digits
    // through. Only ASCII digits count here.
    const Case cases[] = {
        {"RING", std::nullopt},
        {" ring ", std::nullopt},
        {"\xC2\xA0RING\xE3\x80\x80", std::nullopt}, // Unicode white space around it
        {"DATE = 0321", std::nullopt},
        {"date=03212024", std::nullopt},
        {"TIME = 1405", std::nullopt},
        {"  DATE = 03212024", "03212024"},
        {"NUMBER = 09123456789", "09123456789"},
        {"NUMBER=+989123456789", "09123456789"},
        {"NUMBER = 0912-345-6789", std::nullopt},
        {"CALL 0211234567 EXT 12345", "0211234567"},
        {"A 12345 B 67890", "12345"},
        {"9123456789 X 12345678901", "09123456789"},
        {"12+3456789", "3456789"},
        {"NUMBER = ۰۹۱۲۳۴۵۶۷۸۹", std::nullopt},
        {"RINGING 0211234567", "0211234567"},
        {"", std::nullopt},
        {"NAME = JOHN", std::nullopt},
        {"AT+VCID=1", std::nullopt},
        {"OK", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_modem_line(c.input), c.expected) << "line: " << c.input;
    }
}

} // namespace
} // namespace vorlu::callerid
