// Faults from outside the module, driven as the host drives it: a log written to a full device,
// a log folder that cannot be written or disappears, a log truncated or replaced while it plays,
// a log of one endless line, and a host that refuses its services but calls the plugins anyway.

#include "tests/module/ModuleHarness.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

using namespace harness;

namespace {

constexpr const char16_t* LoggerId = u"OV Notewarden";
constexpr const char16_t* PlaybackId = u"OV Notewarden Playback";

const std::vector<uint8_t> NoteOn = {0x90, 0x3c, 0x64};

class Fault : public testing::Test {
protected:
    Fault() { host.services.directory = scratch.path; }
    void SetUp() override { ASSERT_TRUE(module.loaded()) << loadError(); }

    LoadedModule module;
    ScratchDirectory scratch;
    RecordingHost host;
};

// A log of `count` records, record i at time 10 i carrying a system exclusive of 300 bytes that
// spells i, so every line is long and any place in the file is almost surely inside a byte field.
// Formatted here by table, since the harness's per-byte formatting is slow for megabytes.
struct BigLog {
    static constexpr std::size_t BodyBytes = 300;

    explicit BigLog(int count) {
        text = logHeader();
        for (int i = 0; i < count; ++i) {
            std::vector<uint8_t> bytes(BodyBytes, 0x00);
            bytes.front() = 0xF0;
            bytes[1] = static_cast<uint8_t>(i >> 7 & 0x7F);
            bytes[2] = static_cast<uint8_t>(i & 0x7F);
            bytes.back() = 0xF7;
            lineStarts.push_back(text.size());
            char time[16];
            std::snprintf(time, sizeof time, "%8d, ", 10 * i);
            text += time;
            static constexpr char hex[] = "0123456789abcdef";
            for (const uint8_t byte : bytes) {
                const char field[3] = {hex[byte >> 4], hex[byte & 0x0F], ' '};
                text.append(field, 3);
            }
            text += "\r\n";
            records.push_back(std::move(bytes));
        }
    }

    // The file offset just after the `fields`th byte field of record `index` and its blank.
    std::size_t afterField(int index, std::size_t fields) const {
        return lineStarts[static_cast<std::size_t>(index)] + 10 + 3 * fields;
    }

    std::string text;
    std::vector<std::size_t> lineStarts;
    std::vector<std::vector<uint8_t>> records;
};

// How many leading messages sent are, in order, the whole records of `log`, and whether all are.
std::size_t wholeRecordsSent(const RecordingHost& host, const BigLog& log) {
    std::size_t i = 0;
    while (i < host.services.sent.size() && i < log.records.size() && host.services.sent[i].bytes == log.records[i])
        ++i;
    return i;
}

#ifndef _WIN32
// A line of /proc/self/status in kB, or -1.
long statusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, key.size(), key) == 0) return std::stol(line.substr(key.size()));
    }
    return -1;
}
#endif

} // namespace

TEST_F(Fault, LoggerWritingToAFullDeviceKeepsCountingAndLogsTheNextFileWhole) {
#ifdef _WIN32
    GTEST_SKIP() << "no full device on this system";
#else
    host.services.resolver = [this](const char16_t* name, int32_t maxChars, char16_t* fullPath) {
        const std::u16string full =
            std::u16string(name) == u"full.txt" ? u"/dev/full" : (scratch.path / name).u16string();
        if (static_cast<int32_t>(full.size()) >= maxChars) return ResultFailed;
        std::memcpy(fullPath, full.c_str(), (full.size() + 1) * sizeof(char16_t));
        return ResultOk;
    };
    Plugin logger(module.factory(), LoggerId, host);
    ASSERT_EQ(logger.result, ResultOk);
    logger.process(256, EventList().value(0, 0, u"full.txt"));
    // Far more than the stream buffers, so writes fail while the plugin runs, not only at closing.
    for (int block = 1; block < 200; ++block)
        logger.process(256, EventList().midi(block % 256, 1, sysex(2000)));
    logger.process(256, EventList().value(0, 0, u"after.txt").midi(10, 1, NoteOn));
    logger.destroy();
    EXPECT_EQ(readFile(scratch.path / "after.txt"), logHeader() + logRecord(200 * 256 + 10, NoteOn));
    EXPECT_EQ(host.services.held(), 0);
#endif
}

