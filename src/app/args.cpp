/*
 * Reads a command's arguments by key. `lookup` sorts the key into three cases: the request carries
 * a bytes payload instead of JSON, the key is absent, or the key has a value. `read_value` turns
 * the first two cases into argument errors. Each typed reader then hands the value to a
 * `json_read` converter and passes any converter message through `wrap_error`, so every failure
 * reaches the panel with the same prefix: a missing key `k` of command `c` reads "invalid args `k`
 * for command `c`: command c missing required key k".
 */
#include "app/args.h"

#include <limits>

#include <fmt/format.h>

#include "support/json_read.h"

namespace vorlu::app::args {
namespace {

using nlohmann::json;

// Where the key stands: raw bytes, absent, or its value.
struct Lookup {
    // `value` is set only for `Found` and points into `request.args`, so it is valid only while
    // the request lives.
    enum class Kind { Bytes, Missing, Found } kind;
    const json* value = nullptr;
};

Lookup lookup(const shell::CommandRequest& request, std::string_view key) {
    const auto* value = std::get_if<json>(&request.args);
    if (value == nullptr) {
        return {Lookup::Kind::Bytes};
    }
    // Arguments that are JSON but not an object count as a missing key, which lets
    // `read_optional_text` answer none for them.
    if (!value->is_object()) {
        return {Lookup::Kind::Missing};
    }
    const auto it = value->find(key);
    if (it == value->end()) {
        return {Lookup::Kind::Missing};
    }
    return {Lookup::Kind::Found, &*it};
}

Error bytes_error(const shell::CommandRequest& request, std::string_view key) {
    return wrap_error(
        request, key,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    request.name, key));
}

Error missing_error(const shell::CommandRequest& request, std::string_view key) {
    return wrap_error(request, key,
                      fmt::format("command {} missing required key {}", request.name, key));
}

// The shared reader's own message, under the argument error.
template <class T>
Result<T> wrapped(const shell::CommandRequest& request, std::string_view key, Result<T> read) {
    if (!read) {
        return wrap_error(request, key, read.error());
    }
    return read;
}

} // namespace

Error wrap_error(const shell::CommandRequest& request, std::string_view key,
                 std::string_view message) {
    return make_error(
        fmt::format("invalid args `{}` for command `{}`: {}", key, request.name, message));
}

Result<nlohmann::json> read_value(const shell::CommandRequest& request, std::string_view key) {
    const Lookup found = lookup(request, key);
    switch (found.kind) {
    case Lookup::Kind::Bytes:
        return bytes_error(request, key);
    case Lookup::Kind::Missing:
        return missing_error(request, key);
    case Lookup::Kind::Found:
        break;
    }
    return *found.value;
}

Result<std::string> read_value_text(const shell::CommandRequest& request, std::string_view key) {
    auto value = read_value(request, key);
    if (!value) {
        return Error{value.error()};
    }
    // Bytes that are not valid UTF-8 are written as U+FFFD instead of making `dump` throw.
    constexpr auto kReplace = json::error_handler_t::replace;
    if (!request.args_text.empty()) {
        // Parsed again without exceptions. Text that is not JSON yields a discarded value, fails
        // `is_object` and falls through to the parsed arguments below, as does a key the text
        // lacks. `ordered_json` keeps members in the order they were written, whereas `json`
        // objects list their keys sorted.
        const auto written = nlohmann::ordered_json::parse(request.args_text, nullptr, false);
        if (written.is_object()) {
            if (const auto it = written.find(key); it != written.end()) {
                return it->dump(-1, ' ', false, kReplace);
            }
        }
    }
    // No text of the page's (a request made here): the key order is all there is.
    return value->dump(-1, ' ', false, kReplace);
}

// Passes the value through unconverted, so null or any other kind succeeds; only the bytes and
// missing cases fail.
Result<nlohmann::json> read_json(const shell::CommandRequest& request, std::string_view key) {
    return read_value(request, key);
}

Result<std::string> read_text(const shell::CommandRequest& request, std::string_view key) {
    auto value = read_value(request, key);
    if (!value) {
        return Error{value.error()};
    }
    return wrapped(request, key, json_read::read_string(*value));
}

Result<std::optional<std::string>> read_optional_text(const shell::CommandRequest& request,
                                                      std::string_view key) {
    const Lookup found = lookup(request, key);
    if (found.kind == Lookup::Kind::Bytes) {
        return bytes_error(request, key);
    }
    // A missing key is not an error here, unlike in the other readers; a bytes payload still is.
    if (found.kind == Lookup::Kind::Missing) {
        return std::optional<std::string>();
    }
    return wrapped(request, key, json_read::read_optional_string(*found.value));
}

Result<bool> read_flag(const shell::CommandRequest& request, std::string_view key) {
    auto value = read_value(request, key);
    if (!value) {
        return Error{value.error()};
    }
    return wrapped(request, key, json_read::read_bool(*value));
}

Result<std::uint32_t> read_u32(const shell::CommandRequest& request, std::string_view key) {
    auto value = read_value(request, key);
    if (!value) {
        return Error{value.error()};
    }
    // `read_unsigned` is given the u32 maximum as its bound, and the cast below relies on that
    // bound to keep the value within 32 bits.
    constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
    auto number = wrapped(request, key, json_read::read_unsigned(*value, kMax, "u32"));
    if (!number) {
        return Error{number.error()};
    }
    return static_cast<std::uint32_t>(*number);
}

} // namespace vorlu::app::args
