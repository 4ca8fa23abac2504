#pragma once

#include "platform/File16.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

// Writing the event log: three header lines, then one record line per MIDI message,
//
//     Orvalis MIDI Event log
//     Samplerate:48000.000000
//     Block Size:256
//         1024, 90 3c 64
//
// the time right-aligned in at least 8 characters, then a comma, a space, and each byte as two
// lowercase hex digits followed by a space (the last one too). Every line ends in CR LF on every
// platform. No result of a write is examined: a full disk goes unreported, and the logger goes on.
//
// The writer keeps the log's text in a buffer of its own, since a system call per record would
// cost more than formatting the record, and hands the file whole lines only: when a line does not
// fit behind those buffered, they go out and it starts the buffer afresh; the stream buffers
// nothing more. So a file read while it is written (a playback plugin on the logger's own log)
// ends at a line end between the writer's calls. Nothing is flushed per record; the file receives
// the text when the buffer fills and the rest when the log is closed. The buffer is used up to a
// quarter at first and twice as far after each time it fills, so that a short log touches only a
// few of its pages and a long one is handed on in whole buffers. A line longer than the whole
// buffer (a system exclusive of some 21,800 bytes or more) cannot be held: it goes out in pieces
// within the call that writes it. [processing thread]
class LogWriter {
public:
    static constexpr std::size_t BufferBytes = 64 * 1024;
    // How much of the buffer the first lines of a log may fill before they go out.
    static constexpr std::size_t FirstFillBytes = BufferBytes / 4;
    // The three header lines, for snprintf with the sample rate (as a double) and the block size.
    static constexpr const char* HeaderFormat = "Orvalis MIDI Event log\r\nSamplerate:%f\r\nBlock Size:%d\r\n";

    // The bytes writeHeader and writeRecord give a log, so that a host that knows what it delivered
    // knows the log's size exactly and can tell a log the disk cut short (the writer cannot say).
    static std::size_t headerLength(float sampleRate, int32_t blockSize) noexcept {
        const int length =
            std::snprintf(nullptr, 0, HeaderFormat, static_cast<double>(sampleRate), static_cast<int>(blockSize));
        return length > 0 ? std::min<std::size_t>(static_cast<std::size_t>(length), HeaderBytes - 1) : 0;
    }
    // Asked for every message a host delivers, so the digits are counted without a loop: from the
    // number's bit width, corrected by one comparison.
    static constexpr std::size_t recordLength(int32_t time, int32_t size) noexcept {
        constexpr uint32_t Powers[] = {1,      10,      100,      1'000,      10'000,
                                       100'000, 1'000'000, 10'000'000, 100'000'000, 1'000'000'000};
        const uint32_t magnitude = time < 0 ? 0u - static_cast<uint32_t>(time) : static_cast<uint32_t>(time);
        // floor(log10(2) × bit width) is the digit count, or one less.
        const uint32_t estimate = (static_cast<uint32_t>(std::bit_width(magnitude)) * 1233) >> 12;
        const std::size_t digits = estimate + (magnitude >= Powers[estimate] ? 1 : 0);
        const std::size_t field = (digits == 0 ? 1 : digits) + (time < 0 ? 1 : 0);
        return (field > 8 ? field : 8) + 2 + 3 * static_cast<std::size_t>(size > 0 ? size : 0) + 2;
    }

    LogWriter() = default;
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;
    ~LogWriter() { close(); }

    // Starts writing to `file` (from openFileForWriting), closing any log open before. The buffer is
    // allocated by the first open and kept; may throw std::bad_alloc then, leaving no log open.
    void open(FileHandle file);
    bool isOpen() const noexcept { return stream != nullptr; }
    // Hands every buffered line to the stream and closes it.
    void close() noexcept;

    // Writes the three header lines, straight through to the file; the sample rate in fixed
    // notation with six decimals.
    void writeHeader(float sampleRate, int32_t blockSize) noexcept;
    // Writes one record line of `size` bytes at `time`; a size of 0 or less writes the time field
    // and the line end only. Allocates nothing.
    void writeRecord(int32_t time, const uint8_t* bytes, int32_t size) noexcept;

private:
    static constexpr std::size_t HeaderBytes = 512; // more than the header lines can take
    // The time and ", " need at most 13 characters; each byte's field 3, written as 4 with a spare.
    static constexpr std::size_t LineStart = 16;
    static constexpr std::size_t LineEnd = 4;

    void flush() noexcept;
    // A line longer than the whole buffer, written in pieces within the call.
    [[gnu::cold, gnu::noinline]] void writeLongRecord(int32_t time, const uint8_t* bytes, std::size_t count) noexcept;

    FileHandle stream;
    std::unique_ptr<char[]> buffer;
    std::size_t used = 0; // bytes of `buffer` not yet handed to the stream
    // Lines go out when the next would take `used` past this: FirstFillBytes for a new log, doubled
    // at each fill up to BufferBytes. A line longer than it (and no longer than the buffer) is held
    // whole all the same, and goes out with the next.
    std::size_t fill = FirstFillBytes;
    // The start of the last record line written ("    1024, "): its time, and its first
    // lastStartLength characters (0 before the first record); the rest of the 16 is whatever
    // followed them then.
    int32_t lastTime = 0;
    std::uint8_t lastStartLength = 0;
    char lastStart[LineStart] = {};
};
