#include "eventlog/LogWriter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

// Formatting by hand into the writer's buffer costs a fraction of one formatted-output call per
// field, and gives the same characters; it works a word at a time from tables.
constexpr std::size_t TimeField = 8; // the time's minimum width

// "00" to "99", for two decimal digits per division.
constexpr std::array<char, 200> DigitPairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[2 * static_cast<std::size_t>(i)] = static_cast<char>('0' + i / 10);
        pairs[2 * static_cast<std::size_t>(i) + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// Each byte's field "xx " with one spare character, so that a field is one 4-byte copy whose spare
// the next field or the line end overwrites.
constexpr std::array<std::array<char, 4>, 256> ByteFields = [] {
    constexpr char hex[] = "0123456789abcdef";
    std::array<std::array<char, 4>, 256> fields{};
    for (std::size_t i = 0; i < 256; ++i)
        fields[i] = {hex[i >> 4], hex[i & 0x0F], ' ', ' '};
    return fields;
}();

int decimalLength(uint32_t value) noexcept {
    int length = 1;
    for (uint32_t bound = 10; length < 10 && value >= bound; bound *= 10)
        ++length;
    return length;
}

// Writes `magnitude`'s digits backwards, ending just before `p`; returns where they begin.
char* digitsBefore(char* p, uint32_t magnitude) noexcept {
    while (magnitude >= 100) {
        const uint32_t pair = magnitude % 100;
        magnitude /= 100;
        p -= 2;
        std::memcpy(p, &DigitPairs[2 * pair], 2);
    }
    if (magnitude >= 10) {
        p -= 2;
        std::memcpy(p, &DigitPairs[2 * magnitude], 2);
    } else {
        *--p = static_cast<char>('0' + magnitude);
    }
    return p;
}

// The eight decimal digits of `value` (below 10^8) as one 64-bit word, the first digit in the
// lowest byte, each byte a digit's value: split out at once, a lane per digit group (halves, then
// pairs, then single digits, dividing by multiplication).
uint64_t eightDigits(uint32_t value) noexcept {
    static_assert(std::endian::native == std::endian::little, "the first character is the lowest byte");
    uint64_t x = (value / 10000) | (static_cast<uint64_t>(value % 10000) << 32);
    const uint64_t hundreds = ((x * 10486) >> 20) & 0x0000007F0000007Fu; // each half / 100
    x = hundreds | ((x - hundreds * 100) << 16);
    const uint64_t tens = ((x * 103) >> 10) & 0x000F000F000F000Fu; // each pair / 10
    return tens | ((x - tens * 10) << 8);
}

constexpr uint64_t Ones = 0x0101010101010101u;

// Writes `value` (below 10^8) right-aligned in exactly 8 characters, blanks first: its digits,
// with the leading zeros turned into blanks.
void writeEightWide(char* out, uint32_t value) noexcept {
    uint64_t x = eightDigits(value);
    // The last digit counts as significant even when it is 0.
    const int zeros = std::countr_zero(x | (uint64_t{1} << 56)) / 8;
    const uint64_t blanks = zeros == 0 ? 0 : ~uint64_t{0} >> (64 - 8 * zeros);
    x = ((x + Ones * '0') & ~blanks) | (Ones * ' ' & blanks);
    std::memcpy(out, &x, sizeof x);
}

// Writes `time` right-aligned in 8 characters (more when it needs them) and returns the end.
[[gnu::always_inline]] inline char* formatTime(char* out, int32_t time) noexcept {
    if (time >= 0 && time < 100'000'000) { // exactly the field's width
        writeEightWide(out, static_cast<uint32_t>(time));
        return out + TimeField;
    }
    if (time >= 100'000'000) { // 9 or 10 digits, the usual case in logs longer than 35 minutes
        const auto value = static_cast<uint32_t>(time);
        const uint32_t high = value / 100'000'000; // 1 to 21
        const uint64_t low = eightDigits(value % 100'000'000) + Ones * '0';
        if (high >= 10) {
            std::memcpy(out, &DigitPairs[2 * high], 2);
            out += 2;
        } else {
            *out++ = static_cast<char>('0' + high);
        }
        std::memcpy(out, &low, sizeof low);
        return out + TimeField;
    }
    // Negative: the magnitude in unsigned 32 bits, which holds that of INT32_MIN too.
    std::memset(out, ' ', TimeField);
    const uint32_t magnitude = 0u - static_cast<uint32_t>(time);
    const std::size_t length = static_cast<std::size_t>(decimalLength(magnitude)) + 1;
    char* const end = out + (length > TimeField ? length : TimeField);
    char* const p = digitsBefore(end, magnitude);
    p[-1] = '-';
    return end;
}

// Each byte of `bytes` as its field; the spare after the last is left for the caller to overwrite.
char* writeFields(char* out, const uint8_t* bytes, std::size_t count) noexcept {
    if (count == 3) { // most channel messages: no loop
        std::memcpy(out, ByteFields[bytes[0]].data(), 4);
        std::memcpy(out + 3, ByteFields[bytes[1]].data(), 4);
        std::memcpy(out + 6, ByteFields[bytes[2]].data(), 4);
        return out + 9;
    }
    for (std::size_t i = 0; i < count; ++i, out += 3)
        std::memcpy(out, ByteFields[bytes[i]].data(), 4);
    return out;
}

} // namespace

