/*
 * Tests the bridge's framing. encode_frame puts a four-byte length, lowest byte first, before each
 * payload, and FrameReader gathers fed bytes into whole frames however they are split. A frame
 * longer than kMaxFrameBytes comes out marked cut, holding its first kCutFrameKeeps bytes, and
 * reading goes on with the next frame. Calls, answers and events must decode back to what their
 * encoders wrote, and malformed payloads must decode to nothing. The helpers drain a reader after
 * each feed and build NUL-separated call payloads.
 */
#include "shell/gtk/bridge_frames.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorlu::shell::bridge {
namespace {

using namespace std::string_literals;

// Takes every frame the reader can give now and fails the test on any cut one; a frame whose bytes
// have not all arrived stays in the reader for later feeds.
std::vector<std::string> drain(FrameReader& reader) {
    std::vector<std::string> frames;
    while (auto frame = reader.next()) {
        EXPECT_FALSE(frame->cut);
        frames.push_back(frame->payload);
    }
    return frames;
}

// `text` with each '|' made a NUL byte, the separator of a call's parts.
std::string parts(std::string text) {
    std::replace(text.begin(), text.end(), '|', '\0');
    return text;
}

TEST(BridgeFrames, LengthComesFirstLeastSignificantByteFirst) {
    EXPECT_EQ(encode_frame("abc"), "\x03\x00\x00\x00"
                                   "abc"s);
    // A payload of 0x010203 bytes gives the length bytes 03 02 01 00, lowest first.
    EXPECT_EQ(encode_frame(std::string(0x010203, 'x')).substr(0, 4), "\x03\x02\x01\x00"s);
    // An empty payload is only four zero length bytes; the s suffix keeps the NULs in the expected
    // text.
    EXPECT_EQ(encode_frame(""), "\0\0\0\0"s);
}

TEST(BridgeFrames, ReaderGivesWholeFramesHoweverTheBytesArrive) {
    // Spans many pieces of every size tried below, so its payload is gathered over many feeds.
    const std::string big(200000, 'b');
    const std::string stream =
        encode_frame("first") + encode_frame("") + encode_frame(big) + encode_frame("with\0nul"s);
    const std::vector<std::string> expected = {"first", "", big, "with\0nul"s};

    FrameReader whole;
    whole.feed(stream);
    EXPECT_EQ(drain(whole), expected);

    // Byte by byte, and in uneven pieces that split lengths and payloads.
    for (const size_t piece : {size_t{1}, size_t{3}, size_t{4097}}) {
        FrameReader reader;
        std::vector<std::string> got;
        for (size_t at = 0; at < stream.size(); at += piece) {
            reader.feed(std::string_view(stream).substr(at, piece));
            // Draining after each feed checks that no frame comes out before its last byte has
            // arrived.
            for (auto& frame : drain(reader)) {
                got.push_back(std::move(frame));
            }
        }
        EXPECT_EQ(got, expected) << "pieces of " << piece;
        // Once the stream is consumed, no partial frame can still produce output.
        EXPECT_EQ(reader.next(), std::nullopt);
    }
}

// A frame longer than the bound is not held: its beginning comes out marked as cut, the rest is
// dropped as it arrives, and the frames after it read as usual.
TEST(BridgeFrames, AnOversizedFrameComesOutCutAndTheStreamGoesOn) {
    std::string big = "head";
    // One byte past the bound, starting with "head" so the kept beginning can be recognised.
    big.resize(kMaxFrameBytes + 1, 'x');
    const std::string stream = encode_frame("before") + encode_frame(big) + encode_frame("after");
    // 65536 and 7 spread the oversized frame over many feeds; the whole stream in one feed checks
    // the cut when every byte comes at once.
    for (const size_t piece : {size_t{65536}, size_t{7}, stream.size()}) {
        FrameReader reader;
        std::vector<Frame> got;
        for (size_t at = 0; at < stream.size(); at += piece) {
            reader.feed(std::string_view(stream).substr(at, piece));
            while (auto frame = reader.next()) {
                got.push_back(std::move(*frame));
            }
        }
        ASSERT_EQ(got.size(), 3u) << "pieces of " << piece;
        EXPECT_EQ(got[0], (Frame{"before", false}));
        EXPECT_TRUE(got[1].cut);
        EXPECT_EQ(got[1].payload, big.substr(0, kCutFrameKeeps));
        EXPECT_EQ(got[2], (Frame{"after", false}));
    }

    // The largest frame that is read whole.
    FrameReader reader;
    // Exactly kMaxFrameBytes is still read whole: the bound is inclusive.
    reader.feed(encode_frame(std::string(kMaxFrameBytes, 'y')));
    const auto frame = reader.next();
    ASSERT_TRUE(frame.has_value());
    EXPECT_FALSE(frame->cut);
    EXPECT_EQ(frame->payload.size(), kMaxFrameBytes);
}

TEST(BridgeFrames, TheLongestAnswerTextFitsInAWholeFrameWithAnyCallNumber) {
    const std::string text(kMaxAnswerTextBytes, 'x');
    FrameReader reader;
    // UINT64_MAX is the call number with the most digits, so this answer is as long as any answer
    // with this text can be.
    reader.feed(encode_frame(encode_answer({UINT64_MAX, text})));
    const auto frame = reader.next();
    ASSERT_TRUE(frame.has_value());
    EXPECT_FALSE(frame->cut);
    const auto answer = decode_answer(frame->payload);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->call, UINT64_MAX);
    EXPECT_EQ(answer->text.size(), kMaxAnswerTextBytes);
    // One byte more and the frame would be cut.
    EXPECT_GT(encode_answer({UINT64_MAX, text + "x"}).size(), kMaxFrameBytes);
}