// Under root, permissions do not stop writes, so the unwritable place is then a path whose folder
// is a regular file; otherwise it is a folder without write permission.
TEST_F(Fault, LoggerWhoseFolderCannotBeWrittenWaitsUntilAWritableNameStartsTheCount) {
    std::filesystem::path unwritable;
#ifndef _WIN32
    const bool permissionsBind = ::geteuid() != 0;
#else
    const bool permissionsBind = false;
#endif
    if (permissionsBind) {
#ifndef _WIN32
        std::filesystem::create_directory(scratch.path / "locked");
        ASSERT_EQ(::chmod((scratch.path / "locked").c_str(), 0500), 0);
        unwritable = scratch.path / "locked" / "log.txt";
#endif
    } else {
        writeFile(scratch.path / "plain", "a regular file, not a folder");
        unwritable = scratch.path / "plain" / "log.txt";
    }
    Plugin logger(module.factory(), LoggerId, host);
    ASSERT_EQ(logger.result, ResultOk);
    logger.process(256, EventList().value(0, 0, unwritable.u16string()).midi(20, 1, NoteOn));
    logger.processBlocks({256, 256});
    logger.process(256, EventList().value(100, 0, u"good.txt").midi(150, 1, NoteOn));
    logger.destroy();
#ifndef _WIN32
    if (permissionsBind) ::chmod((scratch.path / "locked").c_str(), 0700);
#endif
    EXPECT_FALSE(std::filesystem::exists(unwritable));
    EXPECT_EQ(readFile(scratch.path / "good.txt"), logHeader() + logRecord(50, NoteOn));
}

TEST_F(Fault, LoggerWhoseFolderIsRemovedWhileItWritesKeepsCountingIntoTheNextLog) {
    std::filesystem::create_directory(scratch.path / "gone");
    Plugin logger(module.factory(), LoggerId, host);
    ASSERT_EQ(logger.result, ResultOk);
    logger.process(256, EventList().value(0, 0, u"gone/log.txt").midi(5, 1, NoteOn));
    std::error_code ignored; // a system that keeps the folder while the log is open may refuse
    std::filesystem::remove_all(scratch.path / "gone", ignored);
    for (int block = 1; block < 100; ++block)
        logger.process(256, EventList().midi(7, 1, sysex(1000)));
    logger.process(256, EventList().value(0, 0, u"after.txt").midi(3, 1, NoteOn));
    logger.destroy();
    EXPECT_EQ(readFile(scratch.path / "after.txt"), logHeader() + logRecord(100 * 256 + 3, NoteOn));
}

// The reader sees the file end where it was cut: whole records up to the cut line, then the cut
// line's fields read as the last line of a file without a line end, and nothing after.
TEST_F(Fault, PlaybackOfALogTruncatedAheadInTheMiddleOfALineEndsWithTheCutLinesFields) {
    const BigLog log(4600);
    writeFile(scratch.path / "log.txt", log.text);
    Plugin playback(module.factory(), PlaybackId, host);
    playback.process(0, EventList().value(0, 0, u"log.txt"));
    playback.process(1000); // records 0 to 99
    ASSERT_EQ(host.services.sent.size(), 100u);
    constexpr int Cut = 2300; // two megabytes ahead of what has been read
    std::filesystem::resize_file(scratch.path / "log.txt", log.afterField(Cut, 5));
    playback.processBlocks({1 << 20, 1 << 20});
    ASSERT_EQ(host.services.sent.size(), static_cast<std::size_t>(Cut) + 1);
    EXPECT_EQ(wholeRecordsSent(host, log), static_cast<std::size_t>(Cut));
    const std::vector<uint8_t> cutFields(log.records[Cut].begin(), log.records[Cut].begin() + 5);
    EXPECT_EQ(host.services.sent.back().bytes, cutFields);
}

// Cut behind the read position, the file ends before the reader's next read: what the reader
// holds is whole lines of the log, and the line its buffer ends in must not go out in part.
TEST_F(Fault, PlaybackOfALogTruncatedBehindItsReadPositionSendsOnlyWholeRecords) {
    const BigLog log(4600);
    writeFile(scratch.path / "log.txt", log.text);
    Plugin playback(module.factory(), PlaybackId, host);
    playback.process(0, EventList().value(0, 0, u"log.txt"));
    playback.process(1000);
    ASSERT_EQ(host.services.sent.size(), 100u);
    std::filesystem::resize_file(scratch.path / "log.txt", log.afterField(50, 100));
    playback.processBlocks({1 << 20, 1 << 20});
    const std::size_t whole = wholeRecordsSent(host, log);
    EXPECT_EQ(whole, host.services.sent.size())
        << "message " << whole << " carries "
        << (whole < host.services.sent.size() ? host.services.sent[whole].bytes.size() : 0) << " bytes of the "
        << BigLog::BodyBytes << " of record " << whole;
}

