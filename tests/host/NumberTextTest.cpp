// Numbers written by hand as printf writes them: compared with the C library's own printf over
// tables of the values where a hand-written conversion goes wrong (halves at the last decimal,
// values just either side of them, carries through every digit, the ends of the ranges), then over
// many drawn values.

#include "host/common/NumberText.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace text;

namespace {

std::string printed(const char* format, double value) {
    char text[FixedSixMaxChars + 64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string fixed(double value, std::size_t width = 0) {
    // Room beyond what is written, filled with a mark, so that writing past the end is seen.
    std::string text(FixedSixMaxChars + 64, '#');
    const char* end = writeFixedSix(text.data(), value, width);
    return text.substr(0, static_cast<std::size_t>(end - text.data()));
}

std::string integer(int64_t value, std::size_t width = 0) {
    std::string text(IntegerMaxChars + 64, '#');
    const char* end = writeInteger(text.data(), value, width);
    return text.substr(0, static_cast<std::size_t>(end - text.data()));
}

// Values whose six-decimal rounding is delicate.
std::vector<double> trickyValues() {
    std::vector<double> values = {
        0.0, 0.5, 1.5, 2.5, 1.0 / 3, 2.0 / 3,
        0.0000005,                    // not exactly a half: just below it in binary
        0.0000015, 0.0000025, 0.0000035,
        0.0078125,                    // 2^-7: exactly a half-millionth past 0.007812, rounds to even
        0.0234375, 0.0390625,         // 3 and 5 times 2^-7: halves rounding down and up
        1.0 / 64, 1.0 / 128, 1.0 / 256, 1.0 / 1024, std::ldexp(1.0, -20), std::ldexp(1.0, -21),
        0.9999995, 0.99999949999999994, 0.99999950000000006, // a carry into the whole part, or none
        9.9999995, 99999.9999995, 999999.99999950,
        0.000000499999999, 0.00000050000001,
        DBL_MIN, DBL_TRUE_MIN, std::ldexp(1.0, -1022) * 3,  // subnormal and smallest normal
        4503599627370495.5, 4503599627370496.0, 9007199254740991.0, 9007199254740992.0,
        9223372036854775807.0, 9223372036854775808.0, 18446744073709551616.0, 1e19, 1e20, 1e22, 1e23,
        std::ldexp(1.0, 63), std::ldexp(1.0, 64), std::ldexp(1.0, 73), std::ldexp(1.0, 100),
        1.7e308, DBL_MAX, std::ldexp(1.0, 1023),
        std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
    };
    // Samples at every rate the tool's options and headers give, from the log's start to beyond its
    // 32-bit times: the seconds column of show.
    const double rates[] = {48000, 44100, 96000, 88200, 192000, 22050, 32000, 11025, 8000, 1, 3, 7, 0.5, 0.001,
                            1e-9, 1e-300, 1e-320, 44100.5, 47999.999999999, 1e12};
    const int64_t samples[] = {0, 1, 2, 3, 5, 22, 23, 24, 255, 256, 441, 999, 1000, 44099, 44100, 47999, 48000,
                               1'000'000, 130'957'323, 999'999'999, 2'147'483'647, 4'294'967'296,
                               1'310'000'000, 9'999'999'999, int64_t{1} << 53, (int64_t{1} << 53) + 1,
                               int64_t{1} << 62, std::numeric_limits<int64_t>::max()};
    for (const double rate : rates) {
        for (const int64_t sample : samples) {
            values.push_back(static_cast<double>(sample) / rate);
            values.push_back(static_cast<double>(-sample) / rate);
        }
    }
    const std::size_t count = values.size();
    for (std::size_t i = 0; i < count; ++i) {
        values.push_back(-values[i]);
        values.push_back(std::nextafter(values[i], 0.0));
        values.push_back(std::nextafter(values[i], std::numeric_limits<double>::infinity()));
    }
    // Every half-millionth boundary in the first two hundredths, and its binary neighbours.
    for (int units = 0; units < 20'000; ++units) {
        const double half = (units + 0.5) / 1e6;
        values.push_back(half);
        values.push_back(std::nextafter(half, 0.0));
        values.push_back(std::nextafter(half, 1.0));
    }
    return values;
}

} // namespace

// printf's sign of a NaN is the C library's own (glibc writes "-nan", the Windows runtime "nan"); the
// tool writes the same on every system, the sign as glibc gives it.
void expectNanAsGlibcWritesIt(double value) {
    const std::string text = std::signbit(value) ? "-nan" : "nan";
    EXPECT_EQ(fixed(value), text);
    EXPECT_EQ(fixed(value, 12), std::string(12 - text.size(), ' ') + text);
}

TEST(NumberText, FixedSixIsPrintfsSixDecimalsOnRoundingBoundariesAndExtremes) {
    for (const double value : trickyValues()) {
        SCOPED_TRACE(printed("%a", value));
        if (std::isnan(value)) {
            expectNanAsGlibcWritesIt(value);
            continue;
        }
        EXPECT_EQ(fixed(value), printed("%.6f", value));
        EXPECT_EQ(fixed(value, 12), printed("%12.6f", value));
        EXPECT_EQ(fixed(value, 30), printed("%30.6f", value));
    }
    EXPECT_EQ(fixed(-0.0), "-0.000000");
    EXPECT_EQ(fixed(-1e-9), "-0.000000");
    EXPECT_EQ(fixed(0.0078125), "0.007812");
    EXPECT_EQ(fixed(0.0234375), "0.023438");
    EXPECT_EQ(fixed(-std::numeric_limits<double>::infinity(), 12), "        -inf");
}

TEST(NumberText, FixedSixIsPrintfsOnDrawnDoublesOfEveryMagnitude) {
    std::mt19937_64 draw(16);
    for (int i = 0; i < 200'000; ++i) {
        const double any = std::bit_cast<double>(draw());                                  // any bits at all
        const double moderate = std::ldexp(static_cast<double>(draw() >> 11), -static_cast<int>(draw() % 90));
        const double time = static_cast<double>(static_cast<int64_t>(draw() >> (draw() % 64))) / 48000.0;
        for (const double value : {any, moderate, time}) {
            if (std::isnan(value)) {
                expectNanAsGlibcWritesIt(value);
                continue;
            }
            ASSERT_EQ(fixed(value), printed("%.6f", value)) << printed("%a", value);
        }
    }
}

TEST(NumberText, IntegersArePrintfsWithAndWithoutWidth) {
    std::vector<int64_t> values = {0, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
    for (int64_t power = 1;; power *= 10) {
        for (const int64_t near : {power - 1, power, power + 1}) {
            values.push_back(near);
            values.push_back(-near);
        }
        if (power > std::numeric_limits<int64_t>::max() / 10) break;
    }
    for (const int64_t value : values) {
        char expected[64];
        for (const int width : {0, 1, 6, 10, 12, 16, 17, 25}) {
            SCOPED_TRACE(width);
            std::snprintf(expected, sizeof expected, "%*" PRId64, width, value);
            EXPECT_EQ(integer(value, static_cast<std::size_t>(width)), expected);
        }
        if (value >= 0) {
            std::string text(IntegerMaxChars, '#');
            const char* end = writeUnsigned(text.data(), static_cast<uint64_t>(value));
            std::snprintf(expected, sizeof expected, "%" PRIu64, static_cast<uint64_t>(value));
            EXPECT_EQ(text.substr(0, static_cast<std::size_t>(end - text.data())), expected);
        }
    }
    std::string text(IntegerMaxChars, '#');
    const char* end = writeUnsigned(text.data(), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(text.substr(0, static_cast<std::size_t>(end - text.data())), "18446744073709551615");
}

namespace {

// The words a line's columns are stored in: each character where a store puts it, the first in the
// lowest byte.
std::string asText(uint64_t word, std::size_t size) {
    std::string text(sizeof word, '\0');
    std::memcpy(text.data(), &word, sizeof word);
    return text.substr(0, size);
}

} // namespace

TEST(NumberText, ColumnWordsArePrintfsDigitsAndWidths) {
    std::vector<uint32_t> values;
    for (uint32_t value = 0; value < 10'000; ++value)
        values.push_back(value);
    for (uint32_t power = 10; power <= 10'000'000; power *= 10) {
        for (const uint32_t near : {power - 1, power, power + 1, 2 * power - 1, 9 * power + 1})
            values.push_back(near);
    }
    values.push_back(99'999'999);
    std::mt19937 draw(8);
    for (int i = 0; i < 100'000; ++i)
        values.push_back(static_cast<uint32_t>(draw() % 100'000'000) >> (draw() % 27));
    char expected[32];
    for (const uint32_t value : values) {
        SCOPED_TRACE(value);
        std::snprintf(expected, sizeof expected, "%08u", static_cast<unsigned>(value));
        ASSERT_EQ(asText(eightDigits(value), 8), expected);
        std::snprintf(expected, sizeof expected, "%8u", static_cast<unsigned>(value));
        ASSERT_EQ(asText(eightWide(value), 8), expected);
        if (value < 10'000) {
            std::snprintf(expected, sizeof expected, "%4u", static_cast<unsigned>(value));
            ASSERT_EQ(asText(fourWide(value), 4), expected);
        }
    }
}

TEST(NumberText, MillionthsAreWhatFixedSixRoundsToWithinTheirRange) {
    std::vector<double> values = trickyValues();
    // The ends of the range, 2^-12 and 2^43, and their neighbours.
    for (const double end : {std::ldexp(1.0, -12), std::ldexp(1.0, 43)}) {
        values.push_back(end);
        values.push_back(std::nextafter(end, 0.0));
        values.push_back(std::nextafter(end, 1e300));
    }
    std::mt19937_64 draw(43);
    for (int i = 0; i < 100'000; ++i)
        values.push_back(std::ldexp(static_cast<double>(draw() >> 11), -static_cast<int>(draw() % 70)));
    for (const double value : values) {
        SCOPED_TRACE(printed("%a", value));
        uint64_t units = 12345;
        const bool within = value == 0 ? !std::signbit(value)
                                       : value >= std::ldexp(1.0, -12) && value < std::ldexp(1.0, 43);
        ASSERT_EQ(millionths(value, units), within);
        if (!within) continue;
        char expected[64];
        std::snprintf(expected, sizeof expected, "%" PRIu64 ".%06" PRIu64, units / 1'000'000, units % 1'000'000);
        ASSERT_EQ(printed("%.6f", value), expected);
    }
}
