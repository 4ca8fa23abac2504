/*
 * Checks that ticks convert to sample numbers by exact arithmetic, with rounding to the nearest
 * sample done once at the end. `TempoMap` is given tempos in rising tick order and asked for
 * samples after each change. Results are compared with hand-worked values and with a separately
 * kept 128-bit sum, and `FixedDivisor` is held to the built-in division.
 */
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
    // The product tick * tempo * rate is about 1.6e22, past 64 bits, so it tests the width of the
    // arithmetic as well.
    const std::uint64_t tick = std::uint64_t{1} << 40;
    // tick * 333333 * 44100 / 96e6 = 168362549640481.9968 samples.
    EXPECT_EQ(map.sampleAt(tick), std::optional<std::uint64_t>(168362549640482));
}

TEST(TempoMap, RoundsTheSumOfTempoSegmentsNotEachSegment) {
    // One tick a quarter at 10 samples a second: 0.4, then 0.3, then 0.2 samples a tick.
    midi::TempoMap map(midi::Division::metrical(1), 10);
    map.setTempo(0, 40000);
    EXPECT_EQ(map.sampleAt(1), std::optional<std::uint64_t>(0));
    // The new tempo counts from tick 1 on, so tick 2 lies at 0.4 + 0.3 = 0.7 and rounds to 1.
    // Rounding each segment by itself would give 0 + 0.
    map.setTempo(1, 30000);
    EXPECT_EQ(map.sampleAt(2), std::optional<std::uint64_t>(1));
    map.setTempo(2, 20000);
    EXPECT_EQ(map.sampleAt(3), std::optional<std::uint64_t>(1)); // 0.9
    EXPECT_EQ(map.sampleAt(6), std::optional<std::uint64_t>(2)); // 1.5, a half rounding up
}

TEST(TempoMap, SamplePastSixtyFourBitsIsNone) {
    midi::TempoMap map(midi::Division::metrical(1), 192000);
    // About 16.8 seconds a tick is over three million samples a tick, so the last tick's sample
    // cannot fit. The map must answer with none, not a wrapped number.
    map.setTempo(0, 0xFFFFFF);
    EXPECT_EQ(map.sampleAt(std::numeric_limits<std::uint64_t>::max()), std::nullopt);
}

TEST(FixedDivisor, QuotientsAreThoseOfDivision) {
    constexpr std::uint64_t Max = std::numeric_limits<std::uint64_t>::max();
    // Small values, round ones, and ones at the edges of the 32-bit and 64-bit ranges, including
    // 2^63 (Max / 2 + 1).
    const std::uint64_t divisors[] = {1, 2, 3, 7, 10, 96'000'000, 960'000'000, 2'000'000'000'000, (std::uint64_t{1} << 32) + 1,
                                      Max / 3, Max / 2, Max / 2 + 1, Max - 1, Max};
    for (const std::uint64_t divisor : divisors) {
        const midi::FixedDivisor fixed(divisor);
        const std::uint64_t step = Max / 9973;
        // Quotients change at multiples of the divisor, so its neighbours are tried. For Max,
        // `divisor + 1` wraps to 0, which is still a valid dividend.
        for (const std::uint64_t dividend : {std::uint64_t{0}, std::uint64_t{1}, divisor - 1, divisor,
                                             divisor + 1, Max / 2, Max - 1, Max}) {
            EXPECT_EQ(fixed.divide(dividend), dividend / divisor) << dividend << " / " << divisor;
        }
        // Sweeps the range in nearly ten thousand steps. Stopping below `Max - step` keeps the
        // addition from wrapping and looping on.
        for (std::uint64_t dividend = 12345; dividend < Max - step; dividend += step)
            ASSERT_EQ(fixed.divide(dividend), dividend / divisor) << dividend << " / " << divisor;
    }
}

TEST(TempoMap, SamplesAreTheNearestOfTheExactTime) {
    // Ticks under several tempos, divisions and rates, against the exact time's nearest sample.
    struct Case {
        midi::Division division;
        std::uint32_t rate;
    };
    const Case cases[] = {{midi::Division::metrical(96), 48000},     {midi::Division::metrical(480), 44100},
                          {midi::Division::metrical(32767), 192000}, {midi::Division::metrical(1), 8000},
                          {midi::Division::smpte(29, 80), 48000},    {midi::Division::smpte(25, 40), 96000}};
    const std::uint32_t tempos[] = {500'000, 333'333, 1, 0xFFFFFF, 612'345};
    for (const Case& c : cases) {
        midi::TempoMap map(c.division, c.rate);
        midi::UInt128 time = 0; // seconds times the denominator, at `tick`
        std::uint64_t tick = 0;
        for (const std::uint32_t tempo : tempos) {
            map.setTempo(tick, tempo);
            // `time` adds numerators across tempos, which is right only while the denominator
            // stays the same for every tempo of a division.
            const midi::TickLength length = c.division.tickLength(tempo);
            for (int i = 0; i < 2000; ++i) {
                // Uneven steps from 0 to 100002: i = 1 gives 7919, i = 4 gives 126704 - 100003 =
                // 26701. At i = 0 the step is 0, so the tick of the tempo change itself is
                // checked.
                const std::uint64_t step = static_cast<std::uint64_t>(i) * i * 7919 % 100'003;
                tick += step;
                time += midi::UInt128{step} * length.numerator;
                ASSERT_EQ(map.sampleAt(tick), midi::nearestSample(time, length.denominator, c.rate)) << tick;
            }
        }
    }
}

} // namespace
