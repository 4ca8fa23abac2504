// "OV Notewarden Playback" driven as the host drives it: when each logged message goes out, at
// which offset, and when playback ends.

#include "tests/module/ModuleHarness.h"

#include <memory>
#include <string>
#include <vector>

using namespace harness;

namespace {

constexpr const char16_t* PlaybackId = u"OV Notewarden Playback";
// Two blocks of this length add up to 2^31 samples, where a signed 32-bit counter wraps. The wrap
// tests shorten the second by 1024 so that a small block ends exactly there.
constexpr int32_t Gibi = 1 << 30;

const std::vector<uint8_t> NoteOn = {0x90, 0x3c, 0x64};
const std::vector<uint8_t> NoteOff = {0x80, 0x3c, 0x00};

class Playback : public testing::Test {
protected:
    // The host resolves names into the scratch folder, so tests can pass plain names such as
    // log.txt. This is set before any plugin exists.
    Playback() { host.services.directory = scratch.path; }
    void SetUp() override { ASSERT_TRUE(module.loaded()) << loadError(); }

    void writeLog(const char* name, const std::string& records) {
        writeFile(scratch.path / name, logHeader() + records);
    }

    // A playback plugin given `name` in a block of no frames, as the host starts it.
    Plugin& start(const char16_t* name = u"log.txt") {
        // Each plugin has its own allocation, so the reference returned here stays valid when a
        // later start makes the vector grow.
        Plugin& plugin = *plugins.emplace_back(std::make_unique<Plugin>(module.factory(), PlaybackId, host));
        EXPECT_EQ(plugin.result, ResultOk);
        // A block without frames opens the file but leaves the sample counter at 0. It still uses
        // up host block 0, so the first block with frames is block 1 in the expected deliveries.
        plugin.process(0, EventList().value(0, 0, name));
        return plugin;
    }

    LoadedModule module;
    ScratchDirectory scratch;
    RecordingHost host;
    // Declared last and so destroyed first: the plugins are released while the host and the loaded
    // module still exist.
    std::vector<std::unique_ptr<Plugin>> plugins;
};

} // namespace

// Block 1 covers samples 0 to 255, block 2 covers 256 to 511 and block 3 covers 512 to 767. Time
// 300 therefore goes out at 300 - 256 = 44, and 700 at 700 - 512 = 188.
TEST_F(Playback, SendsEachRecordInTheBlockThatReachesItsTimeAtTimeMinusTheBlockStart) {
    writeLog("log.txt",
             logRecord(10, NoteOn) + logRecord(300, {0x91}) + logRecord(300, {0x92}) + logRecord(700, NoteOff));
    Plugin& playback = start(); // block 0
    playback.processBlocks({256, 256, 256, 256});
    EXPECT_EQ(deliveries(host),
              (std::vector<Delivery>{{1, 10, NoteOn}, {2, 44, {0x91}}, {2, 44, {0x92}}, {3, 188, NoteOff}}));
    EXPECT_EQ(host.services.sleepRequests, 0);
}

// Time 6 stands after 7 in the file and is sent after it, at its own offset: records are not
// sorted. Time 99 is the last sample of the first block, and 100 opens the next one at offset 0.
TEST_F(Playback, SendsEveryRecordDueInOneStretchInFileOrder) {
    writeLog("log.txt", logRecord(5, {0x01}) + logRecord(7, {0x02}) + logRecord(6, {0x03}) + logRecord(7, {0x04}) +
                            logRecord(99, {0x05}) + logRecord(100, {0x06}));
    Plugin& playback = start();
    playback.processBlocks({100, 100});
    EXPECT_EQ(deliveries(host),
              (std::vector<Delivery>{
                  {1, 5, {0x01}}, {1, 7, {0x02}}, {1, 6, {0x03}}, {1, 7, {0x04}}, {1, 99, {0x05}}, {2, 0, {0x06}}}));
}

