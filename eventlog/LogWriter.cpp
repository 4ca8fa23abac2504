#include "eventlog/LogWriter.h"

#include <array>
#include <cstddef>
#include <cstring>

namespace {

// Formatting by hand into a stack buffer and handing the stream each line whole in one call costs a
// fraction of one formatted-output call per field, and gives the same characters. What is left is
// mostly the stream call itself, so the formatting works a word at a time from tables.
constexpr std::size_t LineChunk = 1024; // longer lines (system exclusive) go out in pieces of this
constexpr std::size_t TimeField = 8;    // the time's minimum width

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

// Writes `time` right-aligned in 8 characters (more when it needs them) and returns the end.
char* formatTime(char* out, int32_t time) noexcept {
    // The magnitude in unsigned 32 bits, which holds that of INT32_MIN too.
    uint32_t magnitude = time < 0 ? 0u - static_cast<uint32_t>(time) : static_cast<uint32_t>(time);
    const std::size_t length = static_cast<std::size_t>(decimalLength(magnitude)) + (time < 0 ? 1 : 0);
    std::memset(out, ' ', TimeField);
    char* const end = out + (length > TimeField ? length : TimeField);
    char* p = end;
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
    if (time < 0) *--p = '-';
    return end;
}

// The stream is the plugin's own and used on one thread only, so its lock guards nothing; taking it
// per line would be a lock on the processing thread and half the cost of a record.
void writeUnlocked(const char* text, std::size_t length, std::FILE* file) noexcept {
#if defined(__GLIBC__)
    fwrite_unlocked(text, 1, length, file);
#else // C libraries without an unlocked write (mingw-w64 declares none) take the lock
    std::fwrite(text, 1, length, file);
#endif
}

} // namespace

void writeLogHeader(std::FILE* file, float sampleRate, int32_t blockSize) {
    std::fputs("Orvalis MIDI Event log\r\n", file);
    std::fprintf(file, "Samplerate:%f\r\n", static_cast<double>(sampleRate));
    std::fprintf(file, "Block Size:%d\r\n", static_cast<int>(blockSize));
}

void writeLogRecord(std::FILE* file, int32_t time, const uint8_t* bytes, int32_t size) {
    // Room for the time and ", ", one chunk of fields with its spare character, and the line end.
    char line[16 + LineChunk + 4];
    char* out = formatTime(line, time);
    *out++ = ',';
    *out++ = ' ';
    std::size_t left = size > 0 ? static_cast<std::size_t>(size) : 0;
    for (;;) {
        const std::size_t room = (line + 16 + LineChunk - out) / 3;
        const std::size_t run = left < room ? left : room;
        for (std::size_t i = 0; i < run; ++i, out += 3)
            std::memcpy(out, ByteFields[bytes[i]].data(), 4);
        bytes += run;
        left -= run;
        if (left == 0) break;
        writeUnlocked(line, static_cast<std::size_t>(out - line), file); // a long system-exclusive message
        out = line;
    }
    std::memcpy(out, "\r\n", 2);
    writeUnlocked(line, static_cast<std::size_t>(out + 2 - line), file);
}
