#pragma once
// Feeds a byte stream to the frame reassembly in chunks of arbitrary sizes, the way a link
// hands it what each read returned, and compares every frame handed out with a plain reading
// of the same stream. Shared by the fuzz target and the test that replays its inputs; it must
// never crash, whatever the bytes.
//
// Input: a sequence of chunks. Each starts with a control byte: bit 0 drops the partial frame
// first (as a new link does); with bit 1 clear, the chunk holds (control >> 2) bytes, with it
// set, the next two bytes (big-endian, modulo 8193) give the size. The chunk's bytes follow;
// the last chunk takes what is left.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frame_codec.h"

namespace frame_fuzz {

// Largest chunk: four full receive buffers, so frames and headers straddle chunks every way.
constexpr std::size_t MAX_CHUNK = 4 * MAX_RECEIVE_PAYLOAD;

// Appends one chunk to an input in the format above.
inline void appendChunk(std::string& input, std::string_view bytes, bool resetFirst = false) {
    const std::size_t size = bytes.size() < MAX_CHUNK ? bytes.size() : MAX_CHUNK;
    if (size < 64) {
        input.push_back(static_cast<char>((size << 2) | (resetFirst ? 1U : 0U)));
    } else {
        input.push_back(static_cast<char>(2U | (resetFirst ? 1U : 0U)));
        input.push_back(static_cast<char>(size >> 8));
        input.push_back(static_cast<char>(size & 0xFF));
    }
    input.append(bytes.substr(0, size));
}

struct Frame {
    int type;
    std::string payload;
    bool operator==(const Frame&) const = default;
};

// The frames a plain reading of `stream` finds: headers and payloads back to back, payloads
// above the receive buffer skipped. `whole` tells whether the stream ends between frames.
inline std::vector<Frame> referenceFrames(const std::string& stream, bool& whole) {
    std::vector<Frame> frames;
    std::size_t pos = 0;
    while (stream.size() - pos >= FRAME_HEADER_SIZE) {
        const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(stream[pos + i]); };
        const int type = byte(0) << 8 | byte(1);
        const std::size_t length = static_cast<std::size_t>(byte(2) << 8 | byte(3));
        if (stream.size() - pos - FRAME_HEADER_SIZE < length) {
            break;
        }
        if (length <= MAX_RECEIVE_PAYLOAD) {
            frames.push_back({type, stream.substr(pos + FRAME_HEADER_SIZE, length)});
        }
        pos += FRAME_HEADER_SIZE + length;
    }
    whole = pos == stream.size();
    return frames;
}

// Empty when every check held, else what went wrong.
inline std::string exerciseFrameAssembler(const std::uint8_t* data, std::size_t size) {
    std::string failure;
    std::vector<Frame> got;
    const FrameAssembler* self = nullptr;
    FrameAssembler assembler([&](int type, const std::uint8_t* payload, std::uint16_t length) {
        // Frames are handed out of the assembler's own fixed buffer: no copy, no heap, and
        // never more than the buffer holds.
        const auto* first = reinterpret_cast<const std::uint8_t*>(self);
        if (length > MAX_RECEIVE_PAYLOAD) {
            failure = "frame of " + std::to_string(length) + " bytes handed out";
        } else if (payload < first || payload + length > first + sizeof(FrameAssembler)) {
            failure = "payload handed out from outside the assembler";
        } else if (type < 0 || type > 0xFFFF) {
            failure = "frame type " + std::to_string(type) + " is not 16-bit";
        }
        if (failure.empty()) {
            got.push_back({type, std::string(reinterpret_cast<const char*>(payload), length)});
        }
    });
    self = &assembler;

    // The stream since the last reset, and the frames the assembler handed out of it.
    std::string segment;
    std::size_t pos = 0;
    const auto compareSegment = [&]() {
        bool whole = false;
        const auto expected = referenceFrames(segment, whole);
        if (failure.empty() && got != expected) {
            failure = "frames differ from a plain reading: " + std::to_string(got.size()) +
                      " handed out, " + std::to_string(expected.size()) + " expected";
        }
        if (failure.empty() && assembler.atFrameBoundary() != whole) {
            failure = whole ? "stream ends between frames, assembler is inside one"
                            : "stream ends inside a frame, assembler is between frames";
        }
    };
    while (pos < size && failure.empty()) {
        const std::uint8_t control = data[pos++];
        std::size_t length = control >> 2;
        if ((control & 2U) != 0) {
            length = 0;
            for (int i = 0; i < 2 && pos < size; ++i) {
                length = length << 8 | data[pos++];
            }
            length %= MAX_CHUNK + 1;
        }
        if (length > size - pos) {
            length = size - pos;
        }
        if ((control & 1U) != 0) {
            compareSegment();
            assembler.reset();
            segment.clear();
            got.clear();
        }
        assembler.feed(data + pos, length);
        segment.append(reinterpret_cast<const char*>(data + pos), length);
        pos += length;
    }
    compareSegment();
    return failure;
}

}  // namespace frame_fuzz
