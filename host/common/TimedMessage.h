#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The host's one word for a MIDI message at a place in time: an absolute sample position and the
// message's bytes. Every source of messages (a MIDI file, an event log, a plugin's output) yields
// TimedMessage, whose bytes are lent; what must outlive its source (a log held whole in memory, the
// examples of a comparison) is a StoredMessage, which owns them.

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
