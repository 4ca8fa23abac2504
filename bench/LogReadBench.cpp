// Reading a log of 1,000,000 3-byte records: the playback plugin's reader against a reader built
// on fscanf, fgets and sscanf that yields the same records, and against the limit, reading the file
// in large blocks and finding its line ends with memchr. And the reader on the same records with
// 10-digit times, as in a log longer than 5.8 hours at 48 kHz, beside the 8-digit ones, alone and
// in paired runs. The files are written once and read from the page cache, so the disk is not
// measured.

#include "eventlog/LogReader.h"
#include "eventlog/LogWriter.h"

#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int RecordCount = 1'000'000;

// The log, made on first use and removed at exit; its times start at `firstTime`.
class LogFixture {
public:
    explicit LogFixture(int32_t firstTime, const char* name) {
        path = (std::filesystem::temp_directory_path() /
                ("notewarden-bench-" + std::to_string(::getpid()) + "-" + name + ".txt"))
                   .string();
        LogWriter writer;
        writer.open(FileHandle(std::fopen(path.c_str(), "wb")));
        writer.writeHeader(48000.0f, 256);
        int32_t time = firstTime;
        for (int i = 0; i < RecordCount; ++i) {
            time += i % 97;
            const uint8_t bytes[3] = {static_cast<uint8_t>(0x90 | (i & 0x0F)), static_cast<uint8_t>(i & 0x7F), 0x40};
            writer.writeRecord(time, bytes, 3);
        }
    }
    ~LogFixture() { std::remove(path.c_str()); }

    std::string path;
};

// Times from 0 to about 48,000,000: eight characters.
const std::string& logPath() {
    static const LogFixture fixture(0, "narrow");
    return fixture.path;
}

// The same records from 1,000,000,000 on: ten characters.
const std::string& wideLogPath() {
    static const LogFixture fixture(1'000'000'000, "wide");
    return fixture.path;
}

// The same steps from 10,000,000: every time eight characters, none with blanks before it.
const std::string& eightDigitLogPath() {
    static const LogFixture fixture(10'000'000, "eight");
    return fixture.path;
}

// What a reader yields, folded so that the compiler keeps every field.
struct Checksum {
    uint64_t sum = 0;
    uint64_t records = 0;
    void add(int32_t time, const uint8_t* bytes, int32_t size) {
        sum += static_cast<uint32_t>(time);
        for (int32_t i = 0; i < size; ++i)
            sum = sum * 31 + bytes[i];
        ++records;
    }
};

void finish(benchmark::State& state, const Checksum& check) {
    if (check.records != RecordCount) state.SkipWithError("wrong record count");
    benchmark::DoNotOptimize(check.sum);
    state.SetItemsProcessed(state.iterations() * RecordCount);
}

// Reads the log at `path` whole with the playback plugin's reader, once per iteration.
void readAll(benchmark::State& state, const std::string& path) {
    LogReader reader;
    Checksum check;
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        reader.attach(file);
        reader.skipHeader();
        check = {};
        LogRecord record{};
        while (reader.readRecord(record))
            check.add(record.time, record.bytes, record.size);
        reader.attach(nullptr);
        std::fclose(file);
    }
    finish(state, check);
}

void LogRead_Reader(benchmark::State& state) { readAll(state, logPath()); }
void LogRead_ReaderTenDigitTimes(benchmark::State& state) { readAll(state, wideLogPath()); }

// The same records through the C library's formatted input: the time with fscanf, the rest of the
// line with fgets, its byte fields with sscanf.
void LogRead_ScanfBaseline(benchmark::State& state) {
    const std::string& path = logPath();
    Checksum check;
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        char line[4096];
        for (int i = 0; i < 3; ++i)
            std::fgets(line, sizeof line, file);
        check = {};
        int time = 0;
        while (std::fscanf(file, " %d ,", &time) == 1) {
            if (std::fgets(line, sizeof line, file) == nullptr) break;
            uint8_t bytes[64];
            int32_t size = 0;
            const char* p = line;
            unsigned value = 0;
            int used = 0;
            while (size < 64 && std::sscanf(p, "%x%n", &value, &used) == 1) {
                bytes[size++] = static_cast<uint8_t>(value);
                p += used;
            }
            check.add(time, bytes, size);
        }
        std::fclose(file);
    }
    finish(state, check);
}

