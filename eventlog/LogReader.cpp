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

// A field's two hex digits, each worth its place in the byte: the two entries ORed give the byte,
// or more than 0xFF when either is no hex digit. One OR for a field's value and its check.
constexpr uint16_t NotHexDigit = 0x100;
constexpr std::array<uint16_t, 256> hexPlaces(unsigned place) {
    std::array<uint16_t, 256> values{};
    for (std::size_t c = 0; c < 256; ++c)
        values[c] = HexValues[c] == NotHex ? NotHexDigit : static_cast<uint16_t>(HexValues[c] * place);
    return values;
}
constexpr std::array<uint16_t, 256> HexUpper = hexPlaces(16);
constexpr std::array<uint16_t, 256> HexLower = hexPlaces(1);

constexpr uint64_t Ones = 0x0101010101010101u;

// Eight digits' values (0 to 9, the first the lowest byte) folded into their number in three
// multiplications.
uint64_t foldEightDigits(uint64_t digits) noexcept {
    digits = (digits * 10 + (digits >> 8)) & 0x00FF00FF00FF00FFu;   // pairs of digits
    digits = (digits * 100 + (digits >> 16)) & 0x0000FFFF0000FFFFu; // fours
    return (digits * 10000 + (digits >> 32)) & 0x00000000FFFFFFFFu; // all eight
}

// The writer's time field and the ", " after it, at the line start `p`, once its first eight
// characters `first` have had their leading blanks turned to zeros: digits, after a minus sign
// (also a zero now) when `Negative`. Where the first field begins, or null for anything else.
// Every width takes the same steps, so that a long log reads as fast as a short one: the comma is
// found among the places the writer puts it (the eight-character field, or as many characters
// as the number needs: up to ten, or eleven with the sign), the last eight characters before it
// are read as one word and the (up to) two before those as one pair. `zeros` is what made the
// zeros, to be made in the last eight too. Sixteen characters from `p` must be readable.
template <bool Negative>
[[gnu::always_inline]] inline const char* writerTime(const char* p, uint64_t first, uint64_t zeros,
                                                     uint32_t& time) noexcept {
    uint32_t next; // characters 8 to 11
    std::memcpy(&next, p + 8, sizeof next);
    // Zero-byte detection: its lowest mark is exact (marks above a zero byte may be false).
    const uint32_t commas = next ^ 0x2C2C2C2Cu;
    const uint32_t marks = (commas - 0x01010101u) & ~commas & (Negative ? 0x80808080u : 0x808080u);
    if (marks == 0) return nullptr;
    const unsigned shift = static_cast<unsigned>(std::countr_zero(marks)) - 7; // 8 × (width − 8)
    const char* const comma = p + 8 + shift / 8;
    if (comma[1] != ' ') return nullptr;
    uint64_t last; // the eight characters before the comma
    std::memcpy(&last, p + shift / 8, sizeof last);
    last += zeros >> shift;
    const uint64_t lastDigits = last - Ones * '0';
    // The two characters before the last eight, as digits (0 where the field has none). In an
    // eleven-wide field the one before those is the sign, a zero by now.
    const uint64_t pair = (first - Ones * '0') << 16 >> shift & 0xFFFFu;
    // Every character a digit: no byte below '0' (the subtraction borrows, setting the byte's top
    // bit) or above '9' (then adding 0x46, or 0x76 to the digit, sets it). The last eight and the
    // pair hold the whole field.
    if ((((last + Ones * 0x46) | lastDigits) & (Ones * 0x80)) | (((pair + 0x7676u) | pair) & 0x8080u)) return nullptr;
    const uint64_t magnitude = (pair * 0xA01u >> 8 & 0xFFu) * 100'000'000u + foldEightDigits(lastDigits);
    if (magnitude > (Negative ? 2147483648u : 2147483647u)) return nullptr;
    time = Negative ? 0u - static_cast<uint32_t>(magnitude) : static_cast<uint32_t>(magnitude);
    return comma + 2;
}

