// `ovhost play`: the MIDI file it writes places every message exactly on the sample at which the
// playback plugin sent it, read back with the file's own division and tempo; and logging that file
// gives back the log it was played from, byte for byte. Playback goes on until the plugin has sent
// the log's last record however the log ends, and a file that cannot be written is an error.

#include "host/midi/SmfReader.h"
#include "tests/tool/ToolSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

using namespace tooltest;

namespace {

// A message read back from a written file, with its sample at the file's own timing.
struct Placed {
    std::uint64_t sample;
    Bytes bytes;
    friend bool operator==(const Placed&, const Placed&) = default;
    friend void PrintTo(const Placed& placed, std::ostream* out) {
        *out << "{sample " << placed.sample << ",";
        for (std::uint8_t byte : placed.bytes)
            *out << ' ' << std::hex << int{byte} << std::dec;
        *out << '}';
    }
};

std::vector<Placed> readBack(const std::filesystem::path& file, std::uint32_t sampleRate) {
    midi::SmfReader reader(file, sampleRate);
    EXPECT_EQ(reader.format(), 0);
    EXPECT_EQ(reader.trackCount(), 1u);
    std::vector<Placed> all;
    TimedMessage message;
    while (reader.next(message))
        all.push_back({static_cast<std::uint64_t>(message.sample), Bytes(message.bytes.begin(), message.bytes.end())});
    return all;
}

std::vector<Placed> placed(const std::vector<Record>& records) {
    std::vector<Placed> all;
    for (const Record& record : records)
        all.push_back({static_cast<std::uint64_t>(record.sample), record.bytes});
    return all;
}

// Samples around block edges and whole seconds at `rate`, and every form of message a file can
// carry: channel messages, a short and a long sysex, real-time and system common bytes, a lone
// status, data bytes without a status and an unterminated sysex.
std::vector<Record> recordsAt(std::int64_t rate) {
    return {
        {0, {0x90, 0x3C, 0x64}},
        {0, {0xB0, 0x07, 0x64}},
        {1, {0x80, 0x3C, 0x00}},
        {2, {0xF8}},
        {255, {0xC0, 0x05}},
        {256, {0x90, 0x3E, 0x64}},
        {257, {0xE0, 0x00, 0x40}},
        {rate - 1, {0x90, 0x40, 0x64}},
        {rate, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}},
        {rate + 1, {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xF7}},
        {rate + 1, {0x90}},
        {2 * rate + 7, {0x3C, 0x40}},
        {2 * rate + 7, {0xF0, 0x01, 0x02}},
        {2 * rate + 8, {0xF2, 0x52, 0x09}},
        {10 * rate + 12345, {0x80, 0x40, 0x00}},
    };
}

class PlayCommand : public ::testing::TestWithParam<int> {};

TEST_P(PlayCommand, WritesEveryMessageOnTheSampleItWasSentAt) {
    const int rate = GetParam();
    const std::vector<Record> records = recordsAt(rate);
    Scratch scratch;
    const auto log = scratch.write("in.txt", logText(rate, 256, records));
    const Result run = ovhost(scratch, {"play", "--sample-rate", std::to_string(rate), log, scratch.path("out.mid")});
    ASSERT_EQ(run.status, 0) << run.err;
    // The rate given is the header's, so nothing is said of it: only the summary.
    EXPECT_THAT(run.err, ::testing::StartsWith("ovhost play: " + std::to_string(records.size()) + " messages, "));
    EXPECT_THAT(run.err, ::testing::EndsWith(" s, written to " + scratch.path("out.mid").string() + "\n"));
    EXPECT_EQ(readBack(scratch.path("out.mid"), static_cast<std::uint32_t>(rate)), placed(records));
    // Playback stops at the end of the log: the track ends on its last message.
    const std::string file = readFile(scratch.path("out.mid"));
    EXPECT_EQ(file.substr(file.size() - 4), std::string("\x00\xFF\x2F\x00", 4));
    EXPECT_EQ(scratch.names(), (std::vector<std::string>{"in.txt", "out.mid"}));
}

TEST_P(PlayCommand, LoggingWhatWasPlayedGivesBackTheSameLog) {
    const int rate = GetParam();
    const std::string rateText = std::to_string(rate);
    Scratch scratch;
    struct Blocks {
        int headerSize;
        std::vector<std::string> options;
    };
    for (const Blocks& blocks : {Blocks{256, {}}, Blocks{64, {"--block-sizes", "64,100,256,17"}}}) {
        SCOPED_TRACE("block size " + std::to_string(blocks.headerSize));
        const std::string text = logText(rate, blocks.headerSize, recordsAt(rate));
        const auto log = scratch.write("in.txt", text);
        std::vector<std::string> play{"play", "--sample-rate", rateText};
        play.insert(play.end(), blocks.options.begin(), blocks.options.end());
        play.insert(play.end(), {log, scratch.path("played.mid")});
        const Result played = ovhost(scratch, play);
        ASSERT_EQ(played.status, 0) << played.err;

        std::vector<std::string> relog{"log", "--sample-rate", rateText};
        relog.insert(relog.end(), blocks.options.begin(), blocks.options.end());
        relog.insert(relog.end(), {scratch.path("played.mid"), scratch.path("again.txt")});
        const Result logged = ovhost(scratch, relog);
        ASSERT_EQ(logged.status, 0) << logged.err;
        EXPECT_EQ(readFile(scratch.path("again.txt")), text);
    }
}

