#include "shell/bridge_calls.h"

#include <limits>
#include <optional>

#include "shell/bridge_frames.h"

namespace vorlu::shell::bridge {
namespace {

using json = nlohmann::json;

// Reads the top-level "key", "id" and "cmd" members of a call and stops as soon as it has all
// three, at the first error or at the end of what came. Nothing below the top level is kept.
class CallHead : public json::json_sax_t {
public:
    std::optional<std::string> found_key;
    std::optional<std::int64_t> found_id;
    std::optional<std::string> found_command;

    bool null() override { return value_seen(); }
    bool boolean(bool) override { return value_seen(); }
    bool number_integer(number_integer_t value) override {
        if (at_member("id")) {
            found_id = value;
        }
        return value_seen();
    }
    bool number_unsigned(number_unsigned_t value) override {
        if (at_member("id") &&
            value <= static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
            found_id = static_cast<std::int64_t>(value);
        }
        return value_seen();
    }
    bool number_float(number_float_t, const string_t&) override { return value_seen(); }
    bool string(string_t& value) override {
        if (at_member("key")) {
            found_key = std::move(value);
        } else if (at_member("cmd")) {
            found_command = std::move(value);
        }
        return value_seen();
    }
    bool binary(binary_t&) override { return value_seen(); }
    bool start_object(std::size_t) override {
        ++depth_;
        return true;
    }
    bool key(string_t& name) override {
        if (depth_ == 1) {
            member_ = std::move(name);
        }
        return true;
    }
    bool end_object() override {
        --depth_;
        return value_seen();
    }
    bool start_array(std::size_t) override {
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return value_seen();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    bool at_member(std::string_view name) const { return depth_ == 1 && member_ == name; }
    // After each whole value: go on until the three members are in.
    bool value_seen() {
        if (depth_ == 1) {
            member_.reset();
        }
        return !(found_key && found_id && found_command);
    }

    int depth_ = 0;
    std::optional<std::string> member_;
};

} // namespace

std::string call_too_large_text() {
    return "the call is larger than the bridge takes (" + std::to_string(kMaxFrameBytes) +
           " bytes)";
}

Admission admit_call(std::string_view text, bool cut, std::string_view key) {
    CallHead head;
    (void)json::sax_parse(text, &head, json::input_format_t::json, false);
    Admission admission;
    if (!head.found_key || *head.found_key != key || !head.found_id) {
        return admission;
    }
    admission.id = *head.found_id;
    admission.outcome = Admission::Outcome::Refuse;
    if (cut) {
        admission.error = call_too_large_text();
        return admission;
    }
    // Read in the order written: argument errors name the first bad field as the page wrote it.
    auto call = nlohmann::ordered_json::parse(text, nullptr, false);
    if (call.is_discarded()) {
        admission.error = kUnreadableCallText;
        return admission;
    }
    if (!head.found_command) {
        admission.error = kNoCommandText;
        return admission;
    }
    admission.outcome = Admission::Outcome::Run;
    admission.command = std::move(*head.found_command);
    admission.call = std::move(call);
    return admission;
}

std::string success_answer(std::int64_t id, std::string_view value_json) {
    std::string out = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"value\":";
    out += value_json;
    out += '}';
    return out;
}

std::string failure_answer(std::int64_t id, std::string_view error) {
    return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":" +
           json(std::string(error)).dump(-1, ' ', false, json::error_handler_t::replace) + "}";
}

} // namespace vorlu::shell::bridge
