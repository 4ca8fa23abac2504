#pragma once

#include "platform/File16.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

// Counts the lines of an event log that are not blank, after its three header lines, without
// taking them apart: each such line is either a record or a line a log reader skips and counts, so
// a reading that yielded as many records as this counts lines skipped none. A line is blank when it
// holds only spaces, tabs and CRs; a last line without a line end counts like any other.
//
// The file is read a piece at a time, when the caller asks, so that counting can keep in step with
// another reader of the same file. Each piece is classified 64 bytes at a time, with no branch per
// character or per line.
class LogLineCounter {
public:
    static constexpr std::size_t PieceBytes = 256 * 1024;

    // Opens `path`; `shownAs` names it in messages. Throws HostError when it cannot be opened.
    LogLineCounter(const std::filesystem::path& path, std::string shownAs);

    // Reads and counts the next piece of the file. False, with nothing done, once the whole file is
    // counted. Throws HostError naming the file when reading fails.
    bool readPiece();
    // Reads and counts whatever is left.
    void readToEnd();

    bool complete() const noexcept { return atEnd; }
    // Lines counted so far: all of them once complete().
    std::uint64_t lines() const noexcept { return count; }

private:
    // Counts the lines that end in `size` (a multiple of 64) bytes at `text`.
    void countBlocks(const char* text, std::size_t size) noexcept;

    std::string shownAs;
    FileHandle file;
    std::unique_ptr<char[]> buffer; // a piece, with room before it for what the last one left over
    std::size_t carried = 0;        // bytes at the front of `buffer` left from the last piece
    int headerLines = 3;            // header line ends still to pass over
    bool inLine = false;            // the line being counted has a character that is no blank
    bool atEnd = false;
    std::uint64_t count = 0;
};
