#include "shell/bridge_calls.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "support/text.h"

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

// What a pass over a call's text finds before it is parsed.
struct TextScan {
    std::size_t depth = 0;                    // the deepest nesting of arrays and objects
    std::vector<std::size_t> lone_surrogates; // where an escape of half a UTF-16 pair starts
};

// The code unit of a Unicode escape (backslash, u, four hex digits) at `at`, if there is one.
std::optional<unsigned> unicode_escape(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') {
        return std::nullopt;
    }
    unsigned unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const int digit = vorlu::text::hex_digit_value(text[i]);
        if (digit < 0) {
            return std::nullopt;
        }
        unit = unit * 16 + static_cast<unsigned>(digit);
    }
    return unit;
}

TextScan scan_call_text(std::string_view text) {
    TextScan scan;
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '"') {
                in_string = false;
            } else if (c == '\\') {
                const auto unit = unicode_escape(text, i);
                if (!unit) {
                    ++i; // the escaped character
                    continue;
                }
                const bool high = *unit >= 0xD800 && *unit <= 0xDBFF;
                const bool low = *unit >= 0xDC00 && *unit <= 0xDFFF;
                if (high) {
                    const auto next = unicode_escape(text, i + 6);
                    if (next && *next >= 0xDC00 && *next <= 0xDFFF) {
                        i += 11; // a whole pair
                        continue;
                    }
                }
                if (high || low) {
                    scan.lone_surrogates.push_back(i);
                }
                i += 5;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            scan.depth = std::max(scan.depth, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return scan;
}

} // namespace

std::string call_too_large_text() {
    return "the call is larger than the bridge takes (" + std::to_string(kMaxMessageBytes) +
           " bytes)";
}

std::string answer_too_large_text() {
    return "the answer is larger than the bridge carries (" + std::to_string(kMaxMessageBytes) +
           " bytes)";
}

std::string call_too_deep_text() {
    return "the call nests deeper than the bridge takes (" + std::to_string(kMaxCallDepth) +
           " levels)";
}

Admission admit_call(std::string_view text, bool too_large, std::string_view key) {
    // Half of a UTF-16 pair, which a page's string may hold (text cut inside an emoji), has no
    // form in JSON's reader: it is read as U+FFFD, as the web engine does when it hands such a
    // string to native code, so that the rest of the call still counts.
    const TextScan scan = scan_call_text(text);
    std::string mended;
    if (!scan.lone_surrogates.empty()) {
        mended = text;
        for (const std::size_t at : scan.lone_surrogates) {
            mended.replace(at + 2, 4, "fffd");
        }
        text = mended;
    }
    CallHead head;
    (void)json::sax_parse(text, &head, json::input_format_t::json, false);
    Admission admission;
    if (!head.found_key || *head.found_key != key || !head.found_id) {
        return admission;
    }
    admission.id = *head.found_id;
    admission.outcome = Admission::Outcome::Refuse;
    if (too_large) {
        admission.error = call_too_large_text();
        return admission;
    }
    // Every step after this one walks the value recursively on the main thread's stack.
    if (scan.depth > kMaxCallDepth) {
        admission.error = call_too_deep_text();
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
