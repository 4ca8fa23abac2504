#include "host/midi/FileTiming.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace midi {
namespace {

constexpr std::uint32_t MaxTicksPerQuarter = 0x7FFF;
constexpr std::uint32_t MaxTempo = 0xFFFFFF; // three bytes in the tempo event
constexpr std::uint32_t PreferredTempo = 500'000;
constexpr std::uint64_t MicrosecondsPerSecond = 1'000'000;

} // namespace

FileTiming chooseFileTiming(std::uint32_t sampleRate) {
    if (sampleRate == 0) throw std::invalid_argument("sample rate of zero");
    // A tick is tempo / (1e6 * division) seconds; one sample is 1 / sampleRate. They are equal
    // exactly when division is a multiple of sampleRate / g and tempo the same multiple of 1e6 / g,
    // g being gcd(sampleRate, 1e6).
    const std::uint64_t common = std::gcd(std::uint64_t{sampleRate}, MicrosecondsPerSecond);
    const std::uint64_t divisionStep = sampleRate / common;
    const std::uint64_t tempoStep = MicrosecondsPerSecond / common;
    if (divisionStep <= MaxTicksPerQuarter) {
        const std::uint64_t multiple =
            std::max<std::uint64_t>(1, std::min(MaxTicksPerQuarter / divisionStep, PreferredTempo / tempoStep));
        return {Division::metrical(static_cast<std::uint16_t>(divisionStep * multiple)),
                static_cast<std::uint32_t>(tempoStep * multiple)};
    }
    // No exact pair: the finest division with the longest tempo whose tick is not longer than a
    // sample. The rate is above 32767 here, so the tempo is below a second and at least 7.
    const auto tempo = static_cast<std::uint32_t>(MicrosecondsPerSecond * MaxTicksPerQuarter / sampleRate);
    return {Division::metrical(static_cast<std::uint16_t>(MaxTicksPerQuarter)), tempo};
}

bool resolvesEverySample(const FileTiming& timing, std::uint32_t sampleRate) {
    if (timing.division.problem() != nullptr || sampleRate == 0) return false;
    if (!timing.division.isSmpte() && (timing.tempo == 0 || timing.tempo > MaxTempo)) return false;
    const TickLength length = timing.tickLength();
    return UInt128{length.numerator} * sampleRate <= length.denominator;
}

} // namespace midi
