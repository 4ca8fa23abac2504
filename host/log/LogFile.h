#pragma once

#include "eventlog/LogReader.h"
#include "host/common/TimedMessage.h"
#include "platform/File16.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// An event log opened for reading by the tool: the header's values for a person, then records
// with their times unwrapped to 64 bits (the log's 32-bit times wrap after 2^31 samples).
class LogFile {
public:
    // Throws HostError naming the file when it cannot be opened.
    explicit LogFile(const std::filesystem::path& path);

    // What the header says, when it says it in the usual form.
    std::optional<double> sampleRate() const noexcept { return headerSampleRate; }
    std::optional<int32_t> blockSize() const noexcept { return headerBlockSize; }

    // The next record, its bytes valid until the next call; false at the end of the log.
    bool next(TimedMessage& message);
    // Lines that were not records (the header not counted), oversizeRecords() among them.
    uint64_t malformedLines() const noexcept { return reader.skippedLines(); }
    // Records skipped because they carried more bytes than a record read back may hold.
    uint64_t oversizeRecords() const noexcept { return reader.oversizeRecords(); }
    const std::filesystem::path& path() const noexcept { return filePath; }

private:
    std::filesystem::path filePath;
    FileHandle file;
    LogReader reader;
    std::optional<double> headerSampleRate;
    std::optional<int32_t> headerBlockSize;
    int64_t previous = 0;
};

// What a command prints on standard error after reading `log` when it skipped records too long to
// read back, one line with its end; empty when there were none.
std::string oversizeRecordsWarning(const LogFile& log);
