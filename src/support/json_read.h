// Reading JSON values into the program's records, with the messages of the strict record
// reader that the panel and the update host are answered with: "invalid type: null, expected a
// string", "missing field `title`", "duplicate field `url`".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace vorlu::json_read {

// The messages; a value found is named as text::describe_json_value names it. Any thread.
Error invalid_type(const nlohmann::json& found, std::string_view expected);
Error invalid_value(const nlohmann::json& found, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected);
Error missing_field(std::string_view name);
Error duplicate_field(std::string_view name);

// The readers of one value; anything else is the type error for what they expect ("a string",
// "a boolean"). Any thread.
Result<std::string> read_string(const nlohmann::json& value);
// Null is none.
Result<std::optional<std::string>> read_optional_string(const nlohmann::json& value);
Result<bool> read_bool(const nlohmann::json& value);
// A whole number from 0 to `most`: a whole number outside is the value error, anything else the
// type error, both for `expected` ("u16", "u32").
Result<std::uint64_t> read_unsigned(const nlohmann::json& value, std::uint64_t most,
                                    std::string_view expected);

// The fields of one record met so far, for a reader that refuses a field given twice.
class FieldsSeen {
public:
    // Notes `name`; the duplicate-field error when it was met before. One thread at a time.
    Status note(std::string_view name);

private:
    std::set<std::string, std::less<>> names_;
};

} // namespace vorlu::json_read
