#include "host/midi/MidiFileError.h"
#include "host/midi/SmfReader.h"
#include "tests/host/SmfTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace smftest;

namespace {

struct ReadCase {
    std::string name;
    Bytes file;
    std::uint32_t sampleRate;
    std::vector<Read> expected;
};

void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

// 0x07A120 = 500000 and 0x0F4240 = 1000000 microseconds per quarter.
const Bytes tempo500000 = {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
const Bytes tempo1000000 = {0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40};

std::vector<ReadCase> readCases() {
    return {
        {"Format0MessagesAtTickZeroAndLater",
         join({header(0, 1, 96), track(join({{0x00, 0x90, 0x40, 0x64, 0x60, 0x80, 0x40, 0x00}, endOfTrack}))}),
         48000,
         {{0, 0, 0, {0x90, 0x40, 0x64}}, {96, 24000, 0, {0x80, 0x40, 0x00}}}},
        {"RunningStatusRepeatsTheLastChannelStatus",
         join({header(0, 1, 96),
               track(join({{0x00, 0x90, 0x40, 0x64, 0x10, 0x41, 0x64, 0x10, 0xC0, 0x05, 0x00, 0x07}, endOfTrack}))}),
         48000,
         {{0, 0, 0, {0x90, 0x40, 0x64}},
          {16, 4000, 0, {0x90, 0x41, 0x64}},
          {32, 8000, 0, {0xC0, 0x05}},
          {32, 8000, 0, {0xC0, 0x07}}}},
        // 96 ticks a half second is 229.6875 samples a tick at 44100.
        {"NearestSampleWithHalvesRoundingUp",
         join({header(0, 1, 96),
               track(join({{0x01, 0x90, 0x01, 0x01, 0x01, 0x90, 0x02, 0x02}, {0x06, 0x90, 0x03, 0x03}, endOfTrack}))}),
         44100,
         {{1, 230, 0, {0x90, 0x01, 0x01}}, {2, 459, 0, {0x90, 0x02, 0x02}}, {8, 1838, 0, {0x90, 0x03, 0x03}}}},
        {"TempoChangeInFirstTrackTimesTheOtherTracks",
         join({header(1, 2, 480), track(join({{0x00}, tempo500000, {0x83, 0x60}, tempo1000000, endOfTrack})),
               track(join({{0x83, 0x60, 0x90, 0x40, 0x64, 0x83, 0x60, 0x80, 0x40, 0x00, 0x83, 0x60, 0x90, 0x41, 0x64},
                           endOfTrack}))}),
         48000,
         {{480, 24000, 1, {0x90, 0x40, 0x64}},
          {960, 72000, 1, {0x80, 0x40, 0x00}},
          {1440, 120000, 1, {0x90, 0x41, 0x64}}}},
        {"TempoChangeInAnyTrackTimesEarlierTracks",
         join({header(1, 2, 480), track(join({{0x87, 0x40, 0x90, 0x40, 0x64}, endOfTrack})),
               track(join({{0x83, 0x60}, tempo1000000, endOfTrack}))}),
         48000,
         {{960, 72000, 0, {0x90, 0x40, 0x64}}}},
        {"EqualTimesGoToLowerTrackFirstThenTrackOrder",
         join({header(1, 3, 96), track(join({{0x0A, 0xC0, 0x0A}, endOfTrack})),
               track(join({{0x00, 0xC1, 0x0B, 0x00, 0xC1, 0x0C}, endOfTrack})),
               track(join({{0x00, 0xC2, 0x0D, 0x0A, 0xC2, 0x0E}, endOfTrack}))}),
         48000,
         {{0, 0, 1, {0xC1, 0x0B}},
          {0, 0, 1, {0xC1, 0x0C}},
          {0, 0, 2, {0xC2, 0x0D}},
          {10, 2500, 0, {0xC0, 0x0A}},
          {10, 2500, 2, {0xC2, 0x0E}}}},
        {"MetaEventsAreNotMessages",
         join({header(0, 1, 96), track(join({{0x00, 0xFF, 0x03, 0x04, 'n', 'a', 'm', 'e'},
                                             {0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08},
                                             {0x00, 0xFF, 0x7F, 0x00},
                                             {0x00, 0x90, 0x40, 0x64},
                                             endOfTrack}))}),
         48000,
         {{0, 0, 0, {0x90, 0x40, 0x64}}}},
        // 25 frames of 40 ticks: 1 ms a tick, 44.1 samples. Tempo events do not count.
        {"SmpteMillisecondTicksIgnoreTempo",
         join({header(0, 1, 0xE728), track(join({{0x00},
                                                 tempo1000000,
                                                 {0x01, 0x90, 0x01, 0x01, 0x04, 0x90, 0x02, 0x02},
                                                 {0x05, 0x90, 0x03, 0x03, 0x87, 0x5E, 0x90, 0x04, 0x04},
                                                 endOfTrack}))}),
         44100,
         {{1, 44, 0, {0x90, 0x01, 0x01}},
          {5, 221, 0, {0x90, 0x02, 0x02}},
          {10, 441, 0, {0x90, 0x03, 0x03}},
          {1000, 44100, 0, {0x90, 0x04, 0x04}}}},
        // 29.97 drop frame at 80 ticks a frame: a tick is 1001 / 2400000 s.
        {"SmpteDropFrameIsExactly30000Over1001",
         join(
             {header(0, 1, 0xE350), track(join({{0x01, 0x90, 0x01, 0x01, 0x92, 0x5F, 0x90, 0x02, 0x02}, endOfTrack}))}),
         48000,
         {{1, 20, 0, {0x90, 0x01, 0x01}}, {2400, 48048, 0, {0x90, 0x02, 0x02}}}},
        {"SysexWithContinuationPacketsIsOneMessageAtItsFirstPacket",
         join({header(0, 1, 96), track(join({{0x04, 0xF0, 0x03, 0x43, 0x12, 0x00},
                                             {0x10, 0xF7, 0x02, 0x01, 0x02},
                                             {0x10, 0xF7, 0x02, 0x03, 0xF7},
                                             {0x00, 0xF0, 0x03, 0x7E, 0x01, 0xF7},
                                             {0x04, 0xF7, 0x01, 0xF8},
                                             endOfTrack}))}),
         48000,
         {{4, 1000, 0, {0xF0, 0x43, 0x12, 0x00, 0x01, 0x02, 0x03, 0xF7}},
          {36, 9000, 0, {0xF0, 0x7E, 0x01, 0xF7}},
          {40, 10000, 0, {0xF8}}}},
        {"EscapeSendsItsBytesAsTheyAreAndEmptyOnesNothing",
         join({header(0, 1, 96),
               track(join({{0x00, 0xF7, 0x02, 0xF3, 0x01, 0x00, 0xF7, 0x00, 0x00, 0xF7, 0x01, 0x90}, endOfTrack}))}),
         48000,
         {{0, 0, 0, {0xF3, 0x01}}, {0, 0, 0, {0x90}}}},
        {"UnterminatedSysexEndsAtTheNextOtherEvent",
         join({header(0, 1, 96),
               track(join(
                   {{0x00, 0xF0, 0x02, 0x01, 0x02, 0x00, 0x90, 0x40, 0x64, 0x00, 0xF7, 0x01, 0x05}, endOfTrack}))}),
         48000,
         {{0, 0, 0, {0xF0, 0x01, 0x02}}, {0, 0, 0, {0x90, 0x40, 0x64}}, {0, 0, 0, {0x05}}}},
        {"UnknownChunksAndLongerHeaderArePassedOver",
         join({chunk("MThd", {0x00, 0x01, 0x00, 0x02, 0x00, 0x60, 0xAA, 0xBB}),
               track(join({{0x00, 0xC0, 0x01}, endOfTrack})), chunk("XYZW", {0x00, 0x90, 0x40, 0x64}),
               track(join({{0x00, 0xC1, 0x02}, endOfTrack})), chunk("TAIL", {0x01})}),
         48000,
         {{0, 0, 0, {0xC0, 0x01}}, {0, 0, 1, {0xC1, 0x02}}}},
        {"TrackEndsAtChunkEndWithoutEndOfTrackEvent",
         join({header(1, 2, 96), track({0x00, 0xC0, 0x01}), track({0x01, 0xC1, 0x02})}),
         48000,
         {{0, 0, 0, {0xC0, 0x01}}, {1, 250, 1, {0xC1, 0x02}}}},
        {"EventsAfterEndOfTrackAreIgnored",
         join({header(0, 1, 96), track(join({{0x00, 0xC0, 0x01}, endOfTrack, {0x00, 0xC0, 0x02}}))}),
         48000,
         {{0, 0, 0, {0xC0, 0x01}}}},
    };
}

class ReadsMessages : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadsMessages, AtTheirExactSamplesInMergedOrder) {
    const ReadCase& c = GetParam();
    TempDir dir;
    EXPECT_EQ(readAll(dir.write("in.mid", c.file), c.sampleRate), c.expected);
}

INSTANTIATE_TEST_SUITE_P(SmfReader, ReadsMessages, ::testing::ValuesIn(readCases()),
                         [](const auto& info) { return info.param.name; });

struct DamageCase {
    std::string name;
    Bytes file;
    std::uint64_t offset;
    std::string text;
};

void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }

