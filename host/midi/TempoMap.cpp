#include "host/midi/TempoMap.h"

#include <limits>
#include <stdexcept>

namespace midi {

TempoMap::TempoMap(Division division, std::uint32_t sampleRate)
    : division(division), sampleRate(sampleRate), length(division.tickLength(DefaultTempo)) {
    if (division.problem() != nullptr) throw std::invalid_argument(division.problem());
    if (sampleRate == 0) throw std::invalid_argument("sample rate of zero");
    if (length.denominator <= std::numeric_limits<std::uint64_t>::max() / 2) halfSamples.emplace(2 * length.denominator);
}

void TempoMap::setTempo(std::uint64_t tick, std::uint32_t microsecondsPerQuarter) {
    if (tick < changeTick) throw std::invalid_argument("tempo change before an earlier one");
    if (division.isSmpte()) return;
    changeTime += UInt128{tick - changeTick} * length.numerator;
    changeTick = tick;
    length = division.tickLength(microsecondsPerQuarter);
}

std::optional<std::uint64_t> TempoMap::sampleAt(std::uint64_t tick) const {
    if (tick < changeTick) throw std::invalid_argument("tick before the latest tempo change");
    const UInt128 time = changeTime + UInt128{tick - changeTick} * length.numerator;
    // nearestSample's arithmetic, whose division by the fixed divisor is done by multiplication
    // where the dividend fits in 64 bits (every ordinary file).
    const UInt128 dividend = time * sampleRate * 2 + length.denominator;
    if (halfSamples && (dividend >> 64) == 0) return halfSamples->divide(static_cast<std::uint64_t>(dividend));
    return nearestSample(time, length.denominator, sampleRate);
}

} // namespace midi
