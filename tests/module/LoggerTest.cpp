// "OV Notewarden" driven as the host drives it, with the log file checked byte for byte.

#include "tests/module/ModuleHarness.h"

#include <filesystem>
#include <string>
#include <vector>

using namespace harness;

namespace {

// Sends file names and MIDI messages to the logger in event lists, block by block, and compares
// the files it leaves with text built by logHeader() and logRecord(). A record's time is the
// number of samples counted since counting began, so the expected times are sums of earlier block
// sizes and the event's offset. Records stay buffered while a log is open, so a test destroys the
// plugin or names another file before it reads a finished log. The recording host supplies the
// header values and the folder, and counts the logger's requests for sleep.
constexpr const char16_t* LoggerId = u"OV Notewarden";
// 2^30 frames, the largest power of two that fits a block's 32-bit count; two such blocks bring
// the sample count to 2^31.
constexpr int32_t Gibi = 1 << 30;

// Each test makes its own plugin as a local, which is released before these members are destroyed.
// The module comes first among them so that it is unloaded last.
class Logger : public testing::Test {
protected:
    Logger() { host.services.directory = scratch.path; }
    void SetUp() override { ASSERT_TRUE(module.loaded()) << loadError(); }

    // A file that does not exist reads as an empty string, so a test that must tell absent from
    // empty has to ask the file system.
    std::string log(const char* name = "log.txt") const { return readFile(scratch.path / name); }

    LoadedModule module;
    ScratchDirectory scratch;
    RecordingHost host;
};

} // namespace

struct HeaderCase {
    float sampleRate;
    int32_t blockSize;
    std::string lines; // lines 2 and 3
};
inline void PrintTo(const HeaderCase& header, std::ostream* out) {
    *out << header.sampleRate << " and " << header.blockSize;
}

class LoggerHeader : public Logger, public testing::WithParamInterface<HeaderCase> {};

TEST_P(LoggerHeader, CarriesTheHostsSampleRateInSixDecimalsAndItsBlockSize) {
    // The values have to be in place before the file name arrives, because the header is made from
    // what the host answers at that opening.
    host.services.sampleRate = GetParam().sampleRate;
    host.services.blockSize = GetParam().blockSize;
    {
        // The inner scope releases the plugin, which closes the log, before the file is read
        // below.
        Plugin logger(module.factory(), LoggerId, host);
        logger.process(0, EventList().value(0, 0, u"log.txt"));
    }
    // The lines are compared with literal text rather than with logHeader(), so the number format
    // is checked independently of the helper the other tests rely on.
    EXPECT_EQ(log(), "Orvalis MIDI Event log\r\n" + GetParam().lines);
}

// 0.1f becomes 0.10000000149 as a double and prints as 0.100000. Zero and negative values are
// written as the host gives them.
INSTANTIATE_TEST_SUITE_P(
    Logger, LoggerHeader,
    testing::Values(HeaderCase{44100.0f, 256, "Samplerate:44100.000000\r\nBlock Size:256\r\n"},
                    HeaderCase{96000.5f, 64, "Samplerate:96000.500000\r\nBlock Size:64\r\n"},
                    HeaderCase{48000.0f, 1, "Samplerate:48000.000000\r\nBlock Size:1\r\n"},
                    HeaderCase{0.1f, 4096, "Samplerate:0.100000\r\nBlock Size:4096\r\n"}, // widened, then rounded
                    HeaderCase{1e10f, 2147483647, "Samplerate:10000000000.000000\r\nBlock Size:2147483647\r\n"},
                    HeaderCase{0.0f, 0, "Samplerate:0.000000\r\nBlock Size:0\r\n"},
                    HeaderCase{8000.0f, -1, "Samplerate:8000.000000\r\nBlock Size:-1\r\n"}));

