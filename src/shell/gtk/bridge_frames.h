// The wire form of the command bridge's channel between a page's web process and the program.
//
// The channel is a stream socket. Each message is a frame: its length as four bytes, least
// significant first, then that many bytes. A call from a page is a frame holding the call's
// number, the calling document's number and its frame's (decimal), the document's origin and URL
// and the call's JSON text, separated by NUL bytes; its answer is a frame holding the same number,
// a NUL byte and the answer's JSON text (empty when the page gets no answer). Events for the
// page's listeners travel as answers to call 0, each naming the document whose listeners it is
// for. A call numbered 0 is no call: it tells the program that the document it names has gone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlu::shell::bridge {

// The most one frame is read whole: generous for a receipt of several MiB sent as Base64. A
// longer frame is not held in memory; only its first kCutFrameKeeps bytes are kept, so that the
// program can still tell who sent it and answer it.
inline constexpr std::size_t kMaxFrameBytes = 32u * 1024 * 1024;
inline constexpr std::size_t kCutFrameKeeps = 64u * 1024;

// The longest answer text that fits in a frame with the call's number (at most 20 digits) and the
// NUL byte after it.
inline constexpr std::size_t kMaxAnswerTextBytes = kMaxFrameBytes - 21;

// `payload` with its length in front.
std::string encode_frame(std::string_view payload);

struct Frame {
    std::string payload;
    bool cut = false; // longer than kMaxFrameBytes: payload holds only its beginning

    bool operator==(const Frame&) const = default;
};

// Collects the bytes read from the channel and hands out whole frames.
class FrameReader {
public:
    // Adds bytes as they were read.
    void feed(std::string_view bytes);
    // The next frame, if one is complete.
    std::optional<Frame> next();

private:
    std::string buffer_;
    std::size_t start_ = 0; // where the unread bytes begin in buffer_
    std::deque<Frame> ready_;
    // While a cut frame goes by: its kept beginning and how many of its bytes are still to come.
    std::optional<std::string> cut_;
    std::size_t cut_remaining_ = 0;
};

struct PageCall {
    std::uint64_t number = 0;   // numbers the web-process part's calls, to match the answers
    std::uint64_t document = 0; // the calling document, numbered within its page (all its frames)
    std::string origin;         // the calling document's own origin ("null" when opaque)
    std::string url;            // its location.href
    std::string call;           // the call's JSON text
    std::uint64_t frame = 0;    // the frame that shows the document: 0 is the page's top frame
};

// The number that no call has: a "call" with it says that the document it names, and with it
// the listeners of that document, has gone (a frame was removed or shows another document).
inline constexpr std::uint64_t kDocumentGone = 0;

// The number that no call has: a frame to the page with it carries an event for the page's
// listeners instead of an answer.
inline constexpr std::uint64_t kEventFrame = 0;

// An event for the listeners of one document of the page (a "vorlu:event" text). The page hands
// it to that document only, never to one that has replaced it since.
struct PageEvent {
    std::uint64_t document = 0;
    std::string text;
};

struct PageAnswer {
    std::uint64_t call = 0;
    std::string text;
};

std::string encode_call(const PageCall& call);
// None when the payload lacks a separator or does not start with a number.
std::optional<PageCall> decode_call(std::string_view payload);

std::string encode_answer(const PageAnswer& answer);
std::optional<PageAnswer> decode_answer(std::string_view payload);

// An event as the text of an answer to kEventFrame.
std::string encode_event(const PageEvent& event);
std::optional<PageEvent> decode_event(std::string_view answer_text);

} // namespace vorlu::shell::bridge
