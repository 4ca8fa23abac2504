// Writing 3-byte records: the logger's record writer (with its own buffer, over the stream) against one fprintf call
// per template of the line ("%8d, ", "%02x " per byte, the line end) and against the limit, fwrite of the same lines
// already formatted, one call per record. All three write on /dev/null, so that the disk is not
// measured: the writer into a stream opened as the logger opens its log (which buffers nothing, the
// writer's own 64 KiB buffer standing in), the other two into a stream with a buffer of that size.

#include "eventlog/LogWriter.h"
#include "platform/File16.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr std::size_t RecordCount = 4096; // cycled through; a power of two

struct Record {
    int32_t time;
    uint8_t bytes[3];
};

const std::vector<Record>& records() {
    static const std::vector<Record> all = [] {
        std::vector<Record> made(RecordCount);
        int32_t time = 1000;
        for (std::size_t i = 0; i < RecordCount; ++i) {
            time += static_cast<int32_t>((i * 7919) % 3000); // from 1 to 8 digits and more
            made[i] = {time, {static_cast<uint8_t>(0x90 | (i & 0x0F)), static_cast<uint8_t>(i & 0x7F), 0x64}};
        }
        return made;
    }();
    return all;
}

FileHandle nullStream() { return openFileForWriting(u"/dev/null"); }

FileHandle bufferedNullStream() {
    FileHandle file(std::fopen("/dev/null", "wb"));
    if (file) std::setvbuf(file.get(), nullptr, _IOFBF, LogWriter::BufferBytes);
    return file;
}

void LogWrite_Record(benchmark::State& state) {
    LogWriter writer;
    writer.open(nullStream());
    const std::vector<Record>& all = records();
    std::size_t i = 0;
    for (auto _ : state) {
        const Record& r = all[i++ & (RecordCount - 1)];
        writer.writeRecord(r.time, r.bytes, 3);
    }
    state.SetItemsProcessed(state.iterations());
}

void LogWrite_FprintfPerTemplate(benchmark::State& state) {
    const FileHandle file = bufferedNullStream();
    const std::vector<Record>& all = records();
    std::size_t i = 0;
    for (auto _ : state) {
        const Record& r = all[i++ & (RecordCount - 1)];
        std::fprintf(file.get(), "%8d, ", static_cast<int>(r.time));
        for (const uint8_t byte : r.bytes)
            std::fprintf(file.get(), "%02x ", static_cast<unsigned>(byte));
        std::fprintf(file.get(), "\r\n");
    }
    state.SetItemsProcessed(state.iterations());
}

void LogWrite_FwriteFormatted(benchmark::State& state) {
    const FileHandle file = bufferedNullStream();
    std::vector<std::string> lines;
    for (const Record& r : records()) {
        char line[64];
        const int n = std::snprintf(line, sizeof line, "%8d, %02x %02x %02x \r\n", static_cast<int>(r.time),
                                    unsigned{r.bytes[0]}, unsigned{r.bytes[1]}, unsigned{r.bytes[2]});
        lines.emplace_back(line, static_cast<std::size_t>(n));
    }
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string& line = lines[i++ & (RecordCount - 1)];
        std::fwrite(line.data(), 1, line.size(), file.get());
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(LogWrite_Record);
BENCHMARK(LogWrite_FprintfPerTemplate);
BENCHMARK(LogWrite_FwriteFormatted);