TEST_P(PlayCommand, ExampleFileSurvivesLogPlayAndLogAgain) {
    const std::string rate = std::to_string(GetParam());
    Scratch scratch;
    for (const std::vector<std::string>& blocks : {std::vector<std::string>{"--block-size", "256"},
                                                   std::vector<std::string>{"--block-sizes", "64,100,256,17"}}) {
        SCOPED_TRACE(blocks.back());
        const auto step = [&](const char* command, const std::filesystem::path& in, const std::filesystem::path& out) {
            std::vector<std::string> args{command, "--sample-rate", rate};
            args.insert(args.end(), blocks.begin(), blocks.end());
            args.insert(args.end(), {in, out});
            const Result run = ovhost(scratch, args);
            EXPECT_EQ(run.status, 0) << run.err;
        };
        step("log", ExamplesDir / "example.mid", scratch.path("first.txt"));
        step("play", scratch.path("first.txt"), scratch.path("played.mid"));
        step("log", scratch.path("played.mid"), scratch.path("second.txt"));
        const std::string first = readFile(scratch.path("first.txt"));
        EXPECT_EQ(lines(first).size(), 3u + 47u); // the header and all of the example's messages
        EXPECT_EQ(readFile(scratch.path("second.txt")), first);
    }
}

// 44101 and 999983 have no tick of exactly one sample (ticks fall slightly short of samples).
INSTANTIATE_TEST_SUITE_P(SampleRates, PlayCommand, ::testing::Values(44100, 48000, 88200, 96000, 192000, 44101, 999983),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

TEST(PlayCommandLogs, ReadsHandWrittenLogsAndSkipsMalformedLines) {
    Scratch scratch;
    // LF line ends, capitals, 0x prefixes and blanks read like the logger's own lines.
    const auto log = scratch.write("in.txt", std::string("Orvalis MIDI Event log\nSamplerate:48000\nBlock Size:64\n"
                                                         "  10,0x90 3C 64\n"
                                                         "not a record\n"
                                                         "\n"
                                                         "\t20 , 80 3c 00   \n"
                                                         "30, 9g 3c 00\n"
                                                         "40, c0 05"));
    const Result run = ovhost(scratch, {"play", log, scratch.path("out.mid")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readBack(scratch.path("out.mid"), 48000),
              (std::vector<Placed>{{10, {0x90, 0x3C, 0x64}}, {20, {0x80, 0x3C, 0x00}}, {40, {0xC0, 0x05}}}));
}

TEST(PlayCommandLogs, HeaderOnlyLogGivesAFileWithoutMessages) {
    Scratch scratch;
    const auto log = scratch.write("in.txt", logText(48000, 256, {}));
    const Result run = ovhost(scratch, {"play", log, scratch.path("out.mid")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readBack(scratch.path("out.mid"), 48000), std::vector<Placed>{});
}

TEST(PlayCommandLogs, RecordWhoseTimeHasPassedGoesOutWhereTheFileStands) {
    Scratch scratch;
    const auto log = scratch.write(
        "in.txt", logText(48000, 256, {{1000, {0x90, 0x3C, 0x64}}, {500, {0x80, 0x3C, 0x00}}, {1200, {0xC0, 0x01}}}));
    const Result run = ovhost(scratch, {"play", log, scratch.path("out.mid")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readBack(scratch.path("out.mid"), 48000),
              (std::vector<Placed>{{1000, {0x90, 0x3C, 0x64}}, {1000, {0x80, 0x3C, 0x00}}, {1200, {0xC0, 0x01}}}));
}

// Logs that end otherwise than on a record due soon after the one before: the plugin is done only
// once it has sent the last record, and lines that are no records are still counted.
struct EndCase {
    const char* name;
    std::string records; // after the header
    std::vector<Placed> played;
    std::string warning; // what is said on standard error before the summary
    friend void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }
};

std::vector<EndCase> endCases() {
    const Bytes on = {0x90, 0x3C, 0x64};
    const Bytes off = {0x80, 0x3C, 0x00};
    const Bytes program = {0xC0, 0x01};
    const std::string skipped = "warning: 2 of 5 lines are not records and were skipped\n";
    return {
        {"LastRecordAfterALongSilence",
         "      10, 90 3c 64 \r\n20000000, 80 3c 00 \r\n",
         {{10, on}, {20000000, off}},
         ""},
        {"LinesThatAreNoRecordsAtTheEnd",
         "      10, 90 3c 64 \r\n      20, 80 3c 00 \r\n      30, c0 01 \r\nnot a record\r\n30, zz\r\n",
         {{10, on}, {20, off}, {30, program}},
         skipped},
        {"LinesThatAreNoRecordsFirst",
         "junk\r\n1 2 3\r\n      10, 90 3c 64 \r\n      20, 80 3c 00 \r\n30, c0 01",
         {{10, on}, {20, off}, {30, program}},
         skipped},
        {"LinesThatAreNoRecordsAndALongSilence",
         "      10, 90 3c 64 \r\nnone\r\n20000000, 80 3c 00 \r\nnor this\r\n20000001, c0 01 \r\n",
         {{10, on}, {20000000, off}, {20000001, program}},
         skipped},
        {"BlankLinesAndALastLineWithoutItsEnd",
         "\r\n      10, 90 3c 64 \r\n \t \r\n\n      20, 80 3c 00",
         {{10, on}, {20, off}},
         ""},
        // The plugin sends records before its counter at once; nothing of them is lost.
        {"RecordsOnlyBeforeTheFirstSample", "      -5, 90 3c 64 \r\n      -3, 80 3c 00 \r\n", {{0, on}, {0, off}}, ""},
    };
}

class PlayEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(PlayEnds, WhenThePluginHasSentTheLastRecord) {
    const EndCase& c = GetParam();
    Scratch scratch;
    const auto log = scratch.write("in.txt", logText(48000, 256, {}) + c.records);
    const Result run = ovhost(scratch, {"play", log, scratch.path("out.mid")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readBack(scratch.path("out.mid"), 48000), c.played);
    const std::string warning = c.warning.empty() ? "" : "ovhost: " + log.string() + ": " + c.warning;
    EXPECT_EQ(run.err.substr(0, run.err.find("ovhost play: ")), warning);
    EXPECT_THAT(run.err, ::testing::HasSubstr("ovhost play: " + std::to_string(c.played.size()) + " messages, "));
}

INSTANTIATE_TEST_SUITE_P(Logs, PlayEnds, ::testing::ValuesIn(endCases()),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.name; });

// Many records, some of them long system exclusives, pass through the writer's buffer in pieces
// of every size and come back as the same log.
TEST(PlayCommandLogs, ManyAndLongRecordsGiveBackTheSameLog) {
    std::mt19937 random(16);
    std::vector<Record> records;
    std::int64_t sample = 0;
    for (int i = 0; i < 40000; ++i) {
        sample += static_cast<std::int64_t>(random() % 50 == 0 ? random() % 3000000 : random() % 20000);
        if (i % 5000 == 17) {
            Bytes sysex(1000 + random() % 200000, 0x5A);
            sysex.front() = 0xF0;
            sysex.back() = 0xF7;
            records.push_back({sample, sysex});
        } else {
            records.push_back({sample,
                               {static_cast<std::uint8_t>(0x90 + i % 16), static_cast<std::uint8_t>(i % 128),
                                static_cast<std::uint8_t>(random() % 128)}});
        }
    }
    Scratch scratch;
    const std::string text = logText(48000, 256, records);
    const auto log = scratch.write("in.txt", text);
    const Result played = ovhost(scratch, {"play", "-q", log, scratch.path("played.mid")});
    ASSERT_EQ(played.status, 0) << played.err;
    const Result logged = ovhost(scratch, {"log", "-q", scratch.path("played.mid"), scratch.path("again.txt")});
    ASSERT_EQ(logged.status, 0) << logged.err;
    EXPECT_TRUE(readFile(scratch.path("again.txt")) == text);
}

// A file that cannot be written whole (here: larger than the process may write) is one line naming
// it and the cause, with nothing left behind.
TEST(PlayCommandLogs, OutputThatCannotBeWrittenIsAnErrorAndLeavesNothing) {
    std::vector<Record> records;
    for (int i = 0; i < 20000; ++i)
        records.push_back({1000 * i, {0x90, static_cast<std::uint8_t>(i % 128), 0x40}});
    Scratch scratch;
    const auto log = scratch.write("in.txt", logText(48000, 256, records));
    const auto output = scratch.path("out.mid");
    // 64 blocks of 512 bytes; the signal the limit raises is ignored, so writes fail instead.
    const Result run = Spawned(scratch, "/bin/sh",
                               {"-c", "ulimit -f 64 && trap '' XFSZ && exec \"$0\" \"$@\"", OvhostPath.string(), "play",
                                log.string(), output.string()})
                           .finish();
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "ovhost: " + output.string() + ": cannot write (File too large)\n");
    EXPECT_EQ(scratch.names(), std::vector<std::string>{"in.txt"});
}

} // namespace
