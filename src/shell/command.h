// A command request of the page bridge, as the dispatcher receives it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorlu::shell {

// The arguments value: JSON (an empty object when the page passed none) or raw bytes.
using CommandArgs = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// The answer channel of one request. Answers exactly once; later answers are ignored.
// Any thread: the bridge carries the answer to the page on the main thread.
class Responder {
public:
    // `sink(ok, text)`: on success `text` is compact JSON, on failure the error text.
    using Sink = std::function<void(bool ok, std::string text)>;

    Responder() = default;
    explicit Responder(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

    void resolve(const nlohmann::json& value) const {
        send(true, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    void resolve_json_text(std::string compact_json) const { send(true, std::move(compact_json)); }
    void reject(std::string text) const { send(false, std::move(text)); }

private:
    struct State {
        explicit State(Sink s) : sink(std::move(s)) {}
        Sink sink;
        std::atomic<bool> used{false};
    };
    void send(bool ok, std::string text) const {
        if (state_ && !state_->used.exchange(true) && state_->sink) {
            state_->sink(ok, std::move(text));
        }
    }
    std::shared_ptr<State> state_;
};

struct CommandRequest {
    std::string name;
    CommandArgs args = nlohmann::json::object();
    // The JSON arguments again as text, members in the order the page wrote them (`args` keeps
    // them sorted by key); empty when the page sent raw bytes or no arguments.
    std::string args_text;
    std::string window_label;
    Responder responder;
};

// Returns true when the request was handled (answered, or handed to a task that will answer).
using CommandHandler = std::function<bool(CommandRequest&& request)>;

} // namespace vorlu::shell
