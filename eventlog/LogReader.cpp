#include "eventlog/LogReader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>

namespace {

// Enough for thousands of ordinary records per read; longer lines stream through it.
constexpr std::size_t BufferBytes = 64 * 1024;
constexpr std::size_t InitialRecordBytes = 64;
// Room after the buffered text for the guard byte and the characters the quick road looks at
// beyond it before it finds the guard.
constexpr std::size_t GuardRoom = 16;
// Ends the buffered text for the quick road: no character a writer's line has there.
constexpr char GuardByte = '\0';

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

constexpr uint64_t Ones = 0x0101010101010101u;

// Eight characters read as one 64-bit word, folded into their number in three multiplications when
// every one is a digit; false otherwise.
bool foldEightDigits(uint64_t word, uint32_t& value) noexcept {
    // Every byte '0' to '9': high nibble 3, and still 3 after adding 6.
    if ((word & (Ones * 0xF0)) != Ones * 0x30 || ((word + Ones * 0x06) & (Ones * 0xF0)) != Ones * 0x30) return false;
    uint64_t digits = word - Ones * '0';
    digits = (digits * 10 + (digits >> 8)) & 0x00FF00FF00FF00FFu;     // pairs of digits
    digits = (digits * 100 + (digits >> 16)) & 0x0000FFFF0000FFFFu;   // fours
    digits = (digits * 10000 + (digits >> 32)) & 0x00000000FFFFFFFFu; // all eight
    value = static_cast<uint32_t>(digits);
    return true;
}

// The writer's time field, right-aligned in eight characters, at `p`: leading blanks become zeros
// and the eight characters are read as one word. False for any other eight characters. (A minus
// sign among them goes the long way: such times lie in the last 10^7 samples before the wrap.)
bool eightWideTime(const char* p, uint32_t& time) noexcept {
    static_assert(std::endian::native == std::endian::little, "the first character is read as the lowest byte");
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    const uint64_t blanks = word ^ (Ones * ' '); // zero exactly in the bytes that are blanks
    if (blanks == 0) return false;
    const int leadingBlanks = std::countr_zero(blanks) / 8; // the first character is the lowest byte
    const uint64_t blankBytes = leadingBlanks == 0 ? 0 : ~uint64_t{0} >> (64 - 8 * leadingBlanks);
    return foldEightDigits((word & ~blankBytes) | (Ones * '0' & blankBytes), time);
}

// A time the writer wrote wider than eight characters, `Width` of them at `p`: no blanks, a minus
// sign perhaps, and one or two digits before the last eight. Those two characters are read as one
// pair (a sign or a missing digit as 0) and the last eight as one word. Each width has its own
// copy, so that where the fields begin is known before any character is read.
template <std::size_t Width>
bool wideTime(const char* p, uint32_t& time) noexcept {
    static_assert(Width >= 9 && Width <= 11, "the writer's widths beyond eight");
    const bool negative = p[0] == '-';
    if (Width == 11 && !negative) return false; // eleven digits are more than a 32-bit time has
    uint16_t pair = 0x3030;                     // the first character is the lower byte
    if constexpr (Width == 9) {
        if (!negative) pair = static_cast<uint16_t>(0x30 | static_cast<unsigned char>(p[0]) << 8);
    } else {
        std::memcpy(&pair, p + Width - 10, sizeof pair);
        if (Width == 10 && negative) pair = static_cast<uint16_t>((pair & 0xFF00) | 0x30);
    }
    if ((pair & 0xF0F0) != 0x3030 || ((pair + 0x0606) & 0xF0F0) != 0x3030) return false;
    uint64_t word;
    std::memcpy(&word, p + Width - 8, sizeof word);
    uint32_t low = 0;
    if (!foldEightDigits(word, low)) return false;
    const uint64_t magnitude = uint64_t{(pair & 0x0Fu) * 10 + (pair >> 8 & 0x0Fu)} * 100'000'000u + low;
    if (magnitude > (negative ? 2147483648u : 2147483647u)) return false;
    time = negative ? 0u - static_cast<uint32_t>(magnitude) : static_cast<uint32_t>(magnitude);
    return true;
}

} // namespace

LogReader::LogReader(std::size_t maxRecordBytes) noexcept : limit(std::min(maxRecordBytes, MaxRecordBytes)) {}

void LogReader::attach(std::FILE* stream) {
    file = stream;
    begin = end = 0;
    atEnd = stream == nullptr;
    skipped = 0;
    oversize = 0;
    if (stream != nullptr && buffer.empty()) buffer.resize(BufferBytes + GuardRoom);
    if (stream != nullptr && capacity == 0) {
        capacity = std::min(InitialRecordBytes, limit);
        bytes = std::make_unique<uint8_t[]>(capacity);
    }
}