// The rest of the block after the name is a stretch of its own, whose counter starts at the
// name's position; a record one sample behind it goes out at the plugin's block position.
TEST_F(Playback, FileNamedInsideABlockSendsWithOffsetsCountedFromThatPosition) {
    writeLog("log.txt", logRecord(50, {0x01}) + logRecord(98, {0x02}) + logRecord(99, {0x03}) + logRecord(120, {0x04}) +
                            logRecord(255, {0x05}) + logRecord(300, {0x06}));
    // The plugin is made here and not through start, which would name the file at position 0 of an
    // empty block.
    Plugin playback(module.factory(), PlaybackId, host);
    playback.process(256, EventList().value(100, 0, u"log.txt"));
    playback.process(256);
    // The counter is 100 when the file opens, so 50 gives -50, 98 gives -2, 120 gives 20 and 255
    // gives 155. Time 99 is the one behind by a single sample and gets 100. The next block starts
    // at 256, so 300 gives 44.
    EXPECT_EQ(
        deliveries(host),
        (std::vector<Delivery>{
            {0, -50, {0x01}}, {0, -2, {0x02}}, {0, 100, {0x03}}, {0, 20, {0x04}}, {0, 155, {0x05}}, {1, 44, {0x06}}}));
}

// The counter stands at 512 when second.txt is named. Its records give 100 - 512 = -412, 600 - 512
// = 88 and 700 - 512 = 188. The record at 5000 is dropped along with the first file.
TEST_F(Playback, NewFileNameKeepsTheCounterSoItsPastRecordsGoOutAtNegativeOffsets) {
    writeLog("first.txt", logRecord(10, {0x01}) + logRecord(5000, {0x02}));
    writeLog("second.txt", logRecord(100, {0x03}) + logRecord(600, {0x04}) + logRecord(700, {0x05}));
    Plugin& playback = start(u"first.txt");
    playback.processBlocks({256, 256});
    playback.process(256, EventList().value(0, 0, u"second.txt"));
    playback.processBlocks({256, 256});
    EXPECT_EQ(deliveries(host),
              (std::vector<Delivery>{{1, 10, {0x01}}, {3, -412, {0x03}}, {3, 88, {0x04}}, {3, 188, {0x05}}}));
}

// These cases vary the header too, so they hold the complete file and are written with writeFile,
// since writeLog would put a header in front.
struct EndOfPlayback {
    const char* what;
    std::string text; // the whole file
};
inline void PrintTo(const EndOfPlayback& log, std::ostream* out) { *out << log.what; }

// The fixture already derives from testing::Test. WithParamInterface adds only the parameter,
// where TestWithParam would bring in a second Test base.
class PlaybackOfNothing : public Playback, public testing::WithParamInterface<EndOfPlayback> {};

TEST_P(PlaybackOfNothing, EndsAtOnceAndALaterFileIsNotPlayed) {
    writeFile(scratch.path / "log.txt", GetParam().text);
    writeLog("later.txt", logRecord(0, NoteOn) + logRecord(300, NoteOff));
    Plugin& playback = start();
    playback.processBlocks({256, 256});
    // The counter is at 512 here, past both records of later.txt, so they would go out at once if
    // playback were still on. The name is still resolved by the host, as the last check shows.
    playback.process(256, EventList().value(10, 0, u"later.txt"));
    playback.processBlocks({256, 256, 256});
    EXPECT_TRUE(host.services.sent.empty());
    EXPECT_EQ(host.services.resolvedNames, (std::vector<std::u16string>{u"log.txt", u"later.txt"}));
}

// The damaged lines lack a number or the comma after it. In the last case the two lines are shaped
// like records but stand where the header belongs, so they are not sent. The descriptions double
// as test names and must stay alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Playback, PlaybackOfNothing,
    testing::Values(EndOfPlayback{"Empty", ""}, EndOfPlayback{"OneHeaderLine", "Orvalis MIDI Event log\r\n"},
                    EndOfPlayback{"HeaderOnly", logHeader()},
                    EndOfPlayback{"HeaderOnlyWithLf",
                                  "Orvalis MIDI Event log\nSamplerate:48000.000000\nBlock Size:256\n"},
                    EndOfPlayback{"HeaderAndBlankLines", logHeader() + "\r\n   \r\n\t\n"},
                    EndOfPlayback{"HeaderAndDamagedLinesOnly", logHeader() + "abc\r\n12 90\r\n"},
                    EndOfPlayback{"TwoLinesThatLookLikeRecords", "10, 90 3c 64\r\n20, 80 3c 00\r\n"}),
    [](const testing::TestParamInfo<EndOfPlayback>& info) { return info.param.what; });

