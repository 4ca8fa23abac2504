// Logs hours long: times in the log are 32-bit and wrap past 2^31 samples, and gaps between
// messages outgrow what one delta time in a MIDI file can hold. Blocks of 2^20 frames keep these
// runs short.

#include "host/midi/SmfReader.h"
#include "tests/tool/ToolSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

using namespace tooltest;

namespace {

const std::string hugeBlocks = "1048576";

// The log's 32-bit time of `sample`.
std::int64_t wrapped(std::int64_t sample) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(sample)); }

std::vector<std::pair<std::uint64_t, Bytes>> readBack(const std::filesystem::path& file) {
    midi::SmfReader reader(file, 48000);
    std::vector<std::pair<std::uint64_t, Bytes>> all;
    TimedMessage message;
    while (reader.next(message))
        all.emplace_back(static_cast<std::uint64_t>(message.sample), Bytes(message.bytes.begin(), message.bytes.end()));
    return all;
}

// Samples on both sides of 2^31 and 2^32, none more than 2^31 after the one before. Each is a
// whole number of 48-sample ticks (1 ms at 48000 under 25 frames of 40 ticks).
const std::vector<std::int64_t> acrossTheWrap = {0, 1500000000, 2147483616, 2147483712, 3000000000, 4294967328};

TEST(LongLog, LogTimesWrapAt32BitsAndShowCountsOnPastTheWrap) {
    Scratch scratch;
    Track track;
    std::vector<Record> expected;
    for (std::size_t i = 0; i < acrossTheWrap.size(); ++i) {
        const Bytes program = {0xC0, static_cast<std::uint8_t>(i)};
        track.at(static_cast<std::uint64_t>(acrossTheWrap[i] / 48), program);
        expected.push_back({wrapped(acrossTheWrap[i]), program});
    }
    const auto input = scratch.write("in.mid", join({header(0, 1, smpte(25, 40)), track.chunk()}));
    const Result logged = ovhost(scratch, {"log", "--block-size", hugeBlocks, input, scratch.path("out.txt")});
    ASSERT_EQ(logged.status, 0) << logged.err;
    EXPECT_EQ(readFile(scratch.path("out.txt")), logText(48000, 1048576, expected));

    const Result shown = ovhost(scratch, {"show", scratch.path("out.txt")});
    ASSERT_EQ(shown.status, 0) << shown.err;
    std::vector<std::string> samples, wanted;
    for (const std::string& line : lines(shown.out)) {
        std::istringstream fields(line);
        std::string sample;
        if (line.find("Program Change, channel 1") != std::string::npos && fields >> sample) samples.push_back(sample);
    }
    for (std::int64_t sample : acrossTheWrap)
        wanted.push_back(std::to_string(sample));
    EXPECT_EQ(samples, wanted);
    EXPECT_THAT(lines(shown.out), ::testing::Contains("time span: samples 0 to 4294967328 (89478.486000 s)"));
}

// The tool checks the log's length against the lines it handed over, whose starts it counts by the
// width of their times: every width on both sides of each change of digits, in both signs of the
// wrapped times, each time shared by two messages, must be logged and accepted.
TEST(LongLog, LogsTimesOfEveryWidthOnBothSidesOfEachChangeOfDigits) {
    // Whole 48-sample ticks; the comments give the log's times.
    const std::vector<std::int64_t> samples = {
        0,          99999984,   100000032,  // 8 digits, then 9
        999999984,  1000000032,             // 9, then 10
        2147483616, 2147483664,             // 2147483616, then -2147483632
        3294967296, 3294967344,             // -1000000000, then -999999952
        4194967296, 4194967344,             // -100000000, then -99999952
        4284967296, 4284967344,             // -10000000, then -9999952
        4294967328,                         // 32
    };
    Scratch scratch;
    Track track;
    std::vector<Record> expected;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const Bytes program = {0xC0, static_cast<std::uint8_t>(i)};
        const Bytes note = {0x90, static_cast<std::uint8_t>(i), 0x40};
        track.at(static_cast<std::uint64_t>(samples[i] / 48), program).at(static_cast<std::uint64_t>(samples[i] / 48), note);
        expected.push_back({wrapped(samples[i]), program});
        expected.push_back({wrapped(samples[i]), note});
    }
    const auto input = scratch.write("in.mid", join({header(0, 1, smpte(25, 40)), track.chunk()}));
    const Result logged = ovhost(scratch, {"log", "--block-size", hugeBlocks, input, scratch.path("out.txt")});
    ASSERT_EQ(logged.status, 0) << logged.err;
    EXPECT_EQ(readFile(scratch.path("out.txt")), logText(48000, 1048576, expected));
}

TEST(LongLog, GapsLongerThanOneDeltaTimePlayExactly) {
    Scratch scratch;
    // At 48000 the written file has a tick a sample: 600000000 ticks need more than one delta.
    const std::vector<Record> records = {{0, {0x90, 0x3C, 0x64}},
                                         {600000000, {0x80, 0x3C, 0x00}},
                                         {600000001, {0xC0, 0x01}},
                                         {2000000000, {0xC0, 0x02}}};
    const auto log = scratch.write("in.txt", logText(48000, 1048576, records));
    const Result played = ovhost(scratch, {"play", "--block-size", hugeBlocks, log, scratch.path("out.mid")});
    ASSERT_EQ(played.status, 0) << played.err;
    std::vector<std::pair<std::uint64_t, Bytes>> expected;
    for (const Record& record : records)
        expected.emplace_back(record.sample, record.bytes);
    EXPECT_EQ(readBack(scratch.path("out.mid")), expected);

    const Result logged =
        ovhost(scratch, {"log", "--block-size", hugeBlocks, scratch.path("out.mid"), scratch.path("again.txt")});
    ASSERT_EQ(logged.status, 0) << logged.err;
    EXPECT_EQ(readFile(scratch.path("again.txt")), readFile(log));
}

// The log's times wrap after 2^31 samples; playback follows them across the wrap, so a record
// just before it and every record after it come back at their samples.
TEST(LongLog, PlaybackCarriesOnAcrossTheWrapOfLogTimes) {
    Scratch scratch;
    std::vector<Record> records;
    std::vector<std::pair<std::uint64_t, Bytes>> expected;
    for (std::size_t i = 0; i < acrossTheWrap.size(); ++i) {
        const Bytes program = {0xC0, static_cast<std::uint8_t>(i)};
        records.push_back({wrapped(acrossTheWrap[i]), program});
        expected.emplace_back(acrossTheWrap[i], program);
    }
    const auto log = scratch.write("in.txt", logText(48000, 1048576, records));
    const Result played = ovhost(scratch, {"play", "--block-size", hugeBlocks, log, scratch.path("out.mid")});
    ASSERT_EQ(played.status, 0) << played.err;
    EXPECT_EQ(readBack(scratch.path("out.mid")), expected);
}

} // namespace
