#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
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
// A record of up to MaxLineBytes of text is read whole, however many bytes it carries; a longer
// line is skipped in bounded pieces without being held. Buffers grow only when a longer line or
// record than any before arrives, and are kept across files. [processing thread]
class LogReader {
public:
    static constexpr std::size_t MaxLineBytes = 1024 * 1024;

    LogReader() = default;
    LogReader(const LogReader&) = delete;
    LogReader& operator=(const LogReader&) = delete;

    // Starts reading `file` (not owned; null detaches) from its current position.
    void attach(std::FILE* file);
    // Skips the three header lines whole, whatever they hold; a shorter file is used up.
    void skipHeader();
    // Reads the next record into `record`. False at the end of input or on a read error, with
    // `record` unchanged.
    bool readRecord(LogRecord& record);
    // Non-blank lines skipped as no record since attach (the header not counted).
    uint64_t skippedLines() const noexcept { return skipped; }

private:
    // The next line without its line feed, or false at the end of input. A line longer than
    // MaxLineBytes is consumed and reported through `tooLong`, with `line` empty.
    bool nextLine(const char*& line, std::size_t& length, bool& tooLong);
    // Discards through the next line feed.
    void discardLine();
    // Moves unread text to the front and reads more after it; false when nothing more came.
    bool refill();
    bool parseRecord(const char* line, std::size_t length, LogRecord& record);
    // The lines the writer itself writes (a time of eight characters, ", ", "xx " fields), read
    // quickly; false for anything else, which parseRecord then reads by the general rules, to the
    // same result.
    bool parseWriterLine(const char* line, std::size_t length, LogRecord& record) noexcept;
    // Whether the file now ends before what has been read of it (it was cut short while read).
    bool shrankBehindUs();

    std::FILE* file = nullptr;
    std::vector<char> buffer; // read buffer; [begin, end) not yet consumed
    std::size_t begin = 0;
    std::size_t end = 0;
    bool atEnd = false;         // the stream has nothing more
    std::vector<uint8_t> bytes; // the bytes of the record last read
    uint64_t skipped = 0;
};
