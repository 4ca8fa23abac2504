// Times and rates as the tool reads them: a log header's rate as an exact fraction, samples from
// one rate to another to the nearest sample with halves up, and times on the command line.

#include "host/commands/TimeValue.h"
#include "host/common/BlockCycle.h"
#include "host/log/SampleRate.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Table-driven checks of four pure calculations: reading a rate, converting a sample between
// rates, reading a time, and placing a sample in a repeating cycle of block sizes. Each test walks
// a local list of cases and streams the failing input into the message. Parsed times stay
// independent of a rate until at() is given one, so one parse is checked at two rates.
TEST(SampleRate, HeaderRatesReadExactly) {
    struct Case {
        const char* text;
        std::optional<SampleRate> rate;
    };
    // The fraction keeps the written decimals unreduced, 0.25 as 25/100, but zeros after the point
    // add nothing: 48000.000000 is 48000/1. Zero, signs, exponents and overlong numbers yield no
    // rate.
    for (const Case& c :
         {Case{"48000.000000", SampleRate{48000, 1}}, Case{"44100", SampleRate{44100, 1}},
          Case{"44100.5", SampleRate{441005, 10}}, Case{"0.25", SampleRate{25, 100}}, Case{"0.000000", std::nullopt},
          Case{"-48000", std::nullopt}, Case{"inf", std::nullopt}, Case{"nan", std::nullopt},
          Case{"4.8e4", std::nullopt}, Case{"", std::nullopt}, Case{".", std::nullopt},
          Case{"48000.0000000001", std::nullopt}, Case{"99999999999999", std::nullopt}}) {
        const std::optional<SampleRate> rate = parseSampleRate(c.text);
        // Must be an ASSERT: the lines below dereference both optionals on the strength of this
        // match.
        ASSERT_EQ(rate.has_value(), c.rate.has_value()) << c.text;
        if (rate) {
            EXPECT_EQ(rate->numerator, c.rate->numerator) << c.text;
            EXPECT_EQ(rate->denominator, c.rate->denominator) << c.text;
        }
    }
    EXPECT_EQ(*parseSampleRate("48000"), *parseSampleRate("48000.000000"));
    EXPECT_FALSE(*parseSampleRate("44100") == *parseSampleRate("48000"));
}

TEST(SampleRate, ConversionIsTheNearestSampleWithHalvesUp) {
    const SampleRate r48{48000, 1}, r96{96000, 1}, r441{44100, 1};
    struct Case {
        int64_t sample;
        SampleRate from, to;
        int64_t expected;
    };
    // Halves go toward positive infinity, not away from zero: 3 at 96000 is 1.5 and gives 2, while
    // -3 is -1.5 and gives -1.
    for (const Case& c : {Case{3, r96, r48, 2}, Case{1, r96, r48, 1}, Case{-1, r96, r48, 0}, Case{-3, r96, r48, -1},
                          Case{44100, r441, r48, 48000}, Case{88201, r441, r48, 96001}, Case{147, r441, r48, 160},
                          Case{0, r441, r48, 0}, Case{-44100, r441, r48, -48000}}) {
        EXPECT_EQ(convertSample(c.sample, c.from, c.to), c.expected) << c.sample;
    }
    // 2^61 times 4 is 2^63, one past the largest int64_t, so the result is empty instead of
    // wrapped.
    EXPECT_EQ(convertSample(int64_t{1} << 61, SampleRate{1, 1}, SampleRate{4, 1}), std::nullopt);
}

TEST(TimeValue, SamplesOrSecondsWithASuffix) {
    const SampleRate r48{48000, 1}, r441{44100, 1};
    struct Case {
        const char* text;
        std::optional<int64_t> at48, at441;
    };
    // A bare number counts samples and must be whole; 0.5ms is 22.05 samples at 44100, hence 22.
    for (const Case& c : {Case{"1500", 1500, 1500}, Case{"-20", -20, -20}, Case{"1.5s", 72000, 66150},
                          Case{"10ms", 480, 441}, Case{"0.5ms", 24, 22}, Case{"0.0125ms", 1, 1}, Case{"0s", 0, 0},
                          Case{"1.5", std::nullopt, std::nullopt}, Case{"s", std::nullopt, std::nullopt},
                          Case{"ms", std::nullopt, std::nullopt}, Case{"10 ms", std::nullopt, std::nullopt},
                          Case{"1e3", std::nullopt, std::nullopt}, Case{"", std::nullopt, std::nullopt}}) {
        const std::optional<TimeValue> value = TimeValue::parse(c.text);
        // at48 also says whether the text parses at all, so a rejected text needs both
        // expectations empty.
        ASSERT_EQ(value.has_value(), c.at48.has_value()) << c.text;
        if (!value) continue;
        EXPECT_EQ(value->at(r48), c.at48) << c.text;
        EXPECT_EQ(value->at(r441), c.at441) << c.text;
    }
}

TEST(BlockCycle, PlacesSamplesInARepeatingListOfSizes) {
    const BlockCycle blocks({64, 100});
    struct Case {
        int64_t sample, block, offset;
    };
    // One cycle is 164 samples, so 328 opens block 4. Blocks before zero continue the pattern
    // backwards: -101 is the last sample of block -2, which has 64.
    for (const Case& c : {Case{0, 0, 0}, Case{63, 0, 63}, Case{64, 1, 0}, Case{163, 1, 99}, Case{164, 2, 0},
                          Case{328, 4, 0}, Case{-1, -1, 99}, Case{-100, -1, 0}, Case{-101, -2, 63}}) {
        const text::BlockPlace place = blocks.place(c.sample);
        EXPECT_EQ(place.block, c.block) << c.sample;
        EXPECT_EQ(place.offset, c.offset) << c.sample;
        // The inverse must hold too: block -2 starts at -164, and 63 more is -101.
        EXPECT_EQ(blocks.start(c.block) + c.offset, c.sample);
    }
    EXPECT_EQ(blocks.size(3), 100);
    EXPECT_EQ(blocks.size(-2), 64);
}

} // namespace