TEST_F(Fault, PlaybackOfALogRenamedOverWhilePlayingPlaysTheFileItOpenedToItsEnd) {
    const BigLog log(4600);
    writeFile(scratch.path / "log.txt", log.text);
    Plugin playback(module.factory(), PlaybackId, host);
    playback.process(0, EventList().value(0, 0, u"log.txt"));
    playback.process(1000);
    ASSERT_EQ(host.services.sent.size(), 100u);
    writeFile(scratch.path / "new.txt", logHeader() + logRecord(5, NoteOn) + logRecord(20000, NoteOn));
    std::error_code renamed;
    std::filesystem::rename(scratch.path / "new.txt", scratch.path / "log.txt", renamed);
    if (renamed) GTEST_SKIP() << "this system does not replace a file open for reading: " << renamed.message();
    playback.processBlocks({1 << 20, 1 << 20});
    EXPECT_EQ(host.services.sent.size(), log.records.size());
    EXPECT_EQ(wholeRecordsSent(host, log), log.records.size());
}

// 100 MB after the header without a line end, made sparse so it costs no time to write.
TEST_F(Fault, PlaybackOfAHundredMegabyteLineSendsNothingAndHoldsNoMoreThanAFewMegabytes) {
    constexpr std::uintmax_t FileBytes = 100u * 1024 * 1024;
    writeFile(scratch.path / "log.txt", logHeader() + "      10, 90 3c 64 ");
    std::filesystem::resize_file(scratch.path / "log.txt", FileBytes);
#ifndef _WIN32
    {
        std::ofstream resetPeak("/proc/self/clear_refs");
        resetPeak << "5"; // the peak resident size starts again from the present one
    }
    const long before = statusKilobytes("VmRSS");
#endif
    Plugin playback(module.factory(), PlaybackId, host);
    playback.process(0, EventList().value(0, 0, u"log.txt"));
    playback.processBlocks({256, 256});
    EXPECT_TRUE(host.services.sent.empty());
#ifndef _WIN32
    const long peak = statusKilobytes("VmHWM");
    ASSERT_GT(before, 0);
    EXPECT_LT(peak - before, 16 * 1024) << "peak resident size grew by " << (peak - before) << " kB";
#endif
}

class RefusingHost : public Fault, public testing::WithParamInterface<const char16_t*> {};

TEST_P(RefusingHost, PluginDrivenAnywayNeverCallsItAndGivesNothingBack) {
    host.suppliesServices = false;
    writeFile(scratch.path / "log.txt", logHeader() + logRecord(0, NoteOn));
    Plugin plugin(module.factory(), GetParam(), host);
    ASSERT_EQ(plugin.result, ResultOk);
    void* view = nullptr;
    ASSERT_EQ(plugin.plugin->queryInterface(IID_PLUGIN2, &view), ResultOk);
    auto* plugin2 = static_cast<ovm::IMpPlugin2*>(view);
    EXPECT_EQ(plugin2->attachHost(&host), ResultUnsupported);
    EXPECT_EQ(plugin2->open(), ResultOk);
    testing::internal::CaptureStderr();
    plugin.process(256, EventList()
                            .add(0, EventType::ProcessingStart, 0)
                            .value(0, 0, (scratch.path / "log.txt").u16string())
                            .add(5, EventType::StreamingStart, 1)
                            .midi(10, 1, NoteOn)
                            .midi(20, 1, sysex(100)));
    plugin2->processBlock(256, nullptr);
    plugin.process(256, EventList().add(3, EventType::StreamingStop, 1).value(9, 0, u"log.txt"));
    plugin.processBlocks({0, -5, 1 << 30});
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(plugin2->receiveMessage(1, 0, nullptr), ResultOk);
    EXPECT_EQ(plugin2->release(), 1);
    plugin.destroy();
    EXPECT_EQ(host.services.held(), 0);
    EXPECT_TRUE(host.services.resolvedNames.empty());
    EXPECT_TRUE(host.services.sent.empty());
    EXPECT_EQ(host.services.sleepRequests, 0);
}

INSTANTIATE_TEST_SUITE_P(Fault, RefusingHost, testing::Values(LoggerId, PlaybackId),
                         [](const testing::TestParamInfo<const char16_t*>& info) {
                             return info.index == 0 ? "Logger" : "Playback";
                         });
