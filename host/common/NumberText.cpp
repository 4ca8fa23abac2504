#include "host/common/NumberText.h"

#include <array>
#include <bit>
#include <cstring>

namespace text {

namespace {

// Written in line at each caller: a call costs as much as the digits of a short number.
#define NUMBER_TEXT_INLINE [[gnu::always_inline]] inline

__extension__ typedef unsigned __int128 Wide;

constexpr uint64_t Million = 1'000'000;
constexpr uint32_t LimbBase = 1'000'000'000; // nine decimal digits a limb

// "00" to "99", two digits written at a time.
constexpr std::array<char, 200> DigitPairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
        pairs[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

constexpr std::array<uint64_t, 20> PowersOfTen = [] {
    std::array<uint64_t, 20> powers{};
    uint64_t power = 1;
    for (uint64_t& entry : powers) {
        entry = power;
        power *= 10;
    }
    return powers;
}();

// The digits `value` has in decimal, 1 to 20: the bits it takes give it to within one (0 counted
// as 1, which has as many digits).
NUMBER_TEXT_INLINE std::size_t digitCount(uint64_t value) noexcept {
    value |= 1;
    const std::size_t estimate = (static_cast<std::size_t>(std::bit_width(value)) * 1233) >> 12;
    return estimate + (value >= PowersOfTen[estimate] ? 1 : 0);
}

// The four digits of `value` (< 10^4) at `out`.
NUMBER_TEXT_INLINE void writeFour(char* out, uint32_t value) noexcept {
    std::memcpy(out, &DigitPairs[2 * (value / 100)], 2);
    std::memcpy(out + 2, &DigitPairs[2 * (value % 100)], 2);
}

// The `count` digits of `value` (< 10^count) ending at `end`, leading zeros included: eight at a
// time while there are more, then four and the rest, each eight as two fours, so that few steps
// wait on one another.
NUMBER_TEXT_INLINE void writeDigitsBefore(char* end, uint64_t value, std::size_t count) noexcept {
    for (; count > 8; count -= 8) {
        const auto eight = static_cast<uint32_t>(value % 100'000'000);
        value /= 100'000'000;
        end -= 8;
        writeFour(end, eight / 10'000);
        writeFour(end + 4, eight % 10'000);
    }
    auto rest = static_cast<uint32_t>(value);
    if (count > 4) {
        end -= 4;
        writeFour(end, rest % 10'000);
        rest /= 10'000;
        count -= 4;
    }
    if (count > 2) {
        end -= 2;
        std::memcpy(end, &DigitPairs[2 * (rest % 100)], 2);
        rest /= 100;
        count -= 2;
    }
    if (count == 2)
        std::memcpy(end - 2, &DigitPairs[2 * rest], 2);
    else if (count == 1)
        end[-1] = static_cast<char>('0' + rest);
}

// Blanks before a number of `size` characters in `width`. A field of up to 16 characters is
// blanked whole at once, the number then written over its end: every caller has room for at least
// IntegerMaxChars.
NUMBER_TEXT_INLINE char* pad(char* out, std::size_t size, std::size_t width) noexcept {
    if (size >= width) return out;
    if (width <= 16)
        std::memset(out, ' ', 16);
    else
        std::memset(out, ' ', width - size);
    return out + (width - size);
}

char* writeAligned(char* out, const char* text, std::size_t size, std::size_t width) noexcept {
    out = pad(out, size, width);
    std::memcpy(out, text, size);
    return out + size;
}

// The text of a double that is no finite number.
char* writeNotFinite(char* out, bool negative, bool infinite, std::size_t width) noexcept {
    const char* text = infinite ? (negative ? "-inf" : "inf") : (negative ? "-nan" : "nan");
    return writeAligned(out, text, std::strlen(text), width);
}

// A whole number too large for 64 bits, `mantissa` * 2^`exponent`, in decimal: a number in limbs of
// nine digits, doubled `exponent` times in steps of up to 32 doublings. Only doubles of 2^63 and
// more take this road; the largest has 309 digits.
char* writeHugeWhole(char* out, uint64_t mantissa, int exponent) noexcept {
    std::array<uint32_t, 36> limbs{}; // least significant first
    std::size_t used = 0;
    for (; mantissa != 0; mantissa /= LimbBase)
        limbs[used++] = static_cast<uint32_t>(mantissa % LimbBase);
    while (exponent > 0) {
        const int step = exponent < 32 ? exponent : 32;
        exponent -= step;
        uint64_t carry = 0;
        for (std::size_t i = 0; i < used; ++i) {
            const uint64_t value = (static_cast<uint64_t>(limbs[i]) << step) + carry;
            limbs[i] = static_cast<uint32_t>(value % LimbBase);
            carry = value / LimbBase;
        }
        for (; carry != 0; carry /= LimbBase)
            limbs[used++] = static_cast<uint32_t>(carry % LimbBase);
    }
    out = writeUnsigned(out, limbs[used - 1]);
    for (std::size_t i = used - 1; i-- > 0;) {
        writeDigitsBefore(out + 9, limbs[i], 9);
        out += 9;
    }
    return out;
}

constexpr std::array<uint32_t, 10'000> FourWideTable = [] {
    std::array<uint32_t, 10'000> all{};
    for (uint32_t value = 0; value < all.size(); ++value) {
        uint32_t word = 0;
        uint32_t rest = value;
        for (int place = 3; place >= 0; --place) {
            const bool blank = rest == 0 && place != 3;
            word |= static_cast<uint32_t>(blank ? ' ' : '0' + rest % 10) << (8 * place);
            rest /= 10;
        }
        all[value] = word;
    }
    return all;
}();

} // namespace

uint32_t fourWide(uint32_t value) noexcept { return FourWideTable[value]; }

char* writeUnsigned(char* out, uint64_t value, std::size_t width) noexcept {
    if (value < 10'000 && width <= 16) {
        // An offset, a channel, a data byte: four digits or fewer, padded in one copy.
        const std::size_t count = value < 100 ? (value < 10 ? 1 : 2) : (value < 1000 ? 3 : 4);
        out = pad(out, count, width);
        writeDigitsBefore(out + count, value, count);
        return out + count;
    }
    const std::size_t count = digitCount(value);
    out = pad(out, count, width);
    writeDigitsBefore(out + count, value, count);
    return out + count;
}

char* writeInteger(char* out, int64_t value, std::size_t width) noexcept {
    if (value >= 0) return writeUnsigned(out, static_cast<uint64_t>(value), width);
    const uint64_t magnitude = 0 - static_cast<uint64_t>(value);
    const std::size_t count = digitCount(magnitude);
    out = pad(out, count + 1, width);
    *out++ = '-';
    writeDigitsBefore(out + count, magnitude, count);
    return out + count;
}

bool millionths(double value, uint64_t& units) noexcept {
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    // The biased exponent with the sign above it: a negative value falls outside the range too.
    const auto biased = static_cast<uint32_t>(bits >> 52);
    constexpr uint32_t Lowest = 1023 - 12, Past = 1023 + 43;
    if (biased - Lowest >= Past - Lowest) {
        units = 0;
        return bits == 0;
    }
    // value = mantissa * 2^-shift, shift 10 to 64; mantissa * 10^6 lies below 2^73, so what is
    // shifted out fits in 64 bits and what stays, below 2^63, too.
    const uint64_t mantissa = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
    const uint32_t shift = 1075 - biased;
    const Wide scaled = static_cast<Wide>(mantissa) * Million;
    auto rounded = static_cast<uint64_t>(scaled >> shift);
    const uint64_t rest = static_cast<uint64_t>(scaled) & (~uint64_t{0} >> (64 - shift));
    const uint64_t half = uint64_t{1} << (shift - 1);
    // To nearest, a half to the even neighbour.
    rounded += static_cast<uint64_t>((rest > half) | ((rest == half) & ((rounded & 1) != 0)));
    units = rounded;
    return true;
}

char* writeFixedSix(char* out, double value, std::size_t width) noexcept {
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    const bool negative = (bits >> 63) != 0;
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
    if (biased == 0x7FF) return writeNotFinite(out, negative, mantissa == 0, width);
    // The value is mantissa * 2^exponent exactly.
    int exponent = -1074;
    if (biased != 0) {
        mantissa |= uint64_t{1} << 52;
        exponent = biased - 1075;
    }
    uint64_t whole = 0, fraction = 0;
    if (uint64_t units = 0; millionths(value, units)) {
        whole = units / Million;
        fraction = units % Million;
    } else if (exponent >= 0) {
        if (exponent > 10) {
            char text[FixedSixMaxChars];
            char* end = text;
            if (negative) *end++ = '-';
            end = writeHugeWhole(end, mantissa, exponent);
            std::memcpy(end, ".000000", 7);
            return writeAligned(out, text, static_cast<std::size_t>(end + 7 - text), width);
        }
        whole = mantissa << exponent;
    } else {
        // Millionths: mantissa * 10^6 (below 2^73) shifted right, rounded to nearest with a half to
        // even. The value is below 2^53 here, so its whole part fits in 64 bits.
        const Wide scaled = static_cast<Wide>(mantissa) * Million;
        const int shift = -exponent;
        Wide units = 0;
        if (shift <= 64) { // a value of 2^-12 s or more: what is shifted out fits in 64 bits
            units = scaled >> shift;
            const uint64_t rest = static_cast<uint64_t>(scaled) & (~uint64_t{0} >> (64 - shift));
            const uint64_t half = uint64_t{1} << (shift - 1);
            if (rest > half || (rest == half && (units & 1) != 0)) ++units;
        } else if (shift < 100) { // beyond, the value is below a quarter of a millionth
            units = scaled >> shift;
            const Wide rest = scaled - (units << shift);
            const Wide half = static_cast<Wide>(1) << (shift - 1);
            if (rest > half || (rest == half && (units & 1) != 0)) ++units;
        }
        if ((units >> 64) == 0) {
            whole = static_cast<uint64_t>(units) / Million;
            fraction = static_cast<uint64_t>(units) % Million;
        } else {
            whole = static_cast<uint64_t>(units / Million);
            fraction = static_cast<uint64_t>(units % Million);
        }
    }
    const std::size_t count = digitCount(whole);
    out = pad(out, (negative ? 1 : 0) + count + 7, width);
    if (negative) *out++ = '-';
    writeDigitsBefore(out + count, whole, count);
    out += count;
    *out++ = '.';
    const auto millionths = static_cast<uint32_t>(fraction);
    std::memcpy(out, &DigitPairs[2 * (millionths / 10'000)], 2);
    writeFour(out + 2, millionths % 10'000);
    return out + 6;
}

} // namespace text
