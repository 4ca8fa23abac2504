/*
 * Reads a rate as a decimal fraction and carries sample positions from one such rate to another in
 * integers alone. No step goes through floating point, so rounding happens once, in the last
 * division.
 */
#include "host/log/SampleRate.h"

namespace {
__extension__ typedef __int128 Wide;
}

std::optional<SampleRate> parseSampleRate(std::string_view text) {
    SampleRate rate{0, 1};
    std::size_t i = 0;
    int whole = 0, fraction = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++whole) {
        if (whole == 13) return std::nullopt;
        rate.numerator = rate.numerator * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++fraction) {
            if (fraction == 9) return std::nullopt;
            rate.numerator = rate.numerator * 10 + static_cast<uint64_t>(text[i] - '0');
            rate.denominator *= 10;
        }
    }
    // Text left over, no digits at all (an empty text or a lone point) and a rate of zero fail
    // here. Digits on one side of the point are enough: "5." and ".5" pass.
    if (i != text.size() || whole + fraction == 0 || rate.numerator == 0) return std::nullopt;
    if (rate.numerator / rate.denominator > 1'000'000'000'000u) return std::nullopt;
    // The smallest power of ten: 44100.000000 is 44100/1.
    while (rate.denominator > 1 && rate.numerator % 10 == 0) {
        // "0.50" comes in as 50/100 and leaves as 5/10, not 1/2, since the denominator must stay a
        // power of ten.
        rate.numerator /= 10;
        rate.denominator /= 10;
    }
    return rate;
}

std::optional<int64_t> convertSample(int64_t sample, const SampleRate& from, const SampleRate& to) {
    // sample / from * to = sample * to.n * from.d / (from.n * to.d), in 128 bits, every step checked.
    Wide numerator = 0;
    if (__builtin_mul_overflow(static_cast<Wide>(sample), static_cast<Wide>(to.numerator), &numerator) ||
        __builtin_mul_overflow(numerator, static_cast<Wide>(from.denominator), &numerator)) {
        return std::nullopt;
    }
    Wide denominator = 0;
    if (__builtin_mul_overflow(static_cast<Wide>(from.numerator), static_cast<Wide>(to.denominator), &denominator))
        return std::nullopt;
    // floor((2 * numerator + denominator) / (2 * denominator)): the nearest, halves up.
    Wide twice = 0;
    if (__builtin_mul_overflow(numerator, static_cast<Wide>(2), &twice) ||
        __builtin_add_overflow(twice, denominator, &twice))
        return std::nullopt;
    const Wide by = denominator * 2;
    Wide quotient = twice / by;
    // Division truncates towards zero, which for a negative value with a remainder is one above
    // the floor. Sample -5 from 48000 to 16000 gives -112000 / 96000, truncated to -1 and lowered
    // to -2, the nearest to -1.67.
    if (twice % by != 0 && twice < 0) --quotient;
    constexpr Wide Limit = Wide{1} << 62;
    // Tested while still 128 bits wide, so the cast below loses nothing; 2^62 itself is refused on
    // both sides.
    if (quotient >= Limit || quotient <= -Limit) return std::nullopt;
    return static_cast<int64_t>(quotient);
}