TEST(BridgeFrames, CallsAndAnswersReadBackAsWritten) {
    const PageCall call{42,
                        7,
                        "http://127.0.0.1:47380",
                        "http://127.0.0.1:47380/a?b#c",
                        R"({"id":1,"cmd":"app_info","key":"k","args":{"t":"x\u0000y"}})",
                        18446744073709551615u};
    // Round trip with the largest 64-bit frame number and a call text holding an escaped NUL.
    const auto read = decode_call(encode_call(call));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->number, 42u);
    EXPECT_EQ(read->document, 7u);
    EXPECT_EQ(read->frame, 18446744073709551615u);
    EXPECT_EQ(read->origin, call.origin);
    EXPECT_EQ(read->url, call.url);
    EXPECT_EQ(read->call, call.call);

    // The call text is the rest of the frame, NUL bytes included.
    const auto with_nul = decode_call(parts("7|1|0|o|u|a|b"));
    ASSERT_TRUE(with_nul.has_value());
    EXPECT_EQ(with_nul->call, "a\0b"s);

    for (const std::string& text : {""s, R"({"id":3,"ok":true,"value":null})"s}) {
        const auto answer = decode_answer(encode_answer({18446744073709551615u, text}));
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->call, 18446744073709551615u);
        EXPECT_EQ(answer->text, text);
    }

    // The event text carries a NUL after its JSON, and it survives the round trip.
    const auto event = decode_event(encode_event({3, "{\"event\":\"e\"}\0x"s}));
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->document, 3u);
    EXPECT_EQ(event->text, "{\"event\":\"e\"}\0x"s);
}

TEST(BridgeFrames, MalformedCallsAndAnswersAreRefused) {
    // Refused: too few parts, a number part that is empty, signed or not digits, and numbers one
    // past UINT64_MAX.
    for (const std::string& payload :
         {""s, "1"s, "1|1|0|origin"s, "1|1|0|origin|url"s, "1|1|o|u|c"s, "1|o|u|c"s, "|1|0|o|u|c"s,
          "x1|1|0|o|u|c"s, "-1|1|0|o|u|c"s, "1|x|0|o|u|c"s, "1|1|-3|o|u|c"s, "1|1||o|u|c"s,
          "18446744073709551616|1|0|o|u|c"s, "1|1|18446744073709551616|o|u|c"s}) {
        EXPECT_EQ(decode_call(parts(payload)), std::nullopt) << payload;
    }
    // An answer or event needs a plain number before its NUL, so no NUL, an empty number or a
    // trailing space is refused.
    for (const std::string& payload : {""s, "12"s, "\0text"s, "1 \0text"s}) {
        EXPECT_EQ(decode_answer(payload), std::nullopt) << payload;
        EXPECT_EQ(decode_event(payload), std::nullopt) << payload;
    }
}

} // namespace
} // namespace vorlu::shell::bridge