// Both values change between the two names, so a header made from values remembered at creation or
// at the first opening would show up in second.txt.
TEST_F(Logger, AsksTheHostForHeaderValuesAfreshAtEveryOpening) {
    Plugin logger(module.factory(), LoggerId, host);
    host.services.sampleRate = 44100.0f;
    host.services.blockSize = 128;
    logger.process(0, EventList().value(0, 0, u"first.txt"));
    host.services.sampleRate = 96000.0f;
    host.services.blockSize = 512;
    logger.process(0, EventList().value(0, 0, u"second.txt"));
    logger.destroy();
    EXPECT_EQ(log("first.txt"), logHeader(44100.0f, 128));
    EXPECT_EQ(log("second.txt"), logHeader(96000.0f, 512));
}

struct RecordCase {
    int32_t position; // samples counted when the message arrives
    std::vector<uint8_t> bytes;
    std::string line;
};
inline void PrintTo(const RecordCase& record, std::ostream* out) {
    *out << record.bytes.size() << " bytes at " << record.position;
}

class LoggerRecord : public Logger, public testing::WithParamInterface<RecordCase> {};

TEST_P(LoggerRecord, IsOneLineOfTheTimeAndEveryByteWrittenWhole) {
    const RecordCase& record = GetParam();
    {
        Plugin logger(module.factory(), LoggerId, host);
        logger.process(0, EventList().value(0, 0, u"log.txt"));
        // An empty block of `position` frames moves the count there, so the message at offset 0 of
        // the next block is due at exactly that time. At position 0 no such block is needed.
        if (record.position > 0) logger.process(record.position);
        logger.process(1, EventList().midi(0, 1, record.bytes));
    }
    EXPECT_EQ(log(), logHeader() + record.line);
}

// Times are padded to eight characters: 12345678 just fills the field and 123456789 widens it
// instead of being cut. Eight bytes travel inside the event and nine outside it, so both ways of
// passing data are covered. At three characters a byte, 341 and 342 bytes make 1023 and 1026
// characters of hex text.
INSTANTIATE_TEST_SUITE_P(
    Logger, LoggerRecord,
    testing::Values(RecordCase{10, {}, "      10, \r\n"}, RecordCase{0, {0xff}, "       0, ff \r\n"},
                    RecordCase{10, {0x90, 0x3c, 0x64}, "      10, 90 3c 64 \r\n"},
                    RecordCase{12345678, {0x80, 0x00, 0x0a}, "12345678, 80 00 0a \r\n"},
                    RecordCase{123456789, {0xf0, 0x7e, 0x7f, 0x09, 0x01, 0xf7}, "123456789, f0 7e 7f 09 01 f7 \r\n"},
                    RecordCase{7, {1, 2, 3, 4, 5, 6, 7, 8}, "       7, 01 02 03 04 05 06 07 08 \r\n"}, // inline
                    RecordCase{7, {1, 2, 3, 4, 5, 6, 7, 8, 0xAB}, "       7, 01 02 03 04 05 06 07 08 ab \r\n"},
                    RecordCase{20, sysex(40), logRecord(20, sysex(40))},
                    RecordCase{20, sysex(341), logRecord(20, sysex(341))},
                    RecordCase{20, sysex(342), logRecord(20, sysex(342))},
                    RecordCase{20, sysex(1000), logRecord(20, sysex(1000))},
                    RecordCase{20, sysex(5000), logRecord(20, sysex(5000))}));

TEST_F(Logger, SameFileNameAgainEmptiesTheFileAndTheCountRunsOn) {
    Plugin logger(module.factory(), LoggerId, host);
    logger.process(0, EventList().value(0, 0, u"log.txt"));
    logger.process(100, EventList().midi(5, 1, {0x90, 0x3c, 0x64}));
    // This block starts at sample 100, so the message at offset 30 is written as 130. Had the
    // count restarted with the new name at offset 20, it would be 10.
    logger.process(50, EventList().value(20, 0, u"log.txt").midi(30, 1, {0x80, 0x3c, 0x00}));
    // The header itself may still be buffered, so the file may be shorter than the header but not
    // longer.
    EXPECT_LE(log().size(), logHeader().size()) << "the reopened file holds no record of the first opening";
    logger.destroy();
    EXPECT_EQ(log(), logHeader() + logRecord(130, {0x80, 0x3c, 0x00}));
}

