/*
 * Turns bridge messages into length-prefixed frames and back, and splits call, answer and event
 * payloads at their NUL separators. Bytes read from the channel go into FrameReader::feed, which
 * queues each complete frame, and next hands them out in arrival order. A frame over
 * kMaxFrameBytes is never buffered whole: its first kCutFrameKeeps bytes are collected while the
 * rest is skipped, and it is then queued marked cut. The decode functions return nothing when a
 * leading number or a separator is missing.
 */
#include "shell/gtk/bridge_frames.h"

#include <algorithm>
#include <cstdint>

namespace vorlu::shell::bridge {

std::string encode_frame(std::string_view payload) {
    // The length goes out as four bytes, least significant first: a 300-byte payload gets 2C 01 00
    // 00 in front.
    const auto size = static_cast<std::uint32_t>(payload.size());
    std::string out;
    out.reserve(4 + payload.size());
    for (int shift = 0; shift < 32; shift += 8) {
        out += static_cast<char>((size >> shift) & 0xFF);
    }
    out.append(payload);
    return out;
}

void FrameReader::feed(std::string_view bytes) {
    buffer_.append(bytes);
    // Each pass either moves through a cut frame or takes one whole frame, and stops when the
    // unread bytes cannot finish the current one, leaving them for the next feed.
    for (;;) {
        const std::size_t unread = buffer_.size() - start_;
        if (cut_) {
            // Only the beginning of a cut frame is kept; the rest is dropped as it arrives.
            const std::size_t take = std::min(unread, cut_remaining_);
            // Once the kept beginning is full the copied count is zero, while start_ still
            // advances by take, so the rest is skipped.
            cut_->append(buffer_, start_, std::min(take, kCutFrameKeeps - cut_->size()));
            start_ += take;
            cut_remaining_ -= take;
            if (cut_remaining_ > 0) {
                break;
            }
            ready_.push_back({std::move(*cut_), true});
            cut_.reset();
            continue;
        }
        if (unread < 4) {
            break;
        }
        std::uint32_t size = 0;
        // Reads the four length bytes from last to first, so the first byte ends up lowest.
        for (int i = 3; i >= 0; --i) {
            size = (size << 8) | static_cast<unsigned char>(buffer_[start_ + static_cast<size_t>(i)]);
        }
        if (size > kMaxFrameBytes) {
            // Only the length is consumed here; the payload bytes, even ones already buffered, go
            // through the cut branch on the next pass.
            start_ += 4;
            cut_.emplace();
            cut_remaining_ = size;
            continue;
        }
        if (unread - 4 < size) {
            break;
        }
        ready_.push_back({buffer_.substr(start_ + 4, size), false});
        start_ += 4 + size;
    }
    // Keep the buffer from growing with what was read: drop the consumed front once it is the
    // larger part.
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    } else if (start_ > buffer_.size() / 2) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
}

std::optional<Frame> FrameReader::next() {
    if (ready_.empty()) {
        return std::nullopt;
    }
    Frame frame = std::move(ready_.front());
    ready_.pop_front();
    return frame;
}

namespace {

// The decimal number in front of the first NUL byte; moves `rest` past that byte.
std::optional<std::uint64_t> take_number(std::string_view& rest) {
    const auto end = rest.find('\0');
    // An empty, unterminated or over-20-digit number is refused; 20 digits is the most a uint64_t
    // needs.
    if (end == 0 || end == std::string_view::npos || end > 20) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : rest.substr(0, end)) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Checks before multiplying that value * 10 + digit stays within uint64_t, so
        // 18446744073709551616 is refused.
        if (value > (UINT64_MAX - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    rest.remove_prefix(end + 1);
    return value;
}

// The text in front of the first NUL byte; moves `rest` past that byte.
std::optional<std::string> take_text(std::string_view& rest) {
    const auto end = rest.find('\0');
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    std::string text(rest.substr(0, end));
    rest.remove_prefix(end + 1);
    return text;
}

} // namespace

// Writes the frame number third, after the document, to match the order decode_call reads them.
std::string encode_call(const PageCall& call) {
    std::string out = std::to_string(call.number);
    out += '\0';
    out += std::to_string(call.document);
    out += '\0';
    out += std::to_string(call.frame);
    out += '\0';
    out += call.origin;
    out += '\0';
    out += call.url;
    out += '\0';
    out += call.call;
    return out;
}

std::optional<PageCall> decode_call(std::string_view payload) {
    PageCall call;
    auto number = take_number(payload);
    if (!number) {
        return std::nullopt;
    }
    call.number = *number;
    auto document = take_number(payload);
    if (!document) {
        return std::nullopt;
    }
    call.document = *document;
    auto frame = take_number(payload);
    if (!frame) {
        return std::nullopt;
    }
    call.frame = *frame;
    auto origin = take_text(payload);
    // The URL is read only when an origin was found; everything after the URL's NUL is the call
    // text, NUL bytes included.
    auto url = origin ? take_text(payload) : std::nullopt;
    if (!url) {
        return std::nullopt;
    }
    call.origin = std::move(*origin);
    call.url = std::move(*url);
    call.call = std::string(payload);
    return call;
}

std::string encode_answer(const PageAnswer& answer) {
    std::string out = std::to_string(answer.call);
    out += '\0';
    out += answer.text;
    return out;
}

std::optional<PageAnswer> decode_answer(std::string_view payload) {
    auto number = take_number(payload);
    if (!number) {
        return std::nullopt;
    }
    // The text is the whole rest after the first NUL and may be empty.
    return PageAnswer{*number, std::string(payload)};
}

std::string encode_event(const PageEvent& event) {
    std::string out = std::to_string(event.document);
    out += '\0';
    out += event.text;
    return out;
}

std::optional<PageEvent> decode_event(std::string_view answer_text) {
    auto document = take_number(answer_text);
    if (!document) {
        return std::nullopt;
    }
    return PageEvent{*document, std::string(answer_text)};
}

} // namespace vorlu::shell::bridge
