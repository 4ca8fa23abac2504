#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

// Numbers written by hand into a caller's buffer, character for character as the C library's
// printf writes them, for outputs of a line a message, where a printf call per field costs more
// than the rest of the line. Each function writes at `out`, which has room for the most it may
// write (its MaxChars below, or the width if more), and returns the end of what it wrote; past that
// end, within the room, it may leave blanks. None allocates. A `width` right-aligns the number in
// that many characters, blanks before it, as printf's field width does ("%12" PRId64); a longer
// number is written whole.
namespace text {

// The most characters writeInteger writes without padding ("-9223372036854775808").
inline constexpr std::size_t IntegerMaxChars = 20;
// The most characters writeFixedSix writes without padding: a sign, the 309 digits of the largest
// double, the point and six decimals.
inline constexpr std::size_t FixedSixMaxChars = 1 + 309 + 1 + 6;

// "%" PRId64 and "%" PRIu64.
char* writeInteger(char* out, int64_t value, std::size_t width = 0) noexcept;
char* writeUnsigned(char* out, uint64_t value, std::size_t width = 0) noexcept;

// "%.6f": the double's exact value rounded to six decimals, a half to the even neighbour as the C
// library rounds, every digit of a large value exact; "-0.000000" for a negative value that rounds
// to zero, and "inf", "-inf", "nan", "-nan".
char* writeFixedSix(char* out, double value, std::size_t width = 0) noexcept;

// The pieces of columns of a width known when compiling, for callers that lay out a whole line of
// them with stores of a word each.

// The millionths of `value`, rounded as writeFixedSix rounds them, when `value` is 0 or lies in
// [2^-12, 2^43), where they take 64-bit arithmetic alone; false for every other value (negative,
// tiny, huge, not finite), which writeFixedSix writes by its longer road.
bool millionths(double value, uint64_t& units) noexcept;

// The eight decimal digits of `value` (below 10^8) as characters in one word, the first in the
// lowest byte (as a store puts them in memory), leading zeros kept.
[[gnu::always_inline]] inline uint64_t eightDigits(uint32_t value) noexcept {
    static_assert(std::endian::native == std::endian::little, "the first character is the lowest byte");
    // Split at once, a lane per digit group: halves, then pairs, then single digits, dividing by
    // multiplication.
    uint64_t x = (value / 10000) | (static_cast<uint64_t>(value % 10000) << 32);
    const uint64_t hundreds = ((x * 10486) >> 20) & 0x0000007F0000007Fu; // each half / 100
    x = hundreds | ((x - hundreds * 100) << 16);
    const uint64_t tens = ((x * 103) >> 10) & 0x000F000F000F000Fu; // each pair / 10
    return (tens | ((x - tens * 10) << 8)) + 0x3030303030303030u;
}

// `value` (below 10^8) right-aligned in eight characters, as "%8u" writes it: eightDigits with the
// leading zeros turned into blanks (the last digit stays, even when it is 0).
[[gnu::always_inline]] inline uint64_t eightWide(uint32_t value) noexcept {
    const uint64_t digits = eightDigits(value);
    const uint64_t significant = (digits - 0x3030303030303030u) | (uint64_t{1} << 56);
    const int zeros = std::countr_zero(significant) & ~7; // in bits, a multiple of 8, at most 56
    const uint64_t blanks = (uint64_t{1} << zeros) - 1;
    return digits - (blanks & 0x1010101010101010u); // '0' - ' ' is 0x10
}

// `value` (below 10^4) right-aligned in four characters, as "%4u" writes it, the first in the
// lowest byte: from a table, for the short numbers of a column (an offset in a block).
uint32_t fourWide(uint32_t value) noexcept;

} // namespace text
