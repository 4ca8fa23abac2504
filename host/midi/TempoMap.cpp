#include "host/midi/TempoMap.h"

#include <stdexcept>

namespace midi {

TempoMap::TempoMap(Division division, std::uint32_t sampleRate)
    : division(division), sampleRate(sampleRate), length(division.tickLength(DefaultTempo)) {
    if (division.problem() != nullptr) throw std::invalid_argument(division.problem());
    if (sampleRate == 0) throw std::invalid_argument("sample rate of zero");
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
    return nearestSample(changeTime + UInt128{tick - changeTick} * length.numerator, length.denominator, sampleRate);
}

} // namespace midi
