// Once running, the block call of both plugins allocates nothing, and the log reader allocates only
// when a longer record than any before arrives. Every allocation in this binary is counted: the
// global operator new and the C library's malloc family are replaced here. The plugins are made
// directly from their classes (linked in from notewarden_core), so the counting sees their calls
// and the C library's on their behalf (a stream's buffer, for one) without the module exporting
// anything.

#include "eventlog/LogReader.h"
#include "eventlog/Notewarden.h"
#include "eventlog/NotewardenPlayback.h"
#include "tests/support/AllocationHooks.h"
#include "tests/support/RecordingHost.h"
#if NOTEWARDEN_COUNT_TOOL_LINES
#include "host/commands/RecordFormat.h"
#include "host/log/MessageFields.h"
#include "host/log/MessageLines.h"
#endif

#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

// --- Counting every allocation ---

namespace {
std::atomic<bool> counting{false};
} // namespace

bool countsAllocation() noexcept { return counting.load(std::memory_order_relaxed); }

namespace {

// Allocations made while it lives.
class AllocationCount {
public:
    AllocationCount() {
        countedAllocations = 0;
        counting = true;
    }
    ~AllocationCount() { counting = false; }
    uint64_t operator()() const { return countedAllocations.load(); }
};

// --- A host that allocates nothing inside the block call ---

// Sends are counted, not kept; the test hands full paths, which the host answers as they are.
void quieten(RecordingHost& host) {
    host.services.keepSends = false;
    host.services.blockSize = 64;
}

constexpr int32_t BlockFrames = 64;
constexpr int SteadyBlocks = 5000;

std::filesystem::path scratchFile(const char* name) {
    return std::filesystem::temp_directory_path() /
           (std::string("notewarden-alloc-") + std::to_string(::getpid()) + "-" + name);
}

// A block's event list, built before the block so that building it is not counted.
class BlockEvents {
public:
    void text(int32_t pinId, const std::u16string& value) {
        PluginEvent& e = add(0, EventType::PinValue, pinId, static_cast<int32_t>(value.size() * sizeof(char16_t)));
        e.externalData = value.data();
    }
    void midi(int32_t time, int32_t pinId, const uint8_t* bytes, int32_t size) {
        PluginEvent& e = add(time, EventType::Midi, pinId, size);
        if (size <= 8) {
            std::memcpy(e.inlineData, bytes, static_cast<std::size_t>(size));
        } else {
            e.externalData = bytes;
        }
    }
    void clear() { count = 0; }
    const PluginEvent* list() {
        for (std::size_t i = 0; i < count; ++i)
            events[i].next = i + 1 < count ? &events[i + 1] : nullptr;
        return count == 0 ? nullptr : events.data();
    }

private:
    PluginEvent& add(int32_t time, int32_t type, int32_t pinId, int32_t size) {
        PluginEvent& e = events.at(count++);
        e = PluginEvent{};
        e.time = time;
        e.type = type;
        e.pinId = pinId;
        e.size = size;
        return e;
    }
    std::vector<PluginEvent> events = std::vector<PluginEvent>(16);
    std::size_t count = 0;
};

const uint8_t Sysex[20] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xF7};

// Block `n` of the traffic: from none to three messages, a system exclusive now and then.
void trafficFor(int n, BlockEvents& events, uint8_t (&notes)[3][3]) {
    events.clear();
    const int messages = n % 4;
    for (int i = 0; i < messages; ++i) {
        notes[i][0] = static_cast<uint8_t>((n + i) % 2 == 0 ? 0x90 : 0x80);
        notes[i][1] = static_cast<uint8_t>(36 + (n * 7 + i) % 60);
        notes[i][2] = 100;
        events.midi(i * 20 + n % 7, 1, notes[i], 3);
    }
    if (n % 50 == 0) events.midi(BlockFrames - 1, 1, Sysex, sizeof Sysex);
}