// The writer's time field at the line start `p`: leading blanks, then a minus sign perhaps, can
// only lie in the first eight characters. They become zeros ('0' is ' ' + 0x10, and '-' + 3)
// before writerTime reads the digits; a field that begins with a digit has none to turn.
[[gnu::always_inline]] inline const char* writerTime(const char* p, uint32_t& time) noexcept {
    static_assert(std::endian::native == std::endian::little, "the first character is read as the lowest byte");
    uint64_t first;
    std::memcpy(&first, p, sizeof first);
    uint64_t zeros = 0;
    unsigned start = 0; // the first non-blank, in bits
    if (p[0] == ' ') {
        // Zero exactly in the bytes that are blanks; eight blanks end at the last, which then
        // stays one and is refused as no digit.
        const uint64_t blanks = (first ^ (Ones * ' ')) | uint64_t{1} << 63;
        start = static_cast<unsigned>(std::countr_zero(blanks)) & ~7u;
        zeros = ((uint64_t{1} << start) - 1) & (Ones * 0x10);
        first += zeros;
    }
    if (p[start / 8] != '-') return writerTime<false>(p, first, zeros, time);
    // Negative times (from 2^31 samples on) are as common as any others in a long enough log. A
    // sign in the eighth character is left to the general rules (it may be a sign alone).
    if (start == 56) return nullptr;
    const uint64_t sign = uint64_t{3} << start;
    return writerTime<true>(p, first + sign, zeros + sign, time);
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
    if (stream != nullptr) buffer[end] = GuardByte;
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
        buffer[end] = GuardByte;
    }
    const std::size_t got = std::fread(buffer.data() + end, 1, BufferBytes - end, file);
    if (got == 0) { // the end, or a read error: both end the input
        atEnd = true;
        return false;
    }
    end += got;
    buffer[end] = GuardByte;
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
        buffer[end] = GuardByte;
        if (!refill()) return;
    }
}

[[gnu::always_inline]] inline const char* LogReader::parseWriterLine(const char* p, LogRecord& record) noexcept {
    // Every character below is checked against what the writer puts there, and the guard byte
    // after the buffered text is none of those: the line is found to end, or to be no writer's
    // line, or to be cut by the buffer's end, in the same one pass that reads it.
    // The writer's time: right-aligned in eight characters, or as many as the number needs (up to
    // eleven with a minus sign), then ", ".
    uint32_t time = 0;
    p = writerTime(p, time);
    if (p == nullptr) return nullptr;
    // Held in locals: the stores of bytes could alias the members, which would be read again.
    uint8_t* const out = bytes.get();
    uint8_t* const full = out + capacity;
    uint8_t* o = out;
    for (;; p += 3) {
        const unsigned value = HexUpper[static_cast<unsigned char>(p[0])] | HexLower[static_cast<unsigned char>(p[1])];
        if (value > 0xFF || p[2] != ' ') break;
        if (o == full) return nullptr;
        *o++ = static_cast<uint8_t>(value);
    }
    uint16_t lineEnd;
    std::memcpy(&lineEnd, p, sizeof lineEnd);
    if (lineEnd == ('\r' | '\n' << 8)) {
        p += 2;
    } else if (p[0] == '\n') {
        p += 1;
    } else {
        return nullptr;
    }
    record.time = static_cast<int32_t>(time);
    record.bytes = out;
    record.size = static_cast<int32_t>(o - out);
    return p;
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

[[gnu::always_inline]] inline bool LogReader::readQuickly(LogRecord& record) noexcept {
    char* const text = buffer.data();
    const char* const next = parseWriterLine(text + begin, record);
    if (next == nullptr) return false;
    begin = static_cast<std::size_t>(next - text);
    return true;
}

bool LogReader::readRecord(LogRecord& record) {
    // Most lines are the writer's and lie whole in the buffer: read where they lie, without the
    // general rules' bookkeeping, and without saving the registers the general road needs.
    if (file != nullptr && readQuickly(record)) return true;
    return readRecordGenerally(record);
}

bool LogReader::readRecordGenerally(LogRecord& record) {
    if (file == nullptr) return false;
    for (;;) {
        // A line cut by the buffer's end is moved to its front first and tried on the quick road
        // again; anything else is read by the general rules.
        if (std::memchr(buffer.data() + begin, '\n', end - begin) == nullptr && end - begin < BufferBytes &&
            refill()) {
            if (readQuickly(record)) return true;
            continue;
        }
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
        if (readQuickly(record)) return true;
    }
}