void LogRead_BlocksAndMemchr(benchmark::State& state) {
    const std::string& path = logPath();
    std::vector<char> block(1 << 20);
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        uint64_t lines = 0;
        for (std::size_t got; (got = std::fread(block.data(), 1, block.size(), file)) != 0;) {
            const char* p = block.data();
            const char* const end = p + got;
            while (const void* feed = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
                ++lines;
                p = static_cast<const char*>(feed) + 1;
            }
        }
        std::fclose(file);
        if (lines != RecordCount + 3) state.SkipWithError("wrong line count");
        benchmark::DoNotOptimize(lines);
    }
    state.SetItemsProcessed(state.iterations() * RecordCount);
}

// The processor time of this thread, which leaves out the time other work on a busy machine takes
// the processor away.
double threadSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Seconds to read every record of `path` with `reader`.
double readingSeconds(LogReader& reader, const std::string& path, Checksum& check) {
    const double start = threadSeconds();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    reader.attach(file);
    reader.skipHeader();
    check = {};
    LogRecord record{};
    while (reader.readRecord(record))
        check.add(record.time, record.bytes, record.size);
    reader.attach(nullptr);
    std::fclose(file);
    return threadSeconds() - start;
}

// Seconds to find every line end of `path` in blocks of the reader's buffer size: what reading
// costs before any parsing.
double scanningSeconds(const std::string& path, std::vector<char>& block, uint64_t& lines) {
    const double start = threadSeconds();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    lines = 0;
    for (std::size_t got; (got = std::fread(block.data(), 1, block.size(), file)) != 0;) {
        const char* p = block.data();
        const char* const end = p + got;
        while (const void* feed = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
            ++lines;
            p = static_cast<const char*>(feed) + 1;
        }
    }
    std::fclose(file);
    return threadSeconds() - start;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The ten-digit log and the eight-digit one read in turn, the order swapped every pair so that
// neither always follows the other; the counter is the median of the pairs' ratios, ten over eight.
void LogRead_TenAgainstEightDigitTimes(benchmark::State& state) {
    const std::string& eight = eightDigitLogPath();
    const std::string& ten = wideLogPath();
    LogReader reader;
    Checksum checkEight;
    Checksum checkTen;
    std::vector<char> block(64 * 1024);
    uint64_t lines = 0;
    std::vector<double> ratios;
    std::vector<double> limitRatios;
    for (auto _ : state) {
        const bool tenFirst = ratios.size() % 2 == 1;
        double tenSeconds = tenFirst ? readingSeconds(reader, ten, checkTen) : 0;
        const double eightSeconds = readingSeconds(reader, eight, checkEight);
        if (!tenFirst) tenSeconds = readingSeconds(reader, ten, checkTen);
        ratios.push_back(tenSeconds / eightSeconds);
        double tenScan = tenFirst ? scanningSeconds(ten, block, lines) : 0;
        const double eightScan = scanningSeconds(eight, block, lines);
        if (!tenFirst) tenScan = scanningSeconds(ten, block, lines);
        limitRatios.push_back(tenScan / eightScan);
    }
    if (checkTen.records != RecordCount || checkEight.records != RecordCount || lines != RecordCount + 3)
        state.SkipWithError("wrong record count");
    benchmark::DoNotOptimize(checkEight.sum + checkTen.sum);
    state.counters["pairs"] = static_cast<double>(ratios.size());
    state.counters["ten_over_eight"] = median(ratios);
    // The same for finding the line ends alone: the part of the ratio that the longer lines cost.
    state.counters["limit_ten_over_eight"] = median(limitRatios);
    state.SetItemsProcessed(state.iterations() * RecordCount * 2);
}

} // namespace

BENCHMARK(LogRead_Reader)->Unit(benchmark::kMillisecond);
BENCHMARK(LogRead_ReaderTenDigitTimes)->Unit(benchmark::kMillisecond);
BENCHMARK(LogRead_ScanfBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(LogRead_BlocksAndMemchr)->Unit(benchmark::kMillisecond);
BENCHMARK(LogRead_TenAgainstEightDigitTimes)->Unit(benchmark::kMillisecond)->Iterations(101);
