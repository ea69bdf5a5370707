// Small text helpers shared by the modules.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vorlu::text {

// "{description} (os error {n})" for an operating-system error number.
std::string os_error_text(int error_number);

// How the JSON reader names a value it found: "null", "boolean `true`", "integer `-1`",
// "floating point `2.0`", "string \"3\"", "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);

// Whether `bytes` is valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Replaces invalid UTF-8 sequences with U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// Decodes the UTF-8 scalar value that starts at `bytes[at]` (at < size) and moves `at` past
// it. For an ill-formed sequence (overlong forms, surrogates and values past U+10FFFF
// included) it moves past the sequence's maximal subpart and answers none.
std::optional<char32_t> next_scalar(std::string_view bytes, std::size_t& at);

// The Unicode White_Space property.
bool is_white_space(char32_t cp);

// `text` without the Unicode White_Space characters at both ends; ill-formed bytes are not
// white space.
std::string_view trim_white_space(std::string_view text);

// `text` without the ASCII blanks (space, tab, line feed, carriage return, vertical tab, form
// feed) at both ends. Any thread.
std::string_view trim_ascii_blank(std::string_view text);

// The value of a hexadecimal digit (either case), or -1 for any other character.
int hex_digit_value(char c);

} // namespace vorlu::text