TEST(SteadyStateAllocation, LoggerBlocksWithMidiTrafficAllocateNothing) {
    const std::filesystem::path log = scratchFile("logger.txt");
    RecordingHost host;
    quieten(host);
    auto* logger = new Notewarden;
    logger->attachHost(&host);
    BlockEvents events;
    const std::u16string name = log.u16string();
    events.text(0, name);
    logger->processBlock(0, events.list()); // opens the log: allocates, as a start may

    uint8_t notes[3][3];
    for (int n = 0; n < 100; ++n) { // warm up: the stream's buffer is made on its first write
        trafficFor(n, events, notes);
        logger->processBlock(BlockFrames, events.list());
    }
    uint64_t allocated = 0;
    for (int n = 0; n < SteadyBlocks; ++n) {
        trafficFor(n, events, notes);
        const PluginEvent* list = events.list();
        AllocationCount count;
        logger->processBlock(BlockFrames, list);
        allocated += count();
    }
    EXPECT_EQ(allocated, 0u);
    logger->release();
    EXPECT_GT(std::filesystem::file_size(log), 100000u); // the traffic was logged
    std::filesystem::remove(log);
}

TEST(SteadyStateAllocation, PlaybackBlocksSendingRecordsAllocateNothing) {
    const std::filesystem::path log = scratchFile("playback.txt");
    {
        std::FILE* file = std::fopen(log.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("Orvalis MIDI Event log\r\nSamplerate:48000.000000\r\nBlock Size:64\r\n", file);
        for (int i = 0; i < 20000; ++i)
            std::fprintf(file, "%8d, 90 %02x 40 \r\n", i * 17, 36 + i % 60);
        std::fclose(file);
    }
    RecordingHost host;
    quieten(host);
    auto* playback = new NotewardenPlayback;
    playback->attachHost(&host);
    BlockEvents events;
    const std::u16string name = log.u16string();
    events.text(0, name);
    playback->processBlock(0, events.list()); // opens the log and reads ahead: allocates
    for (int n = 0; n < 100; ++n)
        playback->processBlock(BlockFrames, nullptr);

    const int64_t sentBefore = host.services.sends;
    uint64_t allocated = 0;
    for (int n = 0; n < SteadyBlocks; ++n) {
        AllocationCount count;
        playback->processBlock(BlockFrames, nullptr);
        allocated += count();
    }
    EXPECT_EQ(allocated, 0u);
    EXPECT_GT(host.services.sends - sentBefore, 15000); // records were played meanwhile
    playback->release();
    std::filesystem::remove(log);
}

// How many allocations reading each record of `lines` took, in order.
std::vector<uint64_t> allocationsPerRecord(const std::string& lines) {
    const std::filesystem::path path = scratchFile("reader.txt");
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        std::fwrite(lines.data(), 1, lines.size(), file);
        std::fclose(file);
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    LogReader reader;
    reader.attach(file);
    std::vector<uint64_t> perRecord;
    perRecord.reserve(64);
    for (;;) {
        LogRecord record{};
        AllocationCount count;
        const bool read = reader.readRecord(record);
        const uint64_t made = count();
        if (!read) break;
        perRecord.push_back(made);
    }
    reader.attach(nullptr);
    std::fclose(file);
    std::filesystem::remove(path);
    return perRecord;
}

std::string recordOf(int32_t time, int byteCount) {
    std::string line = std::to_string(time) + ",";
    for (int i = 0; i < byteCount; ++i)
        line += " 7f";
    return line + "\r\n";
}

TEST(SteadyStateAllocation, LogReaderAllocatesOnlyForALongerRecordThanAnyBefore) {
    // The reader's first record makes its buffers (one read buffer, one record buffer); the later
    // ones allocate only when a record outgrows the record buffer, or a line the read buffer.
    std::string lines;
    std::vector<bool> longest; // whether each record is longer than any before it
    int longestSoFar = 3;
    const int sizes[] = {3, 3, 2, 3, 100, 3, 100, 50, 1000, 3, 999, 1000, 30000, 3, 100, 3};
    for (int i = 0; const int size : sizes) {
        lines += recordOf(i++ * 10, size);
        const bool longer = size > longestSoFar;
        longest.push_back(longer);
        if (longer) longestSoFar = size;
    }
    const std::vector<uint64_t> made = allocationsPerRecord(lines);
    ASSERT_EQ(made.size(), longest.size());
    for (std::size_t i = 1; i < made.size(); ++i) {
        if (longest[i]) {
            EXPECT_GT(made[i], 0u) << "record " << i << " of " << sizes[i] << " bytes";
        } else {
            EXPECT_EQ(made[i], 0u) << "record " << i << " of " << sizes[i] << " bytes";
        }
    }
}

#if NOTEWARDEN_COUNT_TOOL_LINES
TEST(SteadyStateAllocation, ShowLinesAndRecordsOfEveryKindAllocateNothingOnceWarm) {
    // show's listing line, CSV record and JSON Lines record of each message, written into buffers
    // that keep their capacity: after a first pass (which builds the controller names' table and
    // grows the record's string), a second allocates nothing.
    const std::vector<std::vector<uint8_t>> messages = {
        {0x90, 0x3C, 0x64}, {0x90, 0x3C, 0x00}, {0x81, 0x00, 0x40}, {0xA3, 0x40, 0x7F}, {0xB0, 0x27, 0x10},
        {0xB4, 0x47, 0x64}, {0xB0, 0x03, 0x01}, {0xC5, 0x05},       {0xD6, 0x30},       {0xE7, 0x00, 0x00},
        {0xF0, 0x00, 0x20, 0x29, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 0xF7},
        {0xF0, 0x43, 0x10, 0xF7}, {0xF1, 0x23}, {0xF2, 0x52, 0x09}, {0xF4}, {0xF8}, {0xF9}, {0x90, 0x3C},
        {0x3C, 0x40}, {0xF7}, {0xF0, 0x01, 0x02}, {},
    };
    MessageLines lines;
    std::vector<char> line(MessageLines::LineMaxChars);
    std::string record;
    const auto writeAll = [&] {
        uint64_t written = 0;
        for (std::size_t i = 0; i < messages.size(); ++i) {
            const TimedMessage message{static_cast<int64_t>(i / 2) * 1'000'003 - 7, messages[i]};
            const double seconds = static_cast<double>(message.sample) / 44100.0;
            const text::BlockPlace place = text::blockPlace(message.sample, 256);
            const describe::Classification kind = describe::classify(message.bytes.data(), message.bytes.size());
            written += static_cast<uint64_t>(lines.write(line.data(), message, seconds, place, kind, describe::MiddleC::C4) - line.data());
            const describe::MessageFields fields = describe::messageFields(message.bytes.data(), message.bytes.size());
            record.clear();
            records::appendCsv(record, {message, seconds, place}, fields);
            written += record.size();
            record.clear();
            records::JsonRecord json(record);
            records::addTiming(json, {message, seconds, place});
            records::addMeaning(json, message.bytes, fields);
            json.end();
            written += record.size();
        }
        return written;
    };
    const uint64_t first = writeAll();
    AllocationCount count;
    EXPECT_EQ(writeAll(), first);
    EXPECT_EQ(count(), 0u);
}
#endif

TEST(SteadyStateAllocation, LogReaderReadsTimesOfEveryWidthAndLinesOfEveryRoadWithoutAllocating) {
    // The writer's lines with times of eight characters up to eleven, lines only the general rules
    // read, a damaged one and a blank one, and a line longer than the read buffer holds, whose
    // record stays short; after the first record none of them allocates.
    std::string lines = "       5, 90 3c 64 \r\n";
    const std::string others[] = {"12345678, 90 3c 64 \r\n",
                                  "123456789, 90 3c 64 \r\n",
                                  "1234567890, 90 3c 64 \r\n",
                                  "-1234567890, 80 3c 00 \r\n",
                                  "-123456789, 80 \r\n",
                                  "  +12 ,0x90 7\t\r\n",
                                  "12, 90 3g 64\r\n",
                                  "\r\n",
                                  std::string(70000, ' ') + "3, 90 3c 64\r\n"};
    for (int round = 0; round < 3; ++round) {
        for (const std::string& line : others)
            lines += line;
    }
    const std::vector<uint64_t> made = allocationsPerRecord(lines);
    ASSERT_EQ(made.size(), 1u + 3 * 7);
    for (std::size_t i = 1; i < made.size(); ++i)
        EXPECT_EQ(made[i], 0u) << "record " << i;
}

} // namespace
