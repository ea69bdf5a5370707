/*
 * Builds the strict reader's error messages and the readers of single JSON values that return
 * them. Each reader checks the JSON kind first and gives the type error, then checks range and
 * gives the value error. FieldsSeen keeps the names of one record's fields so that a repeated
 * field fails.
 */
#include "support/json_read.h"

#include <fmt/format.h>

#include "support/text.h"

namespace vorlu::json_read {

Error invalid_type(const nlohmann::json& found, std::string_view expected) {
    return make_error(
        fmt::format("invalid type: {}, expected {}", text::describe_json_value(found), expected));
}

Error invalid_value(const nlohmann::json& found, std::string_view expected) {
    return make_error(
        fmt::format("invalid value: {}, expected {}", text::describe_json_value(found), expected));
}

Error invalid_length(std::size_t length, std::string_view expected) {
    return make_error(fmt::format("invalid length {}, expected {}", length, expected));
}

Error missing_field(std::string_view name) {
    return make_error(fmt::format("missing field `{}`", name));
}

Error duplicate_field(std::string_view name) {
    return make_error(fmt::format("duplicate field `{}`", name));
}

Result<std::string> read_string(const nlohmann::json& value) {
    if (!value.is_string()) {
        return invalid_type(value, "a string");
    }
    return value.get<std::string>();
}

Result<std::optional<std::string>> read_optional_string(const nlohmann::json& value) {
    // Only null means absent; any other non-string value passes on read_string's type error.
    if (value.is_null()) {
        return std::optional<std::string>();
    }
    auto text = read_string(value);
    if (!text) {
        return Error{text.error()};
    }
    return std::optional<std::string>(std::move(*text));
}

Result<bool> read_bool(const nlohmann::json& value) {
    if (!value.is_boolean()) {
        return invalid_type(value, "a boolean");
    }
    return value.get<bool>();
}

Result<std::uint64_t> read_unsigned(const nlohmann::json& value, std::uint64_t most,
                                    std::string_view expected) {
    // This holds for signed and unsigned integers alike, so 1.5 or "7" fails here with the type
    // error.
    if (!value.is_number_integer()) {
        return invalid_type(value, expected);
    }
    // A negative number is refused before the unsigned get, which would otherwise wrap it: -1
    // gives the value error.
    if (!value.is_number_unsigned() && value.get<std::int64_t>() < 0) {
        return invalid_value(value, expected);
    }
    const auto number = value.get<std::uint64_t>();
    // With most 65535, the value 70000 gives the value error and 65535 is accepted.
    if (number > most) {
        return invalid_value(value, expected);
    }
    return number;
}

Status FieldsSeen::note(std::string_view name) {
    // emplace builds a string from the view; .second is false when an equal name was already
    // stored.
    if (!names_.emplace(name).second) {
        return duplicate_field(name);
    }
    return {};
}

} // namespace vorlu::json_read
