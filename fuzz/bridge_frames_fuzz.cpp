// Outside input of the bridge socket: the bytes a page's web process writes to the program.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/bridge_calls.h"
#include "shell/gtk/bridge_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace bridge = vorlu::shell::bridge;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // The bytes split at an arbitrary point read as the same frames as read whole.
    const std::size_t split = size == 0 ? 0 : data[0] % size;
    bridge::FrameReader whole;
    bridge::FrameReader pieces;
    whole.feed(bytes);
    pieces.feed(bytes.substr(0, split));
    auto first = pieces.next();
    pieces.feed(bytes.substr(split));
    for (;;) {
        auto expected = whole.next();
        auto got = first ? std::move(first) : pieces.next();
        first.reset();
        if (expected != got) {
            std::abort();
        }
        if (!expected) {
            break;
        }
        // A call that reads reads back the same.
        if (const auto call = bridge::decode_call(expected->payload)) {
            if (bridge::decode_call(bridge::encode_call(*call))->call != call->call) {
                std::abort();
            }
            // Whatever the call holds, a refusal carries a text for the page.
            const auto admitted = bridge::admit_call(call->call, expected->cut, "k");
            if (admitted.outcome == bridge::Admission::Outcome::Refuse && admitted.error.empty()) {
                std::abort();
            }
        }
        if (const auto answer = bridge::decode_answer(expected->payload)) {
            (void)bridge::decode_event(answer->text);
        }
    }
    return 0;
}