TEST_F(Playback, UnopenableFileShowsOneMessageAndEndsPlaybackForGood) {
    writeLog("first.txt", logRecord(10, {0x01}) + logRecord(1000, {0x02}));
    writeLog("later.txt", logRecord(0, {0x03}) + logRecord(2000, {0x04}));
    Plugin& playback = start(u"first.txt");
    playback.process(256);
    // The capture starts after first.txt has opened and ends before later.txt is named, so it
    // covers the failed open and the four blocks after it. A message repeated in each block would
    // show up here.
    testing::internal::CaptureStderr();
    playback.process(256, EventList().value(0, 0, u"missing/log.txt"));
    // With the failing block these cover samples 256 to 1535. The record at 1000 in first.txt
    // would have gone out among them had the old file stayed in use.
    playback.processBlocks({256, 256, 256, 256});
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(messages, FailedOpenLine);
    playback.process(256, EventList().value(0, 0, u"later.txt"));
    // Together with the block that names later.txt this makes 2560 samples, enough to reach its
    // record at 2000 even if the counter had started again from zero.
    playback.processBlocks({256, 256, 256, 256, 256, 256, 256, 256, 256});
    EXPECT_EQ(deliveries(host), (std::vector<Delivery>{{1, 10, {0x01}}}));
}

TEST_F(Playback, UnopenableFirstFileShowsOneMessageAndSendsNothing) {
    // The capture has to begin before start, which already tries to open the file.
    testing::internal::CaptureStderr();
    Plugin& playback = start(u"missing.txt");
    playback.processBlocks({256, 256});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), FailedOpenLine);
    EXPECT_TRUE(host.services.sent.empty());
}

TEST_F(Playback, UnattachedPluginOpensNothingAndShowsTheMessage) {
    writeLog("log.txt", logRecord(0, NoteOn));
    Plugin playback(module.factory(), PlaybackId);
    ASSERT_EQ(playback.result, ResultOk);
    testing::internal::CaptureStderr();
    // The full path names a file that exists, so the failure comes from the absent host and not
    // from a name that cannot be found.
    playback.process(0, EventList().value(0, 0, (scratch.path / "log.txt").u16string()));
    playback.process(256);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), FailedOpenLine);
}

// The largest time is a time like any other: the record there goes out in the stretch that
// reaches it, the first of the file too, and those after it follow.
TEST_F(Playback, RecordsAtTheLargestTimeAreSentLikeAnyOther) {
    writeLog("log.txt", logRecord(2147483000, {0x01}) + logRecord(2147483647, {0x02}) + logRecord(2147483647, {0x03}) +
                            logRecord(-2147483648, {0x04}) + logRecord(-2147483000, {0x05}));
    writeLog("first.txt", logRecord(2147483647, {0x06}) + logRecord(-2147483000, {0x07}));
    Plugin& playback = start();
    Plugin& fromFirst = start(u"first.txt");
    // Both plugins report to one host, whose block index runs on. The two starts use blocks 0 and
    // 1, the first plugin then gets 2 to 5 and the second 6 to 9. Each third block starts at 2^31
    // - 1024 = 2147482624, so 2147483000 goes out at 376 and 2147483647 at 1023.
    for (Plugin* plugin : {&playback, &fromFirst})
        plugin->processBlocks({Gibi, Gibi - 1024, 1024, 1024}); // the third block wraps the counter
    EXPECT_EQ(deliveries(host), (std::vector<Delivery>{{4, 376, {0x01}},
                                                       {4, 1023, {0x02}},
                                                       {4, 1023, {0x03}},
                                                       {5, 0, {0x04}},
                                                       {5, 648, {0x05}},
                                                       {8, 1023, {0x06}},
                                                       {9, 648, {0x07}}}));
}

