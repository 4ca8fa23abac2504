/*
 * Converts ticks to the nearest sample by adding up exact time as a fraction whose denominator
 * stays the same across tempo changes. The constructor and setTempo() both end in startSegment(),
 * which prepares the terms for the inline sampleAt(); ticks those terms cannot serve go to
 * exactSampleAt().
 */
#include "host/midi/TempoMap.h"

#include <limits>
#include <stdexcept>

namespace midi {

TempoMap::TempoMap(Division division, std::uint32_t sampleRate)
    : division(division), sampleRate(sampleRate), length(division.tickLength(DefaultTempo)) {
    if (division.problem() != nullptr) throw std::invalid_argument(division.problem());
    if (sampleRate == 0) throw std::invalid_argument("sample rate of zero");
    if (length.denominator <= std::numeric_limits<std::uint64_t>::max() / 2) halfSamples.emplace(2 * length.denominator);
    startSegment();
}

void TempoMap::setTempo(std::uint64_t tick, std::uint32_t microsecondsPerQuarter) {
    if (tick < changeTick) throw std::invalid_argument("tempo change before an earlier one");
    if (division.isSmpte()) return;
    // The ticks since the last change still have the old length, so this must come before length
    // is replaced.
    changeTime += UInt128{tick - changeTick} * length.numerator;
    changeTick = tick;
    length = division.tickLength(microsecondsPerQuarter);
    startSegment();
}

void TempoMap::startSegment() noexcept {
    const UInt128 step = UInt128{length.numerator} * sampleRate * 2;
    quick = halfSamples && (changeTime >> 64) == 0 && (step >> 64) == 0;
    if (!quick) return;
    // The added denominator is half the divisor, so halves round up: 1.5 samples give (3d + d) /
    // 2d = 2.
    segmentStart = changeTime * sampleRate * 2 + length.denominator;
    segmentStep = static_cast<std::uint64_t>(step);
}

std::optional<std::uint64_t> TempoMap::exactSampleAt(std::uint64_t tick) const {
    if (tick < changeTick) throw std::invalid_argument("tick before the latest tempo change");
    return nearestSample(changeTime + UInt128{tick - changeTick} * length.numerator, length.denominator, sampleRate);
}

} // namespace midi