void LogWriter::open(FileHandle file) {
    close();
    // Left unset: only what the records write is handed on, and a short log touches only its pages.
    if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(BufferBytes);
    stream = std::move(file);
    fill = FirstFillBytes;
}

void LogWriter::close() noexcept {
    if (!stream) return;
    flush();
    stream.reset();
}

void LogWriter::flush() noexcept {
    if (used != 0) writeThrough(stream.get(), buffer.get(), used);
    used = 0;
}

void LogWriter::writeHeader(float sampleRate, int32_t blockSize) noexcept {
    if (!stream) return;
    char header[HeaderBytes];
    const int length = std::snprintf(header, sizeof header, HeaderFormat, static_cast<double>(sampleRate),
                                     static_cast<int>(blockSize));
    if (length <= 0) return;
    flush();
    writeThrough(stream.get(), header, std::min(static_cast<std::size_t>(length), sizeof header - 1));
}

void LogWriter::writeRecord(int32_t time, const uint8_t* bytes, int32_t size) noexcept {
    if (!stream) return;
    const std::size_t count = size > 0 ? static_cast<std::size_t>(size) : 0;
    const std::size_t most = LineStart + 3 * count + LineEnd;
    if (most > BufferBytes) {
        writeLongRecord(time, bytes, count);
        return;
    }
    // The lines before this one go out whole when it does not fit behind them.
    if (fill - std::min(used, fill) < most) {
        flush();
        fill = std::min(2 * fill, BufferBytes);
    }
    char* const base = buffer.get();
    char* out = base + used;
    // Records often share a time with the one before: its field is copied whole, as one word pair.
    if (time != lastTime || lastStartLength == 0) {
        char* const end = formatTime(out, time);
        end[0] = ',';
        end[1] = ' ';
        lastTime = time;
        lastStartLength = static_cast<std::uint8_t>(end + 2 - out);
        std::memcpy(lastStart, out, sizeof lastStart);
    } else {
        std::memcpy(out, lastStart, sizeof lastStart);
    }
    out += lastStartLength;
    out = writeFields(out, bytes, count);
    std::memcpy(out, "\r\n", 2);
    used = static_cast<std::size_t>(out + 2 - base);
}

void LogWriter::writeLongRecord(int32_t time, const uint8_t* bytes, std::size_t count) noexcept {
    // A line longer than the whole buffer (a long system exclusive) cannot be held: it goes out in
    // buffer-sized pieces, and its end with them, so the file holds it cut only during this call.
    flush();
    char* const base = buffer.get();
    char* out = formatTime(base, time);
    *out++ = ',';
    *out++ = ' ';
    std::size_t left = count;
    for (;;) {
        const std::size_t room = (BufferBytes - LineEnd - static_cast<std::size_t>(out - base)) / 3;
        const std::size_t run = left < room ? left : room;
        out = writeFields(out, bytes, run);
        bytes += run;
        left -= run;
        if (left == 0) break;
        used = static_cast<std::size_t>(out - base);
        flush();
        out = base;
    }
    std::memcpy(out, "\r\n", 2);
    used = static_cast<std::size_t>(out + 2 - base);
    flush();
}