// The counter is 0, so a negative time lies behind it and is due in the first block with frames.
// -5 and -1000000 keep their distance as the offset, while -1, just one sample behind, goes out at
// position 0.
TEST_F(Playback, NegativeTimesGoOutAtOnceAndMinusOneAtTheBlockPosition) {
    writeLog("log.txt",
             logRecord(-5, {0x01}) + logRecord(-1000000, {0x02}) + logRecord(-1, {0x03}) + logRecord(3, {0x04}));
    Plugin& playback = start();
    playback.process(64);
    EXPECT_EQ(deliveries(host),
              (std::vector<Delivery>{{1, -5, {0x01}}, {1, -1000000, {0x02}}, {1, 0, {0x03}}, {1, 3, {0x04}}}));
}

// The log's times wrap after 2^31 samples and so does the counter: times compare on the 32-bit
// circle, so a record just before the wrap goes out in the stretch that reaches it, and the
// wrapped times after it follow at their places.
TEST_F(Playback, RecordsAcrossTheWrapOfTheCounterGoOutAtTheirPlaces) {
    writeLog("log.txt",
             logRecord(2147483000, {0x01}) + logRecord(-2147483000, {0x02}) + logRecord(-2147482000, {0x03}));
    Plugin& playback = start();
    playback.processBlocks({Gibi, Gibi - 1024, 1024, 1024, 1024}); // the third block wraps the counter
    // Block 4 starts at -2147483648, which puts -2147483000 at offset 648. Block 5 starts 1024
    // later, at -2147482624, which puts -2147482000 at 624.
    EXPECT_EQ(deliveries(host), (std::vector<Delivery>{{3, 376, {0x01}}, {4, 648, {0x02}}, {5, 624, {0x03}}}));
}

struct SentWhole {
    const char* what;
    std::vector<uint8_t> bytes;
};
inline void PrintTo(const SentWhole& record, std::ostream* out) { *out << record.what; }

class PlaybackRecordSize : public Playback, public testing::WithParamInterface<SentWhole> {};

TEST_P(PlaybackRecordSize, IsSentWholeAsOneMessage) {
    const std::vector<uint8_t>& bytes = GetParam().bytes;
    // The short records on either side show that the long one neither swallows its neighbour nor
    // shifts it.
    writeLog("log.txt", logRecord(10, {0x01}) + logRecord(20, bytes) + logRecord(30, {0x02}));
    Plugin& playback = start();
    playback.process(64);
    EXPECT_EQ(deliveries(host), (std::vector<Delivery>{{1, 10, {0x01}}, {1, 20, bytes}, {1, 30, {0x02}}}));
}

// The sizes run from a record with no bytes, still sent as an empty message, to one whose line
// holds 300000 characters of hex text, three for each byte.
INSTANTIATE_TEST_SUITE_P(Playback, PlaybackRecordSize,
                         testing::Values(SentWhole{"NoBytes", {}}, SentWhole{"ThreeBytes", NoteOn},
                                         SentWhole{"ThirtyTwoBytes", sysex(32)},
                                         SentWhole{"ThirtyThreeBytes", sysex(33)}, SentWhole{"FortyBytes", sysex(40)},
                                         SentWhole{"HundredThousandBytes", sysex(100000)}),
                         [](const testing::TestParamInfo<SentWhole>& info) { return info.param.what; });

// The sleep count must stay 0 before a file is named, after an open that failed and in blocks
// without frames.
TEST_F(Playback, NeverAsksForSleepWithOrWithoutAFile) {
    Plugin playback(module.factory(), PlaybackId, host);
    playback.processBlocks({256, 0, 256});
    testing::internal::CaptureStderr();
    playback.process(256, EventList().value(0, 0, u"missing.txt").midi(10, 1, NoteOn));
    playback.processBlocks({256, 0});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), FailedOpenLine);
    EXPECT_EQ(host.services.sleepRequests, 0);
}
