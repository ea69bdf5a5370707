#include "app/args.h"

#include <limits>

#include <fmt/format.h>

#include "support/text.h"

namespace vorlu::app::args {
namespace {

using nlohmann::json;

// Where the key stands: raw bytes, absent, or its value.
struct Lookup {
    enum class Kind { Bytes, Missing, Found } kind;
    const json* value = nullptr;
};

Lookup lookup(const shell::CommandRequest& request, std::string_view key) {
    const auto* value = std::get_if<json>(&request.args);
    if (value == nullptr) {
        return {Lookup::Kind::Bytes};
    }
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

Error type_error(const shell::CommandRequest& request, std::string_view key, const json& found,
                 std::string_view expected) {
    return wrap_error(
        request, key,
        fmt::format("invalid type: {}, expected {}", text::describe_json_value(found), expected));
}

Error value_error(const shell::CommandRequest& request, std::string_view key, const json& found,
                  std::string_view expected) {
    return wrap_error(
        request, key,
        fmt::format("invalid value: {}, expected {}", text::describe_json_value(found), expected));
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
    constexpr auto kReplace = json::error_handler_t::replace;
    if (!request.args_text.empty()) {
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

Result<nlohmann::json> read_json(const shell::CommandRequest& request, std::string_view key) {
    return read_value(request, key);
}

Result<std::string> read_text(const shell::CommandRequest& request, std::string_view key) {
    auto value = read_value(request, key);
    if (!value) {
        return Error{value.error()};
    }
    if (!value->is_string()) {
        return type_error(request, key, *value, "a string");
    }
    return value->get<std::string>();
}

Result<std::optional<std::string>> read_optional_text(const shell::CommandRequest& request,
                                                      std::string_view key) {
    const Lookup found = lookup(request, key);
    if (found.kind == Lookup::Kind::Bytes) {
        return bytes_error(request, key);
    }
    if (found.kind == Lookup::Kind::Missing || found.value->is_null()) {
        return std::optional<std::string>();
    }
    if (!found.value->is_string()) {
        return type_error(request, key, *found.value, "a string");
    }
    return std::optional<std::string>(found.value->get<std::string>());
}

Result<bool> read_flag(const shell::CommandRequest& request, std::string_view key) {
    auto value = read_value(request, key);
    if (!value) {
        return Error{value.error()};
    }
    if (!value->is_boolean()) {
        return type_error(request, key, *value, "a boolean");
    }
    return value->get<bool>();
}

Result<std::uint32_t> read_u32(const shell::CommandRequest& request, std::string_view key) {
    auto value = read_value(request, key);
    if (!value) {
        return Error{value.error()};
    }
    constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number > kMax) {
            return value_error(request, key, *value, "u32");
        }
        return static_cast<std::uint32_t>(number);
    }
    if (value->is_number_integer()) {
        const auto number = value->get<std::int64_t>();
        if (number < 0 || number > static_cast<std::int64_t>(kMax)) {
            return value_error(request, key, *value, "u32");
        }
        return static_cast<std::uint32_t>(number);
    }
    return type_error(request, key, *value, "u32");
}

} // namespace vorlu::app::args
