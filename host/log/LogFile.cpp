#include "host/log/LogFile.h"

#include "host/common/FileSystem.h"
#include "host/common/HostError.h"
#include "host/common/StandardStreams.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr std::string_view Title = "Orvalis MIDI Event log";
constexpr std::string_view RateKey = "Samplerate:";
constexpr std::string_view BlockKey = "Block Size:";

struct HeaderLine {
    std::string text; // a bounded prefix of the line, without its line end
    bool ended = false;
};

HeaderLine readHeaderLine(std::FILE* file) {
    HeaderLine line;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
        if (c == '\n') {
            line.ended = true;
            break;
        }
        if (line.text.size() < 256) line.text += static_cast<char>(c);
    }
    if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
    return line;
}

// What a line that should have been a header line holds, for a person: its printable start in
// quotes, or its first bytes in hex when it starts with something unprintable.
std::string found(const std::string& text) {
    std::size_t printable = 0;
    while (printable < text.size() && printable < 40 && text[printable] >= 0x20 && text[printable] < 0x7F)
        ++printable;
    if (printable > 0) return text.substr(0, printable);
    std::string hex;
    for (std::size_t i = 0; i < text.size() && i < 8; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%s%02X", i == 0 ? "" : " ", static_cast<unsigned char>(text[i]));
        hex += byte;
    }
    return hex;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The writer prints the rate with the decimal separator of its process's locale, so a log made
// where that is a comma ("44100,000000") is as much the writer's as one with a full stop.
std::optional<SampleRate> parseHeaderRate(std::string_view text) {
    std::string value(trimmed(text));
    if (const std::size_t comma = value.find(','); comma != std::string::npos && value.find('.') == std::string::npos)
        value[comma] = '.';
    return parseSampleRate(value);
}

} // namespace

LogFile::LogFile(const std::filesystem::path& path, std::string shownAs) : filePath(path), shownAs(std::move(shownAs)) {
    if (isStandardStream(path)) {
        fsys::setBinary(0);
#ifdef _WIN32
        file = FileHandle(_fdopen(_dup(0), "rb"));
#else
        file = FileHandle(fdopen(::dup(0), "rb"));
#endif
    } else {
#ifdef _WIN32
        file = FileHandle(_wfopen(path.c_str(), L"rb"));
#else
        file = FileHandle(std::fopen(path.c_str(), "rb"));
#endif
    }
    if (!file) throw HostError(name() + ": cannot open log (" + std::strerror(errno) + ")");
    const auto refuse = [&](const std::string& what) { throw HostError(name() + ": not an event log: " + what); };

    const HeaderLine title = readHeaderLine(file.get());
    // A folder opens, on some systems, but cannot be read.
    if (std::ferror(file.get())) throw HostError(name() + ": cannot read log (" + std::strerror(errno) + ")");
    if (title.text.empty() && !title.ended) refuse("the file is empty");
    if (title.text != Title) refuse("first bytes " + found(title.text));
    const HeaderLine rate = readHeaderLine(file.get());
    const std::string_view rateText = rate.text;
    std::optional<SampleRate> parsed;
    if (rateText.substr(0, RateKey.size()) == RateKey)
        parsed = parseHeaderRate(rateText.substr(RateKey.size()));
    if (!parsed) {
        refuse("line 2 is \"" + found(rate.text) + "\" where \"Samplerate:\" and a positive number belong");
    }
    headerRate = *parsed;
    const HeaderLine block = readHeaderLine(file.get());
    const std::string_view blockText = block.text;
    bool blockGood = blockText.substr(0, BlockKey.size()) == BlockKey;
    if (blockGood) {
        const std::string_view digits = trimmed(blockText.substr(BlockKey.size()));
        int64_t value = 0;
        blockGood = !digits.empty() && digits.size() <= 10;
        for (const char c : digits) {
            blockGood = blockGood && c >= '0' && c <= '9';
            if (!blockGood) break;
            value = value * 10 + (c - '0');
        }
        blockGood = blockGood && value > 0 && value <= (1 << 30);
        headerBlockSize = static_cast<int32_t>(value);
    }
    if (!blockGood) {
        refuse("line 3 is \"" + found(block.text) + "\" where \"Block Size:\" and a positive whole number belong");
    }
    reader.attach(file.get());
}

std::string LogFile::name() const { return shownAs.empty() ? inputName(filePath) : shownAs; }

bool LogFile::next(TimedMessage& message) {
    LogRecord record{};
    if (!reader.readRecord(record)) {
        // The end of what could be read is not the end of the log when reading failed.
        if (std::ferror(file.get())) throw HostError(name() + ": cannot read log (" + std::strerror(errno) + ")");
        return false;
    }
    // The nearest 64-bit time whose low 32 bits are the record's: logs only move forward, and a
    // step back of more than 2^31 samples is a wrap.
    const int32_t step = static_cast<int32_t>(static_cast<uint32_t>(record.time) - static_cast<uint32_t>(previous));
    previous += step;
    // Only a log of some 2^31 records in one direction gets here.
    if (previous > MaxSample || previous < -MaxSample) {
        throw HostError(name() + ": record " + std::to_string(recordCount + 1) +
                        ": its time, unwrapped, lies beyond the times the tool can hold (at most " +
                        std::to_string(MaxSample) + " samples either side of 0)");
    }
    message = {previous, {record.bytes, static_cast<std::size_t>(record.size)}};
    ++recordCount;
    return true;
}

void LogFile::warnAboutMalformedLines() const {
    const uint64_t malformed = malformedLines();
    if (malformed == 0) return;
    std::fprintf(stderr, "ovhost: %s: warning: %" PRIu64 " of %" PRIu64 " lines are not records and were skipped\n",
                 name().c_str(), malformed, malformed + recordCount);
    const uint64_t oversize = oversizeRecords();
    if (oversize == 0) return;
    std::fprintf(stderr,
                 "ovhost: %s: warning: %" PRIu64 " %s skipped for carrying more than %zu bytes (%zu MiB), the most "
                 "one record read back may hold\n",
                 name().c_str(), oversize, oversize == 1 ? "record" : "records", LogReader::MaxRecordBytes,
                 LogReader::MaxRecordBytes >> 20);
}
