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
    // up. Nullopt when the sample does not fit in 64 bits. Inline, for the reader asks it of every
    // message: the usual file takes one multiplication of 64 bits and the fixed divisor's road.
    std::optional<std::uint64_t> sampleAt(std::uint64_t tick) const {
        const std::uint64_t ticks = tick - changeTick;
        if (quick && tick >= changeTick && (ticks >> 32) == 0) {
            // Below 2^99, so the sum cannot wrap; the same dividend as nearestSample's.
            const UInt128 dividend = segmentStart + UInt128{ticks} * segmentStep;
            if ((dividend >> 64) == 0) return halfSamples->divide(static_cast<std::uint64_t>(dividend));
        }
        return exactSampleAt(tick);
    }

private:
    // Sets the segment's terms from changeTime and length.
    void startSegment() noexcept;
    std::optional<std::uint64_t> exactSampleAt(std::uint64_t tick) const;

    Division division;
    std::uint32_t sampleRate;
    TickLength length;            // of a tick since the latest change
    std::uint64_t changeTick = 0; // tick of the latest change
    // Time of changeTick, in seconds, times length.denominator (which no tempo changes).
    UInt128 changeTime = 0;
    // 2 × length.denominator, by which every sample is found.
    std::optional<FixedDivisor> halfSamples;
    // nearestSample's dividend for a tick k ticks after changeTick is segmentStart + k × segmentStep:
    // changeTime × 2 × sampleRate + length.denominator, and length.numerator × 2 × sampleRate. Valid
    // when `quick`: both fit (segmentStart below 2^98, segmentStep in 64 bits) and halfSamples is set.
    UInt128 segmentStart = 0;
    std::uint64_t segmentStep = 0;
    bool quick = false;
};

} // namespace midi
