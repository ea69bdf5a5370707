// Small text helpers shared by the modules.
#pragma once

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

// `text` (valid UTF-8) without the Unicode White_Space characters at both ends.
std::string_view trim_white_space(std::string_view text);

} // namespace vorlu::text