TEST_F(Logger, ALogReplacesWhateverItsFileHeldBefore) {
    const struct {
        const char* name;
        std::string before; // the file's content when the name arrives, if it exists
        bool exists;
    } cases[] = {
        {"no file", "", false},
        {"an empty file", "", true},
        {"a shorter text", "old\r\n", true},
        {"a longer text", std::string(20000, 'x'), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous round left its log here, which would turn "no file" into a case with a
        // file.
        std::filesystem::remove(scratch.path / "log.txt");
        if (c.exists) writeFile(scratch.path / "log.txt", c.before);
        Plugin logger(module.factory(), LoggerId, host);
        logger.process(0, EventList().value(0, 0, u"log.txt"));
        logger.process(64, EventList().midi(7, 1, {0x90, 0x3c, 0x64}));
        logger.destroy();
        EXPECT_EQ(log(), logHeader() + logRecord(7, {0x90, 0x3c, 0x64}));
    }
}

TEST_F(Logger, ClosingALogForANewFileNameWritesItOutWhole) {
    Plugin logger(module.factory(), LoggerId, host);
    logger.process(0, EventList().value(0, 0, u"first.txt"));
    logger.process(64, EventList().midi(3, 1, {0x90, 0x3c, 0x64}).midi(3, 1, {0x91}).midi(60, 1, {0x92}));
    logger.process(64, EventList().value(10, 0, u"second.txt").midi(11, 1, {0x80, 0x3c, 0x00}));
    // Read while the logger is still alive: naming second.txt must have closed first.txt and
    // written out its buffered records. The two messages at offset 3 keep the order of the event
    // list.
    EXPECT_EQ(log("first.txt"),
              logHeader() + logRecord(3, {0x90, 0x3c, 0x64}) + logRecord(3, {0x91}) + logRecord(60, {0x92}));
    logger.destroy();
    // 64 samples of the block before plus offset 11 give 75.
    EXPECT_EQ(log("second.txt"), logHeader() + logRecord(75, {0x80, 0x3c, 0x00}));
}

// The parameter says whether the message stands before the file name in the event list; the
// expected files do not depend on it.
class MessageWithFileName : public Logger, public testing::WithParamInterface<bool> {};

// At one position, messages are handled before the plugin sees the new name, whichever comes
// first in the host's list.
TEST_P(MessageWithFileName, AtTheSamePositionGoesToThePreviousLog) {
    const bool messageFirst = GetParam();
    Plugin logger(module.factory(), LoggerId, host);
    logger.process(0, EventList().value(0, 0, u"first.txt"));
    EventList events;
    if (messageFirst) events.midi(10, 1, {0x90, 0x3c, 0x64});
    events.value(10, 0, u"second.txt");
    if (!messageFirst) events.midi(10, 1, {0x90, 0x3c, 0x64});
    events.midi(20, 1, {0x80, 0x3c, 0x00});
    logger.process(64, events);
    logger.destroy();
    EXPECT_EQ(log("first.txt"), logHeader() + logRecord(10, {0x90, 0x3c, 0x64}));
    EXPECT_EQ(log("second.txt"), logHeader() + logRecord(20, {0x80, 0x3c, 0x00}));
}

// No log is open when the message at 10 is handled, so it is lost. Counting starts at the name's
// position, which puts the message at 11 at time 1.
TEST_P(MessageWithFileName, AtTheSamePositionAsTheFirstNameIsDropped) {
    const bool messageFirst = GetParam();
    Plugin logger(module.factory(), LoggerId, host);
    EventList events;
    if (messageFirst) events.midi(10, 1, {0x90, 0x3c, 0x64});
    events.value(10, 0, u"log.txt");
    if (!messageFirst) events.midi(10, 1, {0x90, 0x3c, 0x64});
    events.midi(11, 1, {0x80, 0x3c, 0x00});
    logger.process(64, events);
    logger.destroy();
    EXPECT_EQ(log(), logHeader() + logRecord(1, {0x80, 0x3c, 0x00}));
}

INSTANTIATE_TEST_SUITE_P(Logger, MessageWithFileName, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
    return info.param ? "MessageListedFirst" : "NameListedFirst";
});

