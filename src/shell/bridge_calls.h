// What the program makes of a call that arrives over the bridge, before anything runs: whom it
// answers and with what when the call cannot run. A call is answered when it carries the run's
// key and an id; every such call gets exactly one answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vorlu::shell::bridge {

struct Admission {
    enum class Outcome {
        Drop,   // no answer: the key is missing or wrong, or there is no id to answer to
        Refuse, // answered with `error`; nothing runs
        Run,
    };
    Outcome outcome = Outcome::Drop;
    std::int64_t id = 0;   // Refuse, Run
    std::string command;   // Run
    std::string error;     // Refuse
    nlohmann::ordered_json call; // Run: the whole call, its arguments included, in written order
};

// The most a call may be, and an answer with what its transport adds to it: generous for a
// receipt of several MiB sent as Base64. The refusal texts name it.
inline constexpr std::size_t kMaxMessageBytes = 32u * 1024 * 1024;

// The deepest nesting of arrays and objects a call may have; the panel's calls nest a few levels.
inline constexpr std::size_t kMaxCallDepth = 256;

// The texts of a refused call.
std::string call_too_large_text();
std::string call_too_deep_text();
// The failure that replaces an answer too large for the transport: the page would never get it,
// and the call would never settle.
std::string answer_too_large_text();
inline constexpr std::string_view kUnreadableCallText = "the call cannot be read as JSON text";
inline constexpr std::string_view kNoCommandText = "the call names no command";

// `text` is the call's JSON text; `too_large` says that only its beginning came (the call was
// longer than the transport carries). The key is looked up first, reading no further into the call
// than up to its "key", "id" and "cmd" members, so a call without the right key never has its
// arguments built, however large it is.
Admission admit_call(std::string_view text, bool too_large, std::string_view key);

// The answer to call `id` as the page's bridge script reads it: a success with `value_json`, or a
// failure with the text `error`.
std::string success_answer(std::int64_t id, std::string_view value_json);
std::string failure_answer(std::int64_t id, std::string_view error);

} // namespace vorlu::shell::bridge
