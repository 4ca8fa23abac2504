#include "eventlog/LogReader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace {

// Enough for thousands of ordinary records per read; longer lines grow it up to the line limit.
constexpr std::size_t InitialBufferBytes = 64 * 1024;
constexpr std::size_t InitialRecordBytes = 64;

// One table lookup per character instead of a chain of comparisons: a line costs a few nanoseconds
// per field, where the C library's formatted input costs a call per field.
enum CharClass : uint8_t { Other = 0, Blank = 1, Digit = 2 };

constexpr std::array<uint8_t, 256> CharClasses = [] {
    std::array<uint8_t, 256> classes{};
    classes[' '] = classes['\t'] = classes['\r'] = Blank;
    for (char c = '0'; c <= '9'; ++c)
        classes[static_cast<unsigned char>(c)] = Digit;
    return classes;
}();

// A hex digit's value, or NotHex.
constexpr uint8_t NotHex = 0xFF;
constexpr std::array<uint8_t, 256> HexValues = [] {
    std::array<uint8_t, 256> values{};
    values.fill(NotHex);
    for (int i = 0; i < 10; ++i)
        values['0' + i] = static_cast<uint8_t>(i);
    for (int i = 0; i < 6; ++i) {
        values['a' + i] = static_cast<uint8_t>(10 + i);
        values['A' + i] = static_cast<uint8_t>(10 + i);
    }
    return values;
}();

uint8_t classOf(char c) noexcept { return CharClasses[static_cast<unsigned char>(c)]; }
bool isBlank(char c) noexcept { return classOf(c) == Blank; }
bool isDigit(char c) noexcept { return classOf(c) == Digit; }
uint8_t hexValue(char c) noexcept { return HexValues[static_cast<unsigned char>(c)]; }

} // namespace

void LogReader::attach(std::FILE* stream) {
    file = stream;
    begin = end = 0;
    atEnd = stream == nullptr;
    skipped = 0;
    if (stream != nullptr && buffer.empty()) buffer.resize(InitialBufferBytes);
    if (stream != nullptr && bytes.empty()) bytes.resize(InitialRecordBytes);
}

bool LogReader::refill() {
    if (atEnd) return false;
    if (begin > 0) {
        std::memmove(buffer.data(), buffer.data() + begin, end - begin);
        end -= begin;
        begin = 0;
    }
    const std::size_t got = std::fread(buffer.data() + end, 1, buffer.size() - end, file);
    if (got == 0) { // the end, or a read error: both end the input
        atEnd = true;
        return false;
    }
    end += got;
    return true;
}

bool LogReader::shrankBehindUs() {
    // Only at the end of input, so the seeks cost nothing in steady state. A stream that cannot
    // seek (a pipe) cannot shrink either.
    const long position = std::ftell(file);
    if (position < 0 || std::fseek(file, 0, SEEK_END) != 0) return false;
    const long size = std::ftell(file);
    std::fseek(file, position, SEEK_SET);
    return size >= 0 && size < position;
}

void LogReader::discardLine() {
    for (;;) {
        const void* feed = std::memchr(buffer.data() + begin, '\n', end - begin);
        if (feed != nullptr) {
            begin = static_cast<std::size_t>(static_cast<const char*>(feed) - buffer.data()) + 1;
            return;
        }
        begin = end = 0;
        if (!refill()) return;
    }
}

bool LogReader::nextLine(const char*& line, std::size_t& length, bool& tooLong) {
    std::size_t scanned = 0; // bytes after `begin` known to hold no line feed
    for (;;) {
        const char* const start = buffer.data() + begin;
        const void* feed = std::memchr(start + scanned, '\n', end - begin - scanned);
        if (feed != nullptr) {
            line = start;
            length = static_cast<std::size_t>(static_cast<const char*>(feed) - start);
            begin += length + 1;
            // A CR before the line feed belongs to the line end, not to the text.
            const std::size_t text = length != 0 && line[length - 1] == '\r' ? length - 1 : length;
            tooLong = text > MaxLineBytes;
            return true;
        }
        scanned = end - begin;
        if (scanned > MaxLineBytes + 1) {
            begin = end;
            discardLine();
            line = nullptr;
            length = 0;
            tooLong = true;
            return true;
        }
        if (begin == 0 && end == buffer.size()) {
            buffer.resize(std::min(buffer.size() * 2, MaxLineBytes + 2));
        }
        if (!refill()) {
            if (scanned == 0) return false;
            // Text left over from a file that was cut short behind the reading position never was
            // a whole line in any version of the file: it is no last line, and nothing of it is sent.
            if (shrankBehindUs()) {
                begin = end;
                ++skipped;
                return false;
            }
            line = buffer.data() + begin;
            length = scanned;
            begin = end;
            tooLong = length - (line[length - 1] == '\r' ? 1 : 0) > MaxLineBytes;
            return true;
        }
    }
}

