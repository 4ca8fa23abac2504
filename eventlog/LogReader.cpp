#include "eventlog/LogReader.h"

#include <algorithm>
#include <cstring>

namespace {

// Enough for thousands of ordinary records per read; longer lines grow it up to the line limit.
constexpr std::size_t InitialBufferBytes = 64 * 1024;
constexpr std::size_t InitialRecordBytes = 64;

bool isBlank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r'; }
bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

int hexValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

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
            line = buffer.data() + begin;
            length = scanned;
            begin = end;
            tooLong = length - (line[length - 1] == '\r' ? 1 : 0) > MaxLineBytes;
            return true;
        }
    }
}

bool LogReader::parseRecord(const char* p, std::size_t length, LogRecord& record) {
    const char* const q = p + length;
    while (p != q && isBlank(*p))
        ++p;

    bool negative = false;
    if (p != q && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (p == q || !isDigit(*p)) return false;
    int64_t magnitude = 0;
    while (p != q && isDigit(*p)) {
        magnitude = magnitude * 10 + (*p++ - '0');
        if (magnitude > 2147483648) return false;
    }
    if (!negative && magnitude > 2147483647) return false;
    while (p != q && isBlank(*p))
        ++p;
    if (p == q || *p++ != ',') return false;

    std::size_t count = 0;
    for (;;) {
        while (p != q && isBlank(*p))
            ++p;
        if (p == q) break;
        if (q - p >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hexValue(p[2]) >= 0) p += 2;
        int value = hexValue(*p++);
        if (value < 0) return false;
        if (p != q && hexValue(*p) >= 0) value = value * 16 + hexValue(*p++);
        if (p != q && !isBlank(*p)) return false;
        if (count == bytes.size()) bytes.resize(bytes.size() * 2);
        bytes[count++] = static_cast<uint8_t>(value);
    }
    record.time = static_cast<int32_t>(negative ? -magnitude : magnitude);
    record.bytes = bytes.data();
    record.size = static_cast<int32_t>(count);
    return true;
}

void LogReader::skipHeader() {
    for (int line = 0; line < 3; ++line)
        discardLine();
}

bool LogReader::readRecord(LogRecord& record) {
    if (file == nullptr) return false;
    const char* line = nullptr;
    std::size_t length = 0;
    bool tooLong = false;
    while (nextLine(line, length, tooLong)) {
        if (tooLong) {
            ++skipped;
            continue;
        }
        const char* p = line;
        const char* const q = line + length;
        while (p != q && isBlank(*p))
            ++p;
        if (p == q) continue;
        if (parseRecord(line, length, record)) return true;
        ++skipped;
    }
    return false;
}
