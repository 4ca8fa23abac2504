#include "host/midi/TempoMap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

TEST(TempoMap, LongFilesStayExact) {
    // 2^40 ticks at 96 a quarter under a tempo that is no whole number of samples a tick: a
    // floating-point sum would have drifted by many samples.
    midi::TempoMap map(midi::Division::metrical(96), 44100);
    map.setTempo(0, 333333);
    const std::uint64_t tick = std::uint64_t{1} << 40;
    // tick * 333333 * 44100 / 96e6 = 168362549640481.9968 samples.
    EXPECT_EQ(map.sampleAt(tick), std::optional<std::uint64_t>(168362549640482));
}

TEST(TempoMap, RoundsTheSumOfTempoSegmentsNotEachSegment) {
    // One tick a quarter at 10 samples a second: 0.4, then 0.3, then 0.2 samples a tick.
    midi::TempoMap map(midi::Division::metrical(1), 10);
    map.setTempo(0, 40000);
    EXPECT_EQ(map.sampleAt(1), std::optional<std::uint64_t>(0));
    map.setTempo(1, 30000);
    EXPECT_EQ(map.sampleAt(2), std::optional<std::uint64_t>(1));
    map.setTempo(2, 20000);
    EXPECT_EQ(map.sampleAt(3), std::optional<std::uint64_t>(1)); // 0.9
    EXPECT_EQ(map.sampleAt(6), std::optional<std::uint64_t>(2)); // 1.5, a half rounding up
}

TEST(TempoMap, SamplePastSixtyFourBitsIsNone) {
    midi::TempoMap map(midi::Division::metrical(1), 192000);
    map.setTempo(0, 0xFFFFFF);
    EXPECT_EQ(map.sampleAt(std::numeric_limits<std::uint64_t>::max()), std::nullopt);
}

} // namespace
