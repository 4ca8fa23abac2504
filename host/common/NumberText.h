#pragma once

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

} // namespace text
