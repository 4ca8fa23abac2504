#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The host's one word for a MIDI message at a place in time: an absolute sample position and the
// message's bytes. Every source of messages (a MIDI file, an event log, a plugin's output) yields
// TimedMessage, whose bytes are lent; what must outlive its source (a log held whole in memory, the
// examples of a comparison) is a StoredMessage, which owns them.

// The times the host works with lie within +-MaxSample (a log's 32-bit times, unwrapped, get there
// only after 2^31 records), so that the difference of any two times fits in 64 bits, and so does a
// time plus a span of up to MaxSample (a window). Times beyond it are refused wherever they arise:
// on the command line, in a conversion of rate, in a log.
inline constexpr int64_t MaxSample = (int64_t{1} << 62) - 1;

// `bytes` are the source's and valid until its next call.
struct TimedMessage {
    int64_t sample = 0;
    std::span<const uint8_t> bytes;
};

struct StoredMessage {
    int64_t sample = 0;
    std::vector<uint8_t> bytes;

    StoredMessage() = default;
    StoredMessage(int64_t sample, std::vector<uint8_t> bytes) : sample(sample), bytes(std::move(bytes)) {}
    explicit StoredMessage(const TimedMessage& message)
        : sample(message.sample), bytes(message.bytes.begin(), message.bytes.end()) {}

    // Valid while this message lives and its bytes are not changed.
    TimedMessage view() const noexcept { return {sample, bytes}; }
    bool operator==(const StoredMessage&) const = default;
};
