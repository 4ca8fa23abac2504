#pragma once

#include <cstdint>
#include <limits>
#include <optional>

// Exact tick and sample arithmetic. Times are kept as exact fractions of a second so that a file's
// tick always lands on the same sample however long the file is; 128 bits hold every product that
// 64-bit ticks, 24-bit tempos and 32-bit sample rates can form.

namespace midi {

__extension__ typedef unsigned __int128 UInt128;

// The exact length of one tick: numerator / denominator seconds.
struct TickLength {
    std::uint64_t numerator = 0;
    std::uint64_t denominator = 1;
};

// Nearest sample to the time numerator / denominator seconds at `sampleRate`; an exact half rounds
// up. Nullopt when the sample does not fit in 64 bits. Needs denominator > 0 and the numerator
// below 2^90 (so the doubled product with a 32-bit rate cannot overflow).
inline std::optional<std::uint64_t> nearestSample(UInt128 numerator, UInt128 denominator, std::uint32_t sampleRate) {
    const UInt128 dividend = numerator * sampleRate * 2 + denominator;
    const UInt128 divisor = denominator * 2;
    // Ordinary files keep both in 64 bits, where the division is a single instruction rather than
    // a call into the 128-bit routine; the result is the same.
    if ((dividend >> 64) == 0 && (divisor >> 64) == 0) {
        return static_cast<std::uint64_t>(dividend) / static_cast<std::uint64_t>(divisor);
    }
    const UInt128 sample = dividend / divisor;
    if (sample > std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
    return static_cast<std::uint64_t>(sample);
}

// Division of 64-bit numbers by one divisor fixed beforehand, as a multiplication by its inverse
// and a correction, which costs a fraction of a division instruction. The quotients are exact.
class FixedDivisor {
public:
    // `divisor` above zero.
    explicit FixedDivisor(std::uint64_t divisor) noexcept
        : divisor(divisor), inverse(std::numeric_limits<std::uint64_t>::max() / divisor) {}

    std::uint64_t divide(std::uint64_t dividend) const noexcept {
        // inverse >= (2^64 - 1) / divisor - 1, so the estimate falls short of the quotient by at
        // most 2 and never exceeds it.
        std::uint64_t quotient = static_cast<std::uint64_t>((UInt128{dividend} * inverse) >> 64);
        std::uint64_t rest = dividend - quotient * divisor;
        while (rest >= divisor) {
            rest -= divisor;
            ++quotient;
        }
        return quotient;
    }

private:
    std::uint64_t divisor;
    std::uint64_t inverse; // floor((2^64 - 1) / divisor)
};

// The first tick whose nearest sample is `sample` or later. When a tick is no longer than a sample
// (length.numerator * sampleRate <= length.denominator) that tick's sample is exactly `sample`.
// Nullopt when the tick does not fit in 64 bits. Needs length.numerator > 0.
inline std::optional<std::uint64_t> firstTickAtSample(std::uint64_t sample, TickLength length,
                                                      std::uint32_t sampleRate) {
    if (sample == 0) return 0;
    // nearestSample(t) >= s  <=>  2 t n r + d >= 2 d s  <=>  t >= d (2s - 1) / (2 n r)
    const UInt128 wanted = UInt128{length.denominator} * (UInt128{sample} * 2 - 1);
    const UInt128 step = UInt128{length.numerator} * sampleRate * 2;
    const UInt128 tick = (wanted + step - 1) / step;
    if (tick > std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
    return static_cast<std::uint64_t>(tick);
}

} // namespace midi
