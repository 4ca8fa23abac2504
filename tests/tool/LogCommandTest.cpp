// `ovhost log`: every message of a MIDI file reaches the log at its exact sample, whatever the
// blocks. Each file is built byte by byte and its samples are worked out by hand in the comments.

#include "tests/tool/ToolSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tooltest;

namespace {

struct LogCase {
    std::string name;
    Bytes file;
    int sampleRate;
    std::vector<Record> expected;
};

void PrintTo(const LogCase& c, std::ostream* out) { *out << c.name; }

const Bytes noteOn = {0x90, 0x3C, 0x64};
const Bytes noteOff = {0x80, 0x3C, 0x00};

// `count` data bytes, starting at the `from`-th of a repeating run.
Bytes data(std::size_t from, std::size_t count) {
    Bytes bytes;
    for (std::size_t i = from; i < from + count; ++i)
        bytes.push_back(static_cast<std::uint8_t>(i * 7 % 128));
    return bytes;
}

std::vector<LogCase> logCases() {
    return {
        // 480 ticks a quarter at the default 500000 us a quarter: a tick is 50 samples at 48000.
        {"MessagesAtTickZeroAndLaterAtTheirSamples",
         midiFile(0, 480,
                  {Track()
                       .at(0, noteOn)
                       .at(0, {0xB0, 0x07, 0x64})
                       .at(1, {0xC0, 0x05})
                       .at(480, noteOff)
                       .at(1000, {0x90, 0x3E, 0x64})}),
         48000,
         {{0, noteOn}, {0, {0xB0, 0x07, 0x64}}, {50, {0xC0, 0x05}}, {24000, noteOff}, {50000, {0x90, 0x3E, 0x64}}}},
        // 24000 ticks a quarter at 500000 us: a tick is exactly one sample at 48000, so messages
        // fall on both sides of the 256-frame block edges.
        {"MessagesOnBlockEdgesKeepTheirSamples",
         midiFile(0, 24000,
                  {Track()
                       .at(255, {0xC0, 0x01})
                       .at(256, {0xC0, 0x02})
                       .at(257, {0xC0, 0x03})
                       .at(511, {0xC0, 0x04})
                       .at(512, {0xC0, 0x05})
                       .at(100001, {0xC0, 0x06})}),
         48000,
         {{255, {0xC0, 0x01}},
          {256, {0xC0, 0x02}},
          {257, {0xC0, 0x03}},
          {511, {0xC0, 0x04}},
          {512, {0xC0, 0x05}},
          {100001, {0xC0, 0x06}}}},
        // Half a second up to tick 960 (48000), then 250000 us a quarter: 480 ticks more are a
        // quarter of a second (12000 samples), one tick 25 samples.
        {"TempoChangeAppliesFromItsTick",
         midiFile(0, 480,
                  {Track()
                       .tempo(0, 500000)
                       .at(480, noteOn)
                       .tempo(960, 250000)
                       .at(960, noteOff)
                       .at(1440, noteOn)
                       .at(1441, noteOff)}),
         48000,
         {{24000, noteOn}, {48000, noteOff}, {60000, noteOn}, {60025, noteOff}}},
        // The tempo lives in the second track and still times the first: one second a quarter from
        // tick 960 (48000), so tick 1440 is 48000 + 48000.
        {"TempoChangeInALaterTrackTimesEveryTrack",
         midiFile(1, 480, {Track().at(480, noteOn).at(1440, noteOff), Track().tempo(960, 1000000)}),
         48000,
         {{24000, noteOn}, {96000, noteOff}}},
        // At 44100 a tick of 480 a quarter at 500000 us is 45.9375 samples: tick 7 is 321.5625
        // (logged 322). At 600000 us a tick is 55.125: tick 11 is 321.5625 + 220.5 = 542.0625, so
        // 542; counting on from the rounded 322 would give 542.5 and 543.
        {"TimeAfterATempoChangeIsCountedExactlyNotFromARoundedSample",
         midiFile(0, 480, {Track().at(7, noteOn).tempo(7, 600000).at(11, noteOff)}),
         44100,
         {{322, noteOn}, {542, noteOff}}},
        // 45.9375 samples a tick: ticks 1, 7, 8, 9 and 24 are 45.9375, 321.5625, 367.5, 413.4375
        // and 1102.5 samples; halves round up, to 368 and 1103.
        {"NearestSampleWithExactHalvesRoundingUp",
         midiFile(0, 480,
                  {Track()
                       .at(1, {0xC0, 0x01})
                       .at(7, {0xC0, 0x02})
                       .at(8, {0xC0, 0x03})
                       .at(9, {0xC0, 0x04})
                       .at(24, {0xC0, 0x05})}),
         44100,
         {{46, {0xC0, 0x01}}, {322, {0xC0, 0x02}}, {368, {0xC0, 0x03}}, {413, {0xC0, 0x04}}, {1103, {0xC0, 0x05}}}},
        // 25 frames of 40 ticks: a tick is 1 ms, 44.1 samples, tick 5 is 220.5 (221). Tempo events
        // change nothing under SMPTE division.
        {"SmpteMillisecondTicksIgnoreTempo",
         midiFile(0, smpte(25, 40),
                  {Track()
                       .tempo(0, 1000000)
                       .at(0, {0xC0, 0x01})
                       .at(5, {0xC0, 0x02})
                       .tempo(10, 250000)
                       .at(10, {0xC0, 0x03})
                       .at(1000, {0xC0, 0x04})}),
         44100,
         {{0, {0xC0, 0x01}}, {221, {0xC0, 0x02}}, {441, {0xC0, 0x03}}, {44100, {0xC0, 0x04}}}},
        // 29.97 drop frame is 30000/1001 frames a second: with 80 ticks a frame a tick is
        // 1001/2400000 s, 20.02 samples at 48000. Tick 25 is 500.5 (501), tick 2997 is 59999.94
        // (60000), tick 3000 is 60060; at a plain 30 frames tick 2997 would be 59940.
        {"DropFrameSmpteRunsAt30000Over1001FramesASecond",
         midiFile(0, smpte(29, 80),
                  {Track().at(25, {0xC0, 0x01}).at(50, {0xC0, 0x02}).at(2997, {0xC0, 0x03}).at(3000, {0xC0, 0x04})}),
         48000,
         {{501, {0xC0, 0x01}}, {1001, {0xC0, 0x02}}, {60000, {0xC0, 0x03}}, {60060, {0xC0, 0x04}}}},
        // 96 ticks a quarter: 250 samples a tick at 48000.
        {"RunningStatusRepeatsTheLastChannelStatus",
         midiFile(0, 96, {Track().at(0, noteOn).at(96, {0x3E, 0x64}).at(96, {0xC0, 0x05}).at(97, {0x07})}),
         48000,
         {{0, noteOn}, {24000, {0x90, 0x3E, 0x64}}, {24000, {0xC0, 0x05}}, {24250, {0xC0, 0x07}}}},
        {"MetaEventsAreNotLogged",
         midiFile(0, 96,
                  {Track()
                       .at(0, {0xFF, 0x03, 0x04, 'n', 'a', 'm', 'e'})
                       .at(0, {0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08})
                       .at(0, {0xFF, 0x59, 0x02, 0x00, 0x00})
                       .at(0, {0xFF, 0x7F, 0x03, 0x00, 0x00, 0x41})
                       .at(0, noteOn)
                       .at(4, {0xFF, 0x06, 0x01, 'x'})
                       .tempo(4, 500000)
                       .at(4, noteOff)}),
         48000,
         {{0, noteOn}, {1000, noteOff}}},
        // The sysex starts at tick 0 without its F7 and goes on in two F7 packets at ticks 10 and
        // 20: one message at tick 0. The other track's note at tick 5 still comes between.
        {"SysexWithContinuationPacketsIsOneMessageAtItsFirstPacket",
         midiFile(1, 96,
                  {Track()
                       .at(0, {0xF0, 0x03, 0x43, 0x12, 0x00})
                       .at(10, {0xF7, 0x02, 0x34, 0x56})
                       .at(20, {0xF7, 0x01, 0xF7})
                       .at(20, noteOn),
                   Track().at(5, {0x91, 0x3C, 0x64})}),
         48000,
         {{0, {0xF0, 0x43, 0x12, 0x00, 0x34, 0x56, 0xF7}}, {1250, {0x91, 0x3C, 0x64}}, {5000, noteOn}}},
        // A sysex of 20 bytes travels outside the event record; escape packets send their bytes as
        // they stand, and an empty one sends nothing.
        {"LongSysexAndEscapedBytesAreLoggedWhole",
         midiFile(0, 96,
                  {Track()
                       .at(0, {0xF0, 0x13, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
                               0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0xF7})
                       .at(1, {0xF7, 0x01, 0xF8})
                       .at(2, {0xF7, 0x02, 0xF3, 0x05})
                       .at(3, {0xF7, 0x00})
                       .at(3, {0xC0, 0x05})}),
         48000,
         {{0, {0xF0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
               0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0xF7}},
          {250, {0xF8}},
          {500, {0xF3, 0x05}},
          {750, {0xC0, 0x05}}}},
        // Sysexes of 1502 and 2002 bytes, the second in two packets: longer than the reader's
        // buffers and than one piece of the logger's line.
        {"SysexOfThousandsOfBytesIsLoggedWhole",
         midiFile(0, 96,
                  {Track()
                       .at(0, join({{0xF0}, vlq(1501), data(0, 1500), {0xF7}}))
                       .at(10, join({{0xF0}, vlq(1000), data(0, 1000)}))
                       .at(15, join({{0xF7}, vlq(1001), data(1000, 1000), {0xF7}}))
                       .at(16, noteOn)}),
         48000,
         {{0, join({{0xF0}, data(0, 1500), {0xF7}})}, {2500, join({{0xF0}, data(0, 2000), {0xF7}})}, {4000, noteOn}}},
        {"UnterminatedSysexEndsAtTheNextEvent",
         midiFile(0, 96, {Track().at(0, {0xF0, 0x02, 0x01, 0x02}).at(1, noteOn)}),
         48000,
         {{0, {0xF0, 0x01, 0x02}}, {250, noteOn}}},
        // A header longer than six bytes and chunks of other types before, among and after the
        // tracks are all passed over.
        {"UnknownChunksAndExtraHeaderBytesArePassedOver",
         join({chunk("MThd", {0x00, 0x01, 0x00, 0x02, 0x00, 0x60, 0xAB, 0xCD}),
               chunk("XFIH", {0x01, 0x02, 0x03}),
               Track().at(1, noteOn).chunk(),
               chunk("MTrx", {}),
               Track().at(2, noteOff).chunk(),
               chunk("junk", {0x00, 0x01})}),
         48000,
         {{250, noteOn}, {500, noteOff}}},
        // Tick 0 in tracks 1 and 2, tick 10 (2500 samples) in all three.
        {"EqualTicksGoLowerTrackFirstThenInTrackOrder",
         midiFile(1, 96,
                  {Track().at(10, {0xC0, 0x0A}), Track().at(0, {0xC1, 0x0B}).at(0, {0xC1, 0x0C}).at(10, {0xC1, 0x0F}),
                   Track().at(0, {0xC2, 0x0D}).at(10, {0xC2, 0x0E})}),
         48000,
         {{0, {0xC1, 0x0B}},
          {0, {0xC1, 0x0C}},
          {0, {0xC2, 0x0D}},
          {2500, {0xC0, 0x0A}},
          {2500, {0xC1, 0x0F}},
          {2500, {0xC2, 0x0E}}}},
        // At 1 us a quarter a tick is 1/480 us: ticks 2 and 3 both land on sample 0, and tick 2
        // (in the later track) still comes first.
        {"EarlierTickFirstWhenTicksShareASample",
         midiFile(1, 480, {Track().tempo(0, 1).at(3, {0xC0, 0x01}), Track().at(2, {0xC1, 0x02})}),
         48000,
         {{0, {0xC1, 0x02}}, {0, {0xC0, 0x01}}}},
        // Deltas of four bytes: 2^21 ticks (81 80 80 00) and 2^28 - 1 (FF FF FF 7F). At 1 us a
        // quarter and 480 a quarter, 2097152 ticks are 209.7152 samples (210) and 270532607 are
        // 27053.2607 (27053).
        {"FourByteDeltaTimes",
         midiFile(0, 480, {Track().tempo(0, 1).at(2097152, {0xC0, 0x01}).at(270532607, {0xC0, 0x02})}),
         48000,
         {{210, {0xC0, 0x01}}, {27053, {0xC0, 0x02}}}},
        // 192000: a tick of 480 a quarter is 200 samples.
        {"HighSampleRate",
         midiFile(0, 480, {Track().at(0, noteOn).at(3, noteOff).at(960, noteOn)}),
         192000,
         {{0, noteOn}, {600, noteOff}, {192000, noteOn}}},
    };
}

class LogCommand : public ::testing::TestWithParam<LogCase> {};

TEST_P(LogCommand, LogsEveryMessageAtItsExactSampleWhateverTheBlocks) {
    const LogCase& c = GetParam();
    Scratch scratch;
    const auto input = scratch.write("in.mid", c.file);
    const std::string rate = std::to_string(c.sampleRate);

    const Result fixed = ovhost(scratch, {"log", "--sample-rate", rate, input, scratch.path("fixed.txt")});
    ASSERT_EQ(fixed.status, 0) << fixed.err;
    // One line of summary: how many messages, over how long, written where.
    EXPECT_THAT(fixed.err, ::testing::StartsWith("ovhost log: " + std::to_string(c.expected.size()) + " messages, "));
    EXPECT_THAT(fixed.err, ::testing::EndsWith(" s, written to " + scratch.path("fixed.txt").string() + "\n"));
    EXPECT_EQ(lines(fixed.err).size(), 1u);
    EXPECT_EQ(readFile(scratch.path("fixed.txt")), logText(c.sampleRate, 256, c.expected));

    // Varying blocks change only the header, which gives the first size.
    const Result varied = ovhost(
        scratch, {"log", "--sample-rate", rate, "--block-sizes", "64,100,256,17", input, scratch.path("varied.txt")});
    ASSERT_EQ(varied.status, 0) << varied.err;
    EXPECT_EQ(readFile(scratch.path("varied.txt")), logText(c.sampleRate, 64, c.expected));

    const Result single =
        ovhost(scratch, {"log", "--sample-rate", rate, "--block-size", "1", input, scratch.path("single.txt")});
    ASSERT_EQ(single.status, 0) << single.err;
    EXPECT_EQ(readFile(scratch.path("single.txt")), logText(c.sampleRate, 1, c.expected));

    // Nothing but the logs is left beside them.
    EXPECT_EQ(scratch.names(), (std::vector<std::string>{"fixed.txt", "in.mid", "single.txt", "varied.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Files, LogCommand, ::testing::ValuesIn(logCases()),
                         [](const ::testing::TestParamInfo<LogCase>& info) { return info.param.name; });

TEST(LogCommandDefaults, LogsAt48000InBlocksOf256WithTheModuleBesideTheTool) {
    Scratch scratch;
    const auto input = scratch.write("in.mid", midiFile(0, 480, {Track().at(0, noteOn).at(480, noteOff)}));
    const Result run = ovhost(scratch, {"log", input, scratch.path("out.txt")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(scratch.path("out.txt")), logText(48000, 256, {{0, noteOn}, {24000, noteOff}}));
}

TEST(LogCommandDefaults, LoadsTheModuleNamedByModule) {
    Scratch scratch;
    const auto module = scratch.path("Copy.ovm");
    std::filesystem::copy_file(ModulePath, module);
    const auto input = scratch.write("in.mid", midiFile(0, 480, {Track().at(0, noteOn).at(480, noteOff)}));
    const Result run = ovhost(scratch, {"log", "--module", module, "--sample-rate", "96000", "--block-size", "100",
                                        input, scratch.path("out.txt")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(scratch.path("out.txt")), logText(96000, 100, {{0, noteOn}, {48000, noteOff}}));
}

TEST(LogCommandDefaults, ReplacesAnExistingLog) {
    Scratch scratch;
    const auto input = scratch.write("in.mid", midiFile(0, 480, {Track().at(0, noteOn)}));
    const auto output = scratch.write("out.txt", std::string("an older and much longer file than the new log\n"));
    const Result run = ovhost(scratch, {"log", input, output});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(output), logText(48000, 256, {{0, noteOn}}));
}

TEST(LogCommandDefaults, FileWithoutMessagesGivesAHeaderOnly) {
    Scratch scratch;
    const auto input =
        scratch.write("in.mid", midiFile(1, 480, {Track().tempo(0, 400000), Track().at(10, {0xFF, 0x01, 0x00})}));
    const Result run = ovhost(scratch, {"log", input, scratch.path("out.txt")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(scratch.path("out.txt")), logText(48000, 256, {}));
}

} // namespace
