// The wire form of the command bridge's channel between a page's web process and the program.
//
// The channel is a stream socket. Each message is a frame: its length as four bytes, least
// significant first, then that many bytes. A call from a page is a frame holding the call's
// number (decimal), the page's origin, the page's URL and the call's JSON text, separated by NUL
// bytes; its answer is a frame holding the same number, a NUL byte and the answer's JSON text
// (empty when the page gets no answer). Events for the page's listeners travel as answers to
// call 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlu::shell::bridge {

// The most one frame may hold. A longer length marks the stream as broken.
inline constexpr std::size_t kMaxFrameBytes = 256u * 1024 * 1024;

// `payload` with its length in front.
std::string encode_frame(std::string_view payload);

// Collects the bytes read from the channel and hands out whole frames.
class FrameReader {
public:
    // Adds bytes as they were read; false once a frame announces more than kMaxFrameBytes (the
    // stream is then broken and the reader takes nothing more).
    bool feed(std::string_view bytes);
    // The next whole frame's payload, if one is complete.
    std::optional<std::string> next();
    bool broken() const { return broken_; }

private:
    std::string buffer_;
    std::size_t start_ = 0; // where the unread bytes begin in buffer_
    bool broken_ = false;
};

struct PageCall {
    std::uint64_t number = 0; // numbers the web-process part's calls, to match the answers
    std::string origin;       // the calling document's location.origin
    std::string url;          // its location.href
    std::string call;         // the call's JSON text
};

// The number that no call has: a frame to the page with it carries an event for the page's
// listeners (a "vorlu:event" text) instead of an answer.
inline constexpr std::uint64_t kEventFrame = 0;

struct PageAnswer {
    std::uint64_t call = 0;
    std::string text;
};

std::string encode_call(const PageCall& call);
// None when the payload lacks a separator or does not start with a number.
std::optional<PageCall> decode_call(std::string_view payload);

std::string encode_answer(const PageAnswer& answer);
std::optional<PageAnswer> decode_answer(std::string_view payload);

} // namespace vorlu::shell::bridge
