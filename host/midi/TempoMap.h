#pragma once

#include "host/midi/Division.h"
#include "host/midi/SampleClock.h"

#include <cstdint>
#include <optional>

namespace midi {

// Turns ticks into samples while tempo changes arrive in time order, as a reader meets them. Keeps
// only the exact time of the latest change, so memory does not grow with the number of changes;
// the price is that only ticks at or after the latest change can be asked for.
class TempoMap {
public:
    static constexpr std::uint32_t DefaultTempo = 500'000; // microseconds per quarter, until a change

    // `division` must be usable (no problem()) and `sampleRate` above zero.
    TempoMap(Division division, std::uint32_t sampleRate);

    // Sets the tempo in microseconds per quarter note from `tick` on. `tick` must not be before an
    // earlier change. No effect for SMPTE division, whose tick length is fixed.
    void setTempo(std::uint64_t tick, std::uint32_t microsecondsPerQuarter);

    // Nearest sample to `tick`, which must not be before the latest change; an exact half rounds
    // up. Nullopt when the sample does not fit in 64 bits.
    std::optional<std::uint64_t> sampleAt(std::uint64_t tick) const;

private:
    Division division;
    std::uint32_t sampleRate;
    TickLength length;            // of a tick since the latest change
    std::uint64_t changeTick = 0; // tick of the latest change
    // Time of changeTick, in seconds, times length.denominator (which no tempo changes).
    UInt128 changeTime = 0;
    // 2 × length.denominator, by which every sample is found.
    std::optional<FixedDivisor> halfSamples;
};

} // namespace midi