// Offsets: a single-track file's track body starts at 22 (14 of header, 8 of chunk header).
std::vector<DamageCase> damageCases() {
    return {
        {"NoHeaderChunk", track(endOfTrack), 0, "no MThd header"},
        {"HeaderLengthBelowSix", chunk("MThd", {0x00, 0x00, 0x00, 0x01, 0x00}), 4, "bad length"},
        {"HeaderChunkPastEndOfFile", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1}, 4, "truncated chunk"},
        {"TrackChunkPastEndOfFile", join({header(0, 1, 96), {'M', 'T', 'r', 'k', 0, 0, 0, 100}, endOfTrack}), 18,
         "truncated chunk"},
        {"TrackChunkHeaderCutShort", join({header(0, 1, 96), {'M', 'T', 'r'}}), 14, "truncated chunk"},
        {"FewerTracksThanDeclared", join({header(1, 2, 96), track(endOfTrack)}), 26, "expected 2 tracks, found 1"},
        {"Format2", join({header(2, 1, 96), track(endOfTrack)}), 8, "unsupported format 2"},
        {"ZeroTicksPerQuarter", join({header(0, 1, 0), track(endOfTrack)}), 12, "zero ticks per quarter note"},
        {"UnknownSmpteFrameRate", join({header(0, 1, 0xE628), track(endOfTrack)}), 12, "unsupported SMPTE frame rate"},
        {"NumberLongerThanFourBytes", join({header(0, 1, 96), track({0x81, 0x81, 0x81, 0x81, 0x00, 0xC0, 0x01})}), 22,
         "variable-length number longer than 4 bytes"},
        {"RunningStatusWithNoStatus", join({header(0, 1, 96), track({0x00, 0x40, 0x64})}), 23,
         "running status with no status"},
        {"RunningStatusCancelledByMeta",
         join({header(0, 1, 96), track({0x00, 0x90, 0x40, 0x64, 0x00, 0xFF, 0x01, 0x00, 0x00, 0x41, 0x64})}), 31,
         "running status with no status"},
        {"RunningStatusCancelledBySysex",
         join({header(0, 1, 96), track({0x00, 0x90, 0x40, 0x64, 0x00, 0xF0, 0x01, 0xF7, 0x00, 0x41, 0x64})}), 31,
         "running status with no status"},
        {"SystemCommonStatusInTrack", join({header(0, 1, 96), track({0x00, 0xF1, 0x01})}), 23,
         "unsupported status byte 0xF1"},
        {"RealTimeStatusInTrack", join({header(0, 1, 96), track({0x00, 0xF8})}), 23, "unsupported status byte 0xF8"},
        {"StatusWhereDataBelongs", join({header(0, 1, 96), track({0x00, 0x90, 0x40, 0x90})}), 25,
         "expected a data byte, found 0x90"},
        {"EventCutByChunkEnd", join({header(0, 1, 96), track({0x00, 0x90, 0x40})}), 22, "truncated event"},
        {"SysexLongerThanItsChunk", join({header(0, 1, 96), track({0x00, 0xF0, 0x05, 0x01, 0xF7})}), 22,
         "truncated event"},
        {"TempoOfWrongLength", join({header(0, 1, 96), track({0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1})}), 23,
         "tempo event of 2 bytes"},
    };
}

class RefusesDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(RefusesDamage, WithItsOffsetAndReason) {
    const DamageCase& c = GetParam();
    TempDir dir;
    const auto path = dir.write("in.mid", c.file);
    try {
        readAll(path, 48000);
        FAIL() << "no error";
    } catch (const midi::MidiFileError& error) {
        EXPECT_EQ(error.offset(), c.offset);
        EXPECT_EQ(error.text(), c.text);
        EXPECT_EQ(std::string(error.what()), "offset " + std::to_string(c.offset) + ": " + c.text);
    }
}

INSTANTIATE_TEST_SUITE_P(SmfReader, RefusesDamage, ::testing::ValuesIn(damageCases()),
                         [](const auto& info) { return info.param.name; });

TEST(SmfReader, DeliversMessagesBeforeDamageThenStops) {
    TempDir dir;
    const auto path = dir.write("in.mid", join({header(0, 1, 96), track({0x00, 0xC0, 0x01, 0x00, 0xF1})}));
    midi::SmfReader reader(path, 48000);
    TimedMessage message;
    ASSERT_TRUE(reader.next(message));
    EXPECT_EQ(Bytes(message.bytes.begin(), message.bytes.end()), (Bytes{0xC0, 0x01}));
    EXPECT_THROW(reader.next(message), midi::MidiFileError);
    EXPECT_FALSE(reader.next(message));
}