bool LogReader::refill() {
    if (atEnd) return false;
    if (begin > 0) {
        std::memmove(buffer.data(), buffer.data() + begin, end - begin);
        end -= begin;
        begin = 0;
    }
    const std::size_t got = std::fread(buffer.data() + end, 1, BufferBytes - end, file);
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

const char* LogReader::parseWriterLine(const char* p, LogRecord& record) noexcept {
    // Every character below is checked against what the writer puts there, and the guard byte
    // after the buffered text is none of those: the line is found to end, or to be no writer's
    // line, or to be cut by the buffer's end, in the same one pass that reads it.
    // The writer's time: right-aligned in eight characters, or as many as the number needs (up to
    // eleven with a minus sign), then ", ".
    uint32_t time = 0;
    if (p[8] == ',') {
        if (p[9] != ' ' || !eightWideTime(p, time)) return nullptr;
        p += 10;
    } else if (p[10] == ',') {
        if (p[11] != ' ' || !wideTime<10>(p, time)) return nullptr;
        p += 12;
    } else if (p[9] == ',') {
        if (p[10] != ' ' || !wideTime<9>(p, time)) return nullptr;
        p += 11;
    } else {
        if (p[11] != ',' || p[12] != ' ' || !wideTime<11>(p, time)) return nullptr;
        p += 13;
    }
    uint8_t* const out = bytes.get();
    std::size_t fields = 0;
    for (;; p += 3) {
        const unsigned upper = hexValue(p[0]);
        const unsigned lower = hexValue(p[1]);
        if ((upper | lower) > 15 || p[2] != ' ') break;
        if (fields == capacity) return nullptr;
        out[fields++] = static_cast<uint8_t>(upper * 16 + lower);
    }
    if (p[0] == '\r') ++p;
    if (p[0] != '\n') return nullptr;
    record.time = static_cast<int32_t>(time);
    record.bytes = out;
    record.size = static_cast<int32_t>(fields);
    return p + 1;
}

bool LogReader::growBytes() {
    if (capacity >= limit) return false;
    // Doubling keeps the copies few; the new part is not touched until bytes land in it. This
    // allocates on the processing thread, but only for a longer record than any before: the price
    // of reading back whatever the logger wrote, against a buffer of the limit's size held from
    // the start by every playback plugin.
    const std::size_t grown = std::min(std::max(capacity * 2, InitialRecordBytes), limit);
    // Memory the system will not give counts as the limit: the record is skipped as too long.
    std::unique_ptr<uint8_t[]> larger(new (std::nothrow) uint8_t[grown]);
    if (!larger) return false;
    std::memcpy(larger.get(), bytes.get(), count);
    bytes = std::move(larger);
    capacity = grown;
    return true;
}

void LogReader::addByte(unsigned field) {
    if (count == capacity && !growBytes()) {
        overLimit = true; // the rest is still read, to tell an oversize record from a damaged line
        return;
    }
    bytes[count++] = static_cast<uint8_t>(field);
}

void LogReader::take(const char* p, const char* const q) {
    while (p != q && phase != Phase::Failed)
        p = phase < Phase::Separator ? takeTime(p, q) : takeFields(p, q);
}

const char* LogReader::takeTime(const char* p, const char* const q) {
    const char c = *p;
    switch (phase) {
        case Phase::Lead:
            if (isBlank(c)) {
                // A long run of spaces (a line padded out) goes eight at a time.
                for (uint64_t word; q - p >= 8 && (std::memcpy(&word, p, sizeof word), word == Ones * ' ');)
                    p += 8;
                while (p != q && isBlank(*p))
                    ++p;
                return p;
            }
            if (c == '+' || c == '-') {
                negative = c == '-';
                phase = Phase::Sign;
                return p + 1;
            }
            phase = isDigit(c) ? Phase::Digits : Phase::Failed;
            return p;
        case Phase::Sign:
            phase = isDigit(c) ? Phase::Digits : Phase::Failed;
            return p;
        case Phase::Digits:
            // Ten digits cannot overflow 64 bits; more are accepted only while the value stays in range.
            while (p != q && isDigit(*p)) {
                magnitude = magnitude * 10 + static_cast<uint64_t>(*p++ - '0');
                if (magnitude > 2147483648u) {
                    phase = Phase::Failed;
                    return q;
                }
            }
            if (p == q) return q; // the number may go on in the next piece
            if (!negative && magnitude > 2147483647u) {
                phase = Phase::Failed;
            } else if (isBlank(*p) || *p == ',') {
                phase = *p == ',' ? Phase::Separator : Phase::AfterTime;
                return p + 1;
            } else {
                phase = Phase::Failed;
            }
            return p;
        default: // AfterTime
            if (isBlank(c)) {
                while (p != q && isBlank(*p))
                    ++p;
                return p;
            }
            phase = c == ',' ? Phase::Separator : Phase::Failed;
            return p + 1;
    }
}

const char* LogReader::takeFields(const char* p, const char* const q) {
    if (phase == Phase::Separator) {
        // Fields of one or two digits and a blank ("xx " is the writer's), whole at a time while
        // they lie whole in this piece; anything else goes character by character below.
        while (q - p >= 3 && count != capacity) {
            if (p[2] == ' ' && (hexValue(p[0]) | hexValue(p[1])) <= 15) {
                bytes[count++] = static_cast<uint8_t>(hexValue(p[0]) * 16 + hexValue(p[1]));
                p += 3;
            } else if (p[1] == ' ' && hexValue(p[0]) <= 15) {
                bytes[count++] = hexValue(p[0]);
                p += 2;
            } else {
                break;
            }
        }
        if (p == q) return q;
    }
    const char c = *p;
    const uint8_t digit = hexValue(c);
    switch (phase) {
        case Phase::Separator:
            if (c == '0') {
                value = 0;
                phase = Phase::Zero;
            } else if (digit != NotHex) {
                value = digit;
                phase = Phase::FirstDigit;
            } else if (isBlank(c)) {
                while (p + 1 != q && isBlank(p[1]))
                    ++p;
            } else {
                phase = Phase::Failed;
            }
            return p + 1;
        case Phase::Zero:
            if (c == 'x' || c == 'X') {
                phase = Phase::Prefix;
                return p + 1;
            }
            [[fallthrough]]; // 0 was the field's first digit
        case Phase::FirstDigit:
            if (digit != NotHex) {
                value = value * 16 + digit;
                phase = Phase::SecondDigit;
                return p + 1;
            }
            break;
        case Phase::Prefix:
            if (digit != NotHex) {
                value = digit;
                phase = Phase::FirstDigit;
            } else {
                phase = Phase::Failed;
            }
            return p + 1;
        default: // SecondDigit
            break;
    }
    // After a field's digits only a blank may come.
    if (isBlank(c)) {
        addByte(value);
        phase = Phase::Separator;
    } else {
        phase = Phase::Failed;
    }
    return p + 1;
}

LogReader::Line LogReader::finishLine(LogRecord& record) {
    switch (phase) {
        case Phase::Lead:
            return Line::Blank;
        case Phase::Zero:
        case Phase::FirstDigit:
        case Phase::SecondDigit:
            addByte(value);
            [[fallthrough]];
        case Phase::Separator:
            break;
        default:
            return Line::Malformed;
    }
    if (overLimit) return Line::Oversize;
    record.time =
        static_cast<int32_t>(negative ? 0u - static_cast<uint32_t>(magnitude) : static_cast<uint32_t>(magnitude));
    record.bytes = bytes.get();
    record.size = static_cast<int32_t>(count);
    return Line::Record;
}

LogReader::Line LogReader::readLine(LogRecord& record) {
    phase = Phase::Lead;
    negative = overLimit = false;
    magnitude = 0;
    count = 0;
    bool started = false; // any character of the line seen
    for (;;) {
        const char* const start = buffer.data() + begin;
        const std::size_t available = end - begin;
        const char* const feed = static_cast<const char*>(std::memchr(start, '\n', available));
        const char* const stop = feed != nullptr ? feed : start + available;
        started |= available != 0;
        take(start, stop);
        if (feed != nullptr) {
            begin += static_cast<std::size_t>(feed - start) + 1;
            return finishLine(record);
        }
        begin = end;
        if (refill()) continue;
        if (!started) return Line::EndOfInput;
        // Text left over from a file that was cut short behind the reading position never was a
        // whole line in any version of the file: it is no last line, and nothing of it is sent.
        if (shrankBehindUs()) {
            ++skipped;
            return Line::EndOfInput;
        }
        return finishLine(record);
    }
}

void LogReader::skipHeader() {
    for (int line = 0; line < 3; ++line)
        discardLine();
}

bool LogReader::readRecord(LogRecord& record) {
    if (file == nullptr) return false;
    for (;;) {
        // Most lines are the writer's and lie whole in the buffer: read where they lie, without
        // the general rules' bookkeeping. A line cut by the buffer's end is moved to its front
        // first, and anything else is read by the general rules.
        buffer[end] = GuardByte;
        if (const char* const next = parseWriterLine(buffer.data() + begin, record)) {
            begin = static_cast<std::size_t>(next - buffer.data());
            return true;
        }
        if (std::memchr(buffer.data() + begin, '\n', end - begin) == nullptr && end - begin < BufferBytes &&
            refill())
            continue;
        switch (readLine(record)) {
            case Line::Record:
                return true;
            case Line::EndOfInput:
                return false;
            case Line::Oversize:
                ++oversize;
                [[fallthrough]];
            case Line::Malformed:
                ++skipped;
                break;
            case Line::Blank:
                break;
        }
    }
}
