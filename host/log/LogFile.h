#pragma once

#include "eventlog/LogReader.h"
#include "host/common/TimedMessage.h"
#include "host/log/SampleRate.h"
#include "platform/File16.h"

#include <cstdint>
#include <filesystem>
#include <string>

// An event log opened for reading by the tool ("-" is standard input, read as it comes): its header
// checked and its values, then records with their times unwrapped to 64 bits (the log's 32-bit
// times wrap after 2^31 samples).
class LogFile {
public:
    // Throws HostError naming the file when it cannot be opened, or when it does not start with the
    // writer's three header lines: "Orvalis MIDI Event log", "Samplerate:" with a positive number,
    // "Block Size:" with a positive whole number. The message says what was found instead.
    // `shownAs` names the log in messages when it is read through a copy (RegularInput).
    explicit LogFile(const std::filesystem::path& path, std::string shownAs = {});

    SampleRate sampleRate() const noexcept { return headerRate; }
    int32_t blockSize() const noexcept { return headerBlockSize; }

    // The next record, its bytes valid until the next call; false at the end of the log.
    bool next(TimedMessage& message);
    // Records read so far, and lines that were not records (the header not counted).
    uint64_t records() const noexcept { return recordCount; }
    uint64_t malformedLines() const noexcept { return reader.skippedLines(); }
    // Records skipped for carrying more bytes than a record read back may hold, among malformedLines().
    uint64_t oversizeRecords() const noexcept { return reader.oversizeRecords(); }
    const std::filesystem::path& path() const noexcept { return filePath; }
    // The log as messages name it ("standard input" for "-").
    std::string name() const;
    // One line on stderr naming the log and its count of lines that were not records, if any, and
    // one more for the records among them too long to read back; for every command that reads logs,
    // since such lines are messages it never saw.
    void warnAboutMalformedLines() const;

private:
    std::filesystem::path filePath;
    std::string shownAs;
    FileHandle file;
    LogReader reader;
    SampleRate headerRate;
    int32_t headerBlockSize = 256;
    int64_t previous = 0;
    uint64_t recordCount = 0;
};
