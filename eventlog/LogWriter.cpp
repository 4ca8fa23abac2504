#include "eventlog/LogWriter.h"

#include <cstddef>

namespace {

// Formatting by hand into a stack buffer and handing the stream whole lines costs a fraction of
// one formatted-output call per field, and gives the same characters.
constexpr std::size_t LineChunk = 1024;
constexpr char HexDigits[] = "0123456789abcdef";

// Writes `time` right-aligned in 8 characters (more when it needs them) and returns the end.
char* formatTime(char* out, int32_t time) {
    char digits[12];
    int length = 0;
    // Work on the magnitude in 64 bits, so INT32_MIN has one too.
    int64_t magnitude = time < 0 ? -static_cast<int64_t>(time) : time;
    do {
        digits[length++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (time < 0) digits[length++] = '-';
    for (int pad = length; pad < 8; ++pad)
        *out++ = ' ';
    while (length > 0)
        *out++ = digits[--length];
    return out;
}

} // namespace

void writeLogHeader(std::FILE* file, float sampleRate, int32_t blockSize) {
    std::fputs("Orvalis MIDI Event log\r\n", file);
    std::fprintf(file, "Samplerate:%f\r\n", static_cast<double>(sampleRate));
    std::fprintf(file, "Block Size:%d\r\n", static_cast<int>(blockSize));
}

void writeLogRecord(std::FILE* file, int32_t time, const uint8_t* bytes, int32_t size) {
    char line[LineChunk + 16];
    char* out = formatTime(line, time);
    *out++ = ',';
    *out++ = ' ';
    for (int32_t i = 0; i < size; ++i) {
        if (out - line > static_cast<std::ptrdiff_t>(LineChunk)) { // a long system-exclusive message
            std::fwrite(line, 1, static_cast<std::size_t>(out - line), file);
            out = line;
        }
        *out++ = HexDigits[bytes[i] >> 4];
        *out++ = HexDigits[bytes[i] & 0x0F];
        *out++ = ' ';
    }
    *out++ = '\r';
    *out++ = '\n';
    std::fwrite(line, 1, static_cast<std::size_t>(out - line), file);
}
