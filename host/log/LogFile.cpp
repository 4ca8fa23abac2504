#include "host/log/LogFile.h"

#include "host/common/HostError.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Reads one header line (at most a bounded prefix of it is kept; the rest is discarded).
std::string readHeaderLine(std::FILE* file) {
    std::string line;
    for (int c = std::fgetc(file); c != EOF && c != '\n'; c = std::fgetc(file)) {
        if (line.size() < 4096) line += static_cast<char>(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

} // namespace

LogFile::LogFile(const std::filesystem::path& path) : filePath(path) {
#ifdef _WIN32
    file = FileHandle(_wfopen(path.c_str(), L"rb"));
#else
    file = FileHandle(std::fopen(path.c_str(), "rb"));
#endif
    if (!file) throw HostError(path.string() + ": cannot open log (" + std::strerror(errno) + ")");
    readHeaderLine(file.get());
    const std::string rate = readHeaderLine(file.get());
    const std::string block = readHeaderLine(file.get());
    if (rate.rfind("Samplerate:", 0) == 0) {
        char* end = nullptr;
        const double value = std::strtod(rate.c_str() + 11, &end);
        if (end != rate.c_str() + 11 && value > 0) headerSampleRate = value;
    }
    if (block.rfind("Block Size:", 0) == 0) {
        char* end = nullptr;
        const long value = std::strtol(block.c_str() + 11, &end, 10);
        if (end != block.c_str() + 11 && value > 0 && value <= 1 << 30) headerBlockSize = static_cast<int32_t>(value);
    }
    reader.attach(file.get());
}

bool LogFile::next(TimedMessage& message) {
    LogRecord record{};
    if (!reader.readRecord(record)) return false;
    // The nearest 64-bit time whose low 32 bits are the record's: logs only move forward, and a
    // step back of more than 2^31 samples is a wrap.
    const int32_t step = static_cast<int32_t>(static_cast<uint32_t>(record.time) - static_cast<uint32_t>(previous));
    previous += step;
    message = {previous, {record.bytes, static_cast<std::size_t>(record.size)}};
    return true;
}

std::string oversizeRecordsWarning(const LogFile& log) {
    const uint64_t count = log.oversizeRecords();
    if (count == 0) return {};
    return log.path().string() + ": warning: " + std::to_string(count) + (count == 1 ? " record" : " records") +
           " skipped for carrying more than " + std::to_string(LogReader::MaxRecordBytes) + " bytes (" +
           std::to_string(LogReader::MaxRecordBytes >> 20) + " MiB), the most one record read back may hold\n";
}
