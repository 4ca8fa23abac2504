#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

// One record of an event log, as the reader yields it. `bytes` stays valid until the next read.
struct LogRecord {
    int32_t time;
    const uint8_t* bytes;
    int32_t size;
};

// Reading the event log, one record at a time. A line is a record when it is: optional blanks, a
// signed decimal time that fits in 32 bits, optional blanks, a comma, then zero or more byte fields
// (one or two hex digits of either case, with an optional 0x prefix) separated by blanks, then
// optional blanks and the line end. Blank lines are skipped; every other line is skipped whole and
// counted, so nothing of a damaged line is ever sent and nothing of an earlier record is reused.
// LF and CR LF read alike, and a last line without a line end reads like any other.
//
// A line is taken apart as it streams through a read buffer of fixed size, so it is never held
// whole: a record of N bytes costs N bytes of memory however long its line, and any line the
// writer writes reads back, up to records of MaxRecordBytes. A longer record is skipped whole and
// counted. The record buffer grows only when a longer record than any before arrives, and is kept
// across files. [processing thread]
class LogReader {
public:
    // The longest record read back: what the reader may hold for one record. The tool states it.
    static constexpr std::size_t MaxRecordBytes = std::size_t{256} * 1024 * 1024;

    // `maxRecordBytes` (at most MaxRecordBytes) lowers the limit, for tests of what lies beyond it.
    explicit LogReader(std::size_t maxRecordBytes = MaxRecordBytes) noexcept;
    LogReader(const LogReader&) = delete;
    LogReader& operator=(const LogReader&) = delete;

    // Starts reading `file` (not owned; null detaches) from its current position.
    void attach(std::FILE* file);
    // Skips the three header lines whole, whatever they hold; a shorter file is used up.
    void skipHeader();
    // Reads the next record into `record`. False at the end of input or on a read error, with
    // `record` unchanged.
    bool readRecord(LogRecord& record);
    // Non-blank lines skipped as no record since attach (the header not counted), those of
    // oversizeRecords() among them.
    uint64_t skippedLines() const noexcept { return skipped; }
    // Records skipped since attach because they carried more than the limit of bytes.
    uint64_t oversizeRecords() const noexcept { return oversize; }

private:
    // What one line turned out to be.
    enum class Line : uint8_t { Record, Blank, Malformed, Oversize, EndOfInput };
    // Where the line's parse stands between two characters.
    enum class Phase : uint8_t {
        Lead,        // blanks before the time
        Sign,        // after a sign: a digit must follow
        Digits,      // in the time
        AfterTime,   // blanks between the time and the comma
        Separator,   // blanks before a byte field, or after one
        Zero,        // a field that began with 0: the byte 0, or 0 and a digit, or the prefix 0x
        Prefix,      // after 0x: a digit must follow
        FirstDigit,  // one digit of a field read
        SecondDigit, // two digits read: a blank or the line end must follow
        Failed,      // no record: the rest of the line is passed over
    };

    // Moves unread text to the front and reads more after it; false when nothing more came.
    bool refill();
    // Discards through the next line feed.
    void discardLine();
    // The lines the writer itself writes (a time right-aligned in eight characters or as wide as it
    // needs, ", ", "xx " fields), read quickly from the buffer when they lie whole in it: where the
    // next line begins, or null for anything else, which readLine then reads by the general rules,
    // to the same result. The buffered text must be followed by the guard byte.
    const char* parseWriterLine(const char* line, LogRecord& record) noexcept;
    // The quick road at the reading position, which it moves past the line it took; false, with
    // nothing moved, for a line it leaves to the general rules.
    bool readQuickly(LogRecord& record) noexcept;
    // readRecord's road for every line the quick road leaves, out of line so that the quick road
    // saves no registers for it.
    [[gnu::noinline]] bool readRecordGenerally(LogRecord& record);
    // Reads the line at the reading position by the general rules, through its line feed.
    Line readLine(LogRecord& record);
    // Takes the characters [p, q) of the current line: the time and its comma, then the fields,
    // each part a step at a time, returning where the step ended.
    void take(const char* p, const char* q);
    const char* takeTime(const char* p, const char* q);
    const char* takeFields(const char* p, const char* q);
    // The line has ended: what it was.
    Line finishLine(LogRecord& record);
    void addByte(unsigned value);
    // Makes room for at least one more byte than `count`, up to the limit; false at the limit, or
    // when the memory cannot be had.
    bool growBytes();
    // Whether the file now ends before what has been read of it (it was cut short while read).
    bool shrankBehindUs();

    std::size_t limit;
    std::FILE* file = nullptr;
    // Read buffer, of fixed size once attached, with room for a guard byte after the text read,
    // which every change of `end` writes again while a file is attached; [begin, end) not yet
    // consumed.
    std::vector<char> buffer;
    std::size_t begin = 0;
    std::size_t end = 0;
    bool atEnd = false; // the stream has nothing more
    // The bytes of the record being read, or last read; `capacity` of them allocated.
    std::unique_ptr<uint8_t[]> bytes;
    std::size_t capacity = 0;
    // The line being parsed.
    Phase phase = Phase::Lead;
    bool negative = false;
    bool overLimit = false; // a byte did not fit within the limit
    uint64_t magnitude = 0; // of the time
    unsigned value = 0;     // of the field being read
    std::size_t count = 0;  // bytes of the record so far
    uint64_t skipped = 0;
    uint64_t oversize = 0;
};
