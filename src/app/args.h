// Reading a command's arguments by key, with the argument error that the panel sees:
// "invalid args `{key}` for command `{command}`: {message}".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/command.h"
#include "support/result.h"

namespace vorlu::app::args {

// Any thread. Each reader looks `key` up in the request's arguments and converts it.
Result<std::string> read_text(const shell::CommandRequest& request, std::string_view key);
// A string; a null value, a missing key or arguments that are not an object mean none.
Result<std::optional<std::string>> read_optional_text(const shell::CommandRequest& request,
                                                      std::string_view key);
Result<bool> read_flag(const shell::CommandRequest& request, std::string_view key);
Result<std::uint32_t> read_u32(const shell::CommandRequest& request, std::string_view key);
// Any JSON value, null included; only a missing key fails.
Result<nlohmann::json> read_json(const shell::CommandRequest& request, std::string_view key);

// The value of `key` for a reader of its own kind: a record reader converts it and wraps its
// own message with `wrap_error`.
Result<nlohmann::json> read_value(const shell::CommandRequest& request, std::string_view key);
// The same value as JSON text, its members in the order the page wrote them, for a reader that
// must meet them in that order (its first error is then the first one the page wrote).
Result<std::string> read_value_text(const shell::CommandRequest& request, std::string_view key);
Error wrap_error(const shell::CommandRequest& request, std::string_view key,
                 std::string_view message);

} // namespace vorlu::app::args