// The 1500 samples before the name leave no trace in the times. Counting starts at offset 32, so
// the message at 40 is at 8, and the 32 samples left in that block put the start of the next one
// at 32.
TEST_F(Logger, DropsMessagesAndCountsNoSamplesUntilALogOpens) {
    Plugin logger(module.factory(), LoggerId, host);
    logger.process(1000, EventList().midi(10, 1, {0x90, 0x3c, 0x64}));
    logger.process(500);
    logger.process(64, EventList().midi(5, 1, {0x91}).value(32, 0, u"log.txt").midi(40, 1, {0x92}));
    logger.process(64, EventList().midi(0, 1, {0x93}));
    logger.destroy();
    EXPECT_EQ(log(), logHeader() + logRecord(8, {0x92}) + logRecord(32, {0x93}));
}

// The total is compared after each phase: three waiting blocks, one of them without frames, give
// three requests, and the block with a message a fourth. From the block that opens the log on, the
// total must stay at four, through an empty block and a change of file as well.
TEST_F(Logger, AsksForSleepOncePerBlockWhileWaitingAndNeverOnceCounting) {
    Plugin logger(module.factory(), LoggerId, host);
    logger.processBlocks({256, 256, 0});
    EXPECT_EQ(host.services.sleepRequests, 3);
    logger.process(256, EventList().midi(10, 1, {0x90}));
    EXPECT_EQ(host.services.sleepRequests, 4) << "a block with an event still ends in one request";
    logger.process(256, EventList().value(100, 0, u"log.txt"));
    logger.processBlocks({256, 0, 17});
    logger.process(256, EventList().midi(10, 1, {0x90}).value(20, 0, u"other.txt"));
    EXPECT_EQ(host.services.sleepRequests, 4);
}

TEST_F(Logger, UnopenableFileKeepsItWaitingUntilAGoodNameStartsTheCountAtItsPosition) {
    Plugin logger(module.factory(), LoggerId, host);
    // The folder does not exist, so opening the file fails.
    logger.process(0, EventList().value(0, 0, u"missing/log.txt"));
    logger.process(100, EventList().midi(10, 1, {0x90}));
    logger.process(100);
    // The failed name does not count as a start: the block that carried it and the two after it
    // each ask for sleep.
    EXPECT_EQ(host.services.sleepRequests, 3);
    // The good name at offset 50 is sample 0, so the message at 70 is at 20 and the next block
    // starts at 50.
    logger.process(100, EventList().value(50, 0, u"log.txt").midi(70, 1, {0x91}));
    logger.process(100, EventList().midi(0, 1, {0x92}));
    EXPECT_EQ(host.services.sleepRequests, 3);
    logger.destroy();
    EXPECT_FALSE(std::filesystem::exists(scratch.path / "missing"));
    EXPECT_EQ(log(), logHeader() + logRecord(20, {0x91}) + logRecord(50, {0x92}));
}

// The failed name at 50 still closes first.txt, so the messages at 60 and at the start of the next
// block have no log to go to. The count passes over the gap: 100 samples of the first block plus
// offset 40 give 140 in second.txt.
TEST_F(Logger, FailedReopeningWhileCountingDropsMessagesButKeepsCounting) {
    Plugin logger(module.factory(), LoggerId, host);
    logger.process(0, EventList().value(0, 0, u"first.txt"));
    logger.process(100, EventList().midi(10, 1, {0x90}).value(50, 0, u"missing/log.txt").midi(60, 1, {0x91}));
    logger.process(100, EventList().midi(0, 1, {0x92}).value(30, 0, u"second.txt").midi(40, 1, {0x93}));
    logger.destroy();
    EXPECT_EQ(host.services.sleepRequests, 0);
    EXPECT_EQ(log("first.txt"), logHeader() + logRecord(10, {0x90}));
    EXPECT_EQ(log("second.txt"), logHeader() + logRecord(140, {0x93}));
}

