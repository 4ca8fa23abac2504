#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace midi {

// The longest message the reader yields or the writer takes: a system exclusive, continuation packets
// and all, or an escape packet. Keeps a damaged or hostile length from claiming unbounded memory.
inline constexpr std::size_t MaxMessageBytes = 16 * 1024 * 1024;

// One MIDI message read from a file.
struct Message {
    std::uint64_t tick = 0;   // absolute time in the file's ticks
    std::uint64_t sample = 0; // nearest sample to that time at the reader's sample rate
    std::uint32_t track = 0;  // index of the track chunk it came from, from 0 in file order
    // The message's bytes; owned by the reader and valid until its next call.
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;

    std::span<const std::uint8_t> bytes() const noexcept { return {data, size}; }
};

} // namespace midi