bool LogReader::parseWriterLine(const char* p, std::size_t length, LogRecord& record) noexcept {
    const char* q = p + length;
    if (q != p && q[-1] == '\r') --q;
    // The writer's time field: eight characters, blanks and then at least one digit, then ", ".
    // Read as one 64-bit word: the leading blanks become zeros, and the eight digits fold into a
    // number in three multiplications. (Times wider than eight characters go the long way.)
    if (q - p < 10 || p[8] != ',' || p[9] != ' ') return false;
    static_assert(std::endian::native == std::endian::little, "the first character is read as the lowest byte");
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    constexpr uint64_t Ones = 0x0101010101010101u;
    const uint64_t blanks = word ^ (Ones * ' '); // zero exactly in the bytes that are blanks
    if (blanks == 0) return false;
    // The first byte that is no blank ends the leading blanks (the first character is the lowest byte).
    const int leadingBlanks = std::countr_zero(blanks) / 8;
    const uint64_t blankBytes = leadingBlanks == 0 ? 0 : ~uint64_t{0} >> (64 - 8 * leadingBlanks);
    uint64_t digits = (word & ~blankBytes) | (Ones * '0' & blankBytes);
    // Every byte '0' to '9': high nibble 3, and still 3 after adding 6.
    if ((digits & (Ones * 0xF0)) != Ones * 0x30 || ((digits + Ones * 0x06) & (Ones * 0xF0)) != Ones * 0x30)
        return false;
    digits -= Ones * '0';
    digits = (digits * 10 + (digits >> 8)) & 0x00FF00FF00FF00FFu;     // pairs of digits
    digits = (digits * 100 + (digits >> 16)) & 0x0000FFFF0000FFFFu;   // fours
    digits = (digits * 10000 + (digits >> 32)) & 0x00000000FFFFFFFFu; // all eight
    const uint32_t time = static_cast<uint32_t>(digits);
    p += 10;
    const std::size_t fields = static_cast<std::size_t>(q - p) / 3;
    if (fields * 3 != static_cast<std::size_t>(q - p) || fields > bytes.size()) return false;
    uint8_t* const out = bytes.data();
    for (std::size_t i = 0; i < fields; ++i, p += 3) {
        const unsigned high = hexValue(p[0]);
        const unsigned low = hexValue(p[1]);
        if ((high | low) > 15 || p[2] != ' ') return false;
        out[i] = static_cast<uint8_t>(high * 16 + low);
    }
    const std::size_t count = fields;
    record.time = static_cast<int32_t>(time);
    record.bytes = out;
    record.size = static_cast<int32_t>(count);
    return true;
}

bool LogReader::parseRecord(const char* p, std::size_t length, LogRecord& record) {
    const char* const q = p + length;
    while (p != q && isBlank(*p))
        ++p;

    bool negative = false;
    if (p != q && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (p == q || !isDigit(*p)) return false;
    // Ten digits cannot overflow 64 bits; more are accepted only while the value stays in range.
    uint64_t magnitude = 0;
    while (p != q && isDigit(*p)) {
        magnitude = magnitude * 10 + static_cast<uint64_t>(*p++ - '0');
        if (magnitude > 2147483648u) return false;
    }
    if (!negative && magnitude > 2147483647u) return false;
    while (p != q && isBlank(*p))
        ++p;
    if (p == q || *p++ != ',') return false;

    uint8_t* out = bytes.data();
    std::size_t count = 0;
    std::size_t capacity = bytes.size();
    while (p != q && isBlank(*p))
        ++p;
    // The writer's own fields, "xx " each, taken three characters at a time; anything else (and
    // the line's end) goes through the general loop below, which accepts the same fields too.
    while (q - p >= 3 && p[2] == ' ' && count != capacity) {
        const uint8_t high = hexValue(p[0]);
        const uint8_t low = hexValue(p[1]);
        if (high == NotHex || low == NotHex) break;
        out[count++] = static_cast<uint8_t>(high * 16 + low);
        p += 3;
    }
    for (;;) {
        while (p != q && isBlank(*p))
            ++p;
        if (p == q) break;
        if (q - p >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hexValue(p[2]) != NotHex) p += 2;
        unsigned value = hexValue(*p++);
        if (value == NotHex) return false;
        if (p != q) {
            const uint8_t low = hexValue(*p);
            if (low != NotHex) {
                value = value * 16 + low;
                ++p;
            }
            if (p != q && !isBlank(*p)) return false;
        }
        if (count == capacity) { // a longer record than any before
            bytes.resize(capacity * 2);
            out = bytes.data();
            capacity = bytes.size();
        }
        out[count++] = static_cast<uint8_t>(value);
    }
    record.time =
        static_cast<int32_t>(negative ? 0u - static_cast<uint32_t>(magnitude) : static_cast<uint32_t>(magnitude));
    record.bytes = out;
    record.size = static_cast<int32_t>(count);
    return true;
}

void LogReader::skipHeader() {
    for (int line = 0; line < 3; ++line)
        discardLine();
}

bool LogReader::readRecord(LogRecord& record) {
    if (file == nullptr) return false;
    // Most lines are the writer's and lie whole in the buffer: found and read without the general
    // line search and its bookkeeping.
    if (const void* feed = std::memchr(buffer.data() + begin, '\n', end - begin)) {
        const char* const line = buffer.data() + begin;
        const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(feed) - line);
        if (length <= MaxLineBytes && parseWriterLine(line, length, record)) {
            begin += length + 1;
            return true;
        }
    }
    const char* line = nullptr;
    std::size_t length = 0;
    bool tooLong = false;
    while (nextLine(line, length, tooLong)) {
        if (tooLong) {
            ++skipped;
            continue;
        }
        // The writer's own lines first; the general grammar takes everything else.
        if (parseWriterLine(line, length, record) || parseRecord(line, length, record)) return true;
        const char* p = line;
        const char* const q = line + length;
        while (p != q && isBlank(*p))
            ++p;
        if (p != q) ++skipped; // blank lines are not counted
    }
    return false;
}