// A streaming change is a pin update without a new name: it starts the count with no log open.
TEST_F(Logger, StreamingChangeStartsTheCountBeforeAnyLogIsNamed) {
    Plugin logger(module.factory(), LoggerId, host);
    logger.process(100, EventList().add(40, EventType::StreamingStart, 1));
    logger.process(100, EventList().midi(10, 1, {0x90}).value(20, 0, u"log.txt").midi(30, 1, {0x91}));
    logger.destroy();
    EXPECT_EQ(host.services.sleepRequests, 0);
    EXPECT_EQ(log(), logHeader() + logRecord(90, {0x91}));
}

TEST_F(Logger, WrittenTimesWrapAt32BitsWhileTheCounterRunsOn) {
    Plugin logger(module.factory(), LoggerId, host);
    logger.process(0, EventList().value(0, 0, u"log.txt"));
    logger.process(Gibi);
    // Offset 2^30 - 1 on top of 2^30 counted samples gives 2147483647, the last time that fits a
    // signed 32-bit number.
    logger.process(Gibi, EventList().midi(Gibi - 1, 1, {0x90}));
    // The count is now 2^31, which is written as -2147483648, and one sample later as -2147483647.
    logger.process(2, EventList().midi(0, 1, {0x91}).midi(1, 1, {0x92}));
    // From 2^31 + 2, these two blocks add 2^31 - 2. The low 32 bits are zero again, so offset 5 in
    // the next block is written as 5.
    logger.processBlocks({Gibi - 2, Gibi}); // 2^32 counted
    logger.process(8, EventList().midi(5, 1, {0x93}));
    logger.destroy();
    EXPECT_EQ(log(),
              logHeader() + "2147483647, 90 \r\n-2147483648, 91 \r\n-2147483647, 92 \r\n" + logRecord(5, {0x93}));
}

TEST_F(Logger, BuffersRecordsAndLeavesEveryOneInTheFileAtDestruction) {
    Plugin logger(module.factory(), LoggerId, host);
    logger.process(0, EventList().value(0, 0, u"log.txt"));
    std::string expected = logHeader();
    for (int32_t block = 0; block < 8; ++block) {
        // Eight blocks with two records of 21 characters each make 336 bytes.
        logger.process(64, EventList().midi(3, 1, {0x90, 0x3c, 0x64}).midi(40, 1, {0x80, 0x3c, 0x00}));
        expected += logRecord(block * 64 + 3, {0x90, 0x3c, 0x64}) + logRecord(block * 64 + 40, {0x80, 0x3c, 0x00});
    }
    const std::string onDisk = log();
    // What is on disk has to be a beginning of the header, from nothing up to all of it, since how
    // much of the header has been flushed is left open.
    EXPECT_EQ(logHeader().compare(0, onDisk.size(), onDisk), 0) << "no record reaches the disk before the log closes";
    EXPECT_LE(onDisk.size(), logHeader().size());
    logger.destroy();
    EXPECT_EQ(log(), expected);
}

// A plugin created without a host has no one to ask for a folder, so the name is given as an
// absolute path; a file opened in spite of that would appear in the scratch folder. The plugin is
// destroyed before the check so that closing it has had its chance to write.
TEST_F(Logger, UnattachedLoggerOpensNothing) {
    Plugin logger(module.factory(), LoggerId);
    ASSERT_EQ(logger.result, ResultOk);
    const std::u16string absolute = (scratch.path / "log.txt").u16string();
    logger.process(0, EventList().value(0, 0, absolute));
    logger.process(64, EventList().midi(5, 1, {0x90}));
    logger.destroy();
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path));
}