TEST(SmfReader, ReportsHeaderFields) {
    TempDir dir;
    const auto path = dir.write("in.mid", join({header(1, 2, 0xE728), track(endOfTrack), track(endOfTrack)}));
    midi::SmfReader reader(path, 44100);
    EXPECT_EQ(reader.format(), 1);
    EXPECT_EQ(reader.trackCount(), 2u);
    EXPECT_EQ(reader.division(), midi::Division::smpte(25, 40));
    EXPECT_EQ(reader.sampleRate(), 44100u);
}

TEST(SmfReader, RefusesSysexLongerThan16MiB) {
    TempDir dir;
    constexpr std::uint64_t dataLength = 16 * 1024 * 1024; // with its F0, one byte too many
    const Bytes start = join(
        {header(0, 1, 96), {'M', 'T', 'r', 'k'}, bigEndian(6 + dataLength, 4), {0x00, 0xF0, 0x88, 0x80, 0x80, 0x00}});
    const auto path = dir.write("in.mid", start);
    std::filesystem::resize_file(path, start.size() + dataLength);
    try {
        readAll(path, 48000);
        FAIL() << "no error";
    } catch (const midi::MidiFileError& error) {
        EXPECT_EQ(error.offset(), 23u);
        EXPECT_EQ(error.text(), "message longer than 16 MiB");
    }
}

TEST(SmfReader, MergesLongTracksAcrossBufferRefills) {
    // Three tracks whose notes interleave tick by tick, with a sysex far longer than any read
    // buffer in the middle one; 96 ticks a half second is 250 samples a tick at 48000.
    constexpr std::uint32_t notesPerTrack = 20000;
    const Bytes longSysex = [] {
        Bytes sysex(40000, 0x55);
        sysex.front() = 0xF0;
        sysex.back() = 0xF7;
        return sysex;
    }();
    std::vector<Read> expected;
    Bytes bodies[3];
    for (std::uint32_t i = 0; i < notesPerTrack; ++i) {
        for (std::uint8_t t = 0; t < 3; ++t) {
            const auto data = static_cast<std::uint8_t>(i & 0x7F);
            bodies[t].insert(bodies[t].end(),
                             {static_cast<std::uint8_t>(i == 0 ? t : 3), static_cast<std::uint8_t>(0xC0 | t), data});
            expected.push_back({3 * i + t, 250 * (3 * i + t), t, {static_cast<std::uint8_t>(0xC0 | t), data}});
            if (t == 1 && i == notesPerTrack / 2) {
                bodies[t].insert(bodies[t].end(), {0x00, 0xF0, 0x82, 0xB8, 0x3F}); // length 39999
                bodies[t].insert(bodies[t].end(), longSysex.begin() + 1, longSysex.end());
                expected.push_back({3 * i + t, 250 * (3 * i + t), t, longSysex});
            }
        }
    }
    TempDir dir;
    const auto path =
        dir.write("in.mid", join({header(1, 3, 96), track(bodies[0]), track(bodies[1]), track(bodies[2])}));
    const std::vector<Read> read = readAll(path, 48000);
    ASSERT_EQ(read.size(), expected.size());
    EXPECT_TRUE(read == expected);
}

TEST(SmfReader, FileThatCannotBeOpenedThrows) {
    TempDir dir;
    EXPECT_THROW(midi::SmfReader(dir.path("missing.mid"), 48000), std::runtime_error);
}

} // namespace
