/*
 * Builds Standard MIDI Files byte by byte, writes them to a temporary directory and checks what
 * the reader makes of them: messages with tick, sample and track, errors with their offset, or
 * warnings about repairs. Three tables drive parameterised tests: well-formed files that must read
 * alike in strict and lenient mode, damage that must be refused, and damage that lenient reading
 * must repair. The tests after them cover what a table row cannot: a reader called again after it
 * has thrown, size limits, merging of many tracks, and long generated files whose expected
 * messages are built alongside the bytes. Offsets count from the start of the file and track
 * indices from 0, while the texts of errors and warnings number tracks from 1.
 */
#include "host/midi/MidiFileError.h"
#include "host/midi/SmfReader.h"
#include "tests/host/SmfTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace smftest;

namespace {

// A well-formed file and the messages it must give. The rows of expected read as tick, sample,
// track index and message bytes, with the status byte written out even where the file leaves it to
// running status.
struct ReadCase {
    std::string name;
    Bytes file;
    // Part of the case because rounding depends on it: at 48000 a tick often falls on a whole
    // sample, at 44100 it seldom does.
    std::uint32_t sampleRate;
    std::vector<Read> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of its
// type; without it a failing case would be shown as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

// 0x07A120 = 500000 and 0x0F4240 = 1000000 microseconds per quarter.
const Bytes tempo500000 = {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
// Neither tempo constant holds a delta time, so a track has to put one before it, as in {0x83,
// 0x60}, which is 3 * 128 + 96 = 480 ticks.
const Bytes tempo1000000 = {0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40};

// The names become parts of test names, so they must be unique and made of letters and digits;
// GoogleTest rejects a duplicate.
std::vector<ReadCase> readCases() {
    // With no tempo event a quarter lasts 500000 microseconds, so 96 ticks at 48000 are 24000
    // samples, 250 a tick. At 44100, tick 8 falls on 1837.5 and gives 1838. Across a tempo change
    // the stretches add up: of 960 ticks at 480 a quarter, the first 480 take 24000 samples and
    // the next 480, at 1000000 microseconds, take 48000, which makes 72000.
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
    };
}

class ReadsMessages : public ::testing::TestWithParam<ReadCase> {};

// The same file goes through both modes, so a repair that wrongly fires on sound input shows up as
// a changed message or an unexpected warning.
TEST_P(ReadsMessages, AtTheirExactSamplesInMergedOrder) {
    const ReadCase& c = GetParam();
    TempDir dir;
    const auto path = dir.write("in.mid", c.file);
    // Strict mode throws on damage, so this line also proves that the table's files are well
    // formed.
    EXPECT_EQ(readAll(path, c.sampleRate, midi::ReadMode::Strict), c.expected);
    const Reading lenient = readWhole(path, c.sampleRate, midi::ReadMode::Lenient);
    EXPECT_EQ(lenient.messages, c.expected);
    // Compared with an empty list instead of asking empty(), so that a failure prints the warnings
    // that came.
    EXPECT_EQ(lenient.warnings, std::vector<std::string>{});
}

// The generator replaces GoogleTest's running numbers with the case names, so a single case can be
// picked with a test filter.
INSTANTIATE_TEST_SUITE_P(SmfReader, ReadsMessages, ::testing::ValuesIn(readCases()),
                         [](const auto& info) { return info.param.name; });

// A file with one thing wrong and the error it must raise. Place and reason are held apart because
// the error offers them apart, and the test also checks how what() joins them.
struct DamageCase {
    std::string name;
    Bytes file;
    // Where the fault is reported, which is not always where reading stopped: for running status
    // after a meta event it is the 0xFF that cancelled the status, at 27, and not the data byte at
    // 31.
    std::uint64_t offset;
    // Counted from 0, and empty when the fault belongs to the header or the file as a whole. A
    // track chunk with a whole chunk header already has its number, while one cut inside that
    // header has none.
    std::optional<std::uint32_t> track;
    std::string text;
    bool lenientToo; // no reading repairs it
};

void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }

// Offsets: a single-track file's track body starts at 22 (14 of header, 8 of chunk header).
std::vector<DamageCase> damageCases() {
    // Header faults are placed at the field concerned: chunk length at 4, format at 8, track count
    // at 10, division at 12. Inside a track, an overlong delta time or a cut event is placed where
    // the event's delta time begins (22), a bad status at the status byte (23), and a misplaced
    // data byte at that byte itself (25).
    return {
        {"NoHeaderChunk", track(endOfTrack), 0, {}, "no MThd header", true},
        {"HeaderLengthBelowSix", chunk("MThd", {0x00, 0x00, 0x00, 0x01, 0x00}), 4, {}, "bad length", true},
        {"HeaderChunkPastEndOfFile", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1}, 4, {}, "truncated chunk", true},
        {"Format3", join({header(3, 1, 96), track(endOfTrack)}), 8, {}, "unsupported format 3", true},
        {"ZeroTicksPerQuarter",
         join({header(0, 1, 0), track(endOfTrack)}),
         12,
         {},
         "zero ticks per quarter note",
         true},
        {"UnknownSmpteFrameRate",
         join({header(0, 1, 0xE628), track(endOfTrack)}),
         12,
         {},
         "unsupported SMPTE frame rate",
         true},
        {"TrackChunkPastEndOfFile", join({header(0, 1, 96), {'M', 'T', 'r', 'k', 0, 0, 0, 100}, endOfTrack}), 18, 0,
         "truncated chunk", false},
        {"TrackChunkHeaderCutShort", join({header(0, 1, 96), {'M', 'T', 'r'}}), 14, {}, "truncated chunk", false},
        {"FewerTracksThanDeclared",
         join({header(1, 2, 96), track(endOfTrack)}),
         10,
         {},
         "expected 2 tracks, found 1",
         false},
        {"Format2",
         join({header(2, 1, 96), track(endOfTrack)}),
         8,
         {},
         "format 2 (independent patterns), which strict reading refuses",
         false},
        {"NumberLongerThanFourBytes", join({header(0, 1, 96), track({0x81, 0x81, 0x81, 0x81, 0x00, 0xC0, 0x01})}), 22,
         0, "variable-length number longer than 4 bytes", false},
        {"RunningStatusWithNoStatus", join({header(0, 1, 96), track({0x00, 0x40, 0x64})}), 23, 0,
         "running status with no status", false},
        // The meta event and the sysex begin at 27.
        {"RunningStatusAfterMeta",
         join({header(0, 1, 96), track({0x00, 0x90, 0x40, 0x64, 0x00, 0xFF, 0x01, 0x00, 0x00, 0x41, 0x64})}), 27, 0,
         "running status after a meta event", false},
        {"RunningStatusAfterSysex",
         join({header(0, 1, 96), track({0x00, 0x90, 0x40, 0x64, 0x00, 0xF0, 0x01, 0xF7, 0x00, 0x41, 0x64})}), 27, 0,
         "running status after a system exclusive event", false},
        {"SystemCommonStatusInTrack", join({header(0, 1, 96), track({0x00, 0xF1, 0x01})}), 23, 0,
         "unsupported status byte 0xF1", false},
        {"RealTimeStatusInTrack", join({header(0, 1, 96), track({0x00, 0xF8})}), 23, 0, "unsupported status byte 0xF8",
         false},
        {"StatusWhereDataBelongs", join({header(0, 1, 96), track({0x00, 0x90, 0x40, 0x90})}), 25, 0,
         "expected a data byte, found 0x90", false},
        {"EventCutByChunkEnd", join({header(0, 1, 96), track({0x00, 0x90, 0x40})}), 22, 0, "truncated event", false},
        {"SysexLongerThanItsChunk", join({header(0, 1, 96), track({0x00, 0xF0, 0x05, 0x01, 0xF7})}), 23, 0,
         "system exclusive event longer than its chunk", false},
        {"TempoOfWrongLength", join({header(0, 1, 96), track({0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1})}), 23, 0,
         "tempo event of 2 bytes", false},
        {"EventsAfterEndOfTrack", join({header(0, 1, 96), track({0x00, 0xC0, 0x01, 0x00, 0xFF, 0x2F, 0x00, 0x00})}), 26,
         0, "1 bytes after the end-of-track event", false},
    };
}

class RefusesDamage : public ::testing::TestWithParam<DamageCase> {};

// Checks the error's separate fields as well as its full message, so neither can change without
// the other being noticed.
TEST_P(RefusesDamage, WithItsPlaceAndReason) {
    const DamageCase& c = GetParam();
    TempDir dir;
    const auto path = dir.write("in.mid", c.file);
    for (const midi::ReadMode mode : {midi::ReadMode::Strict, midi::ReadMode::Lenient}) {
        // Damage that lenient reading can repair raises no error there, so such rows run in strict
        // mode alone.
        if (mode == midi::ReadMode::Lenient && !c.lenientToo) continue;
        try {
            readAll(path, 48000, mode);
            // Reached when nothing was thrown. The failure is not fatal, so the other mode is
            // still tried.
            ADD_FAILURE() << "no error";
        } catch (const midi::MidiFileError& error) {
            EXPECT_EQ(error.offset(), c.offset);
            EXPECT_EQ(error.track(), c.track);
            EXPECT_EQ(error.text(), c.text);
            const std::string place = std::to_string(c.offset);
            // A fault in a track puts the track first and the offset last, as in "track 1: running
            // status with no status at offset 23"; one outside any track leads with the offset, as
            // in "offset 8: unsupported format 3". The stored index 0 is printed as 1.
            EXPECT_EQ(std::string(error.what()),
                      c.track ? "track " + std::to_string(*c.track + 1) + ": " + c.text + " at offset " + place
                              : "offset " + place + ": " + c.text);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SmfReader, RefusesDamage, ::testing::ValuesIn(damageCases()),
                         [](const auto& info) { return info.param.name; });

// A damaged file, the messages that can still be had from it, and the exact warnings in their
// order. It has no rate of its own, since the test reads all of these at 48000.
struct RepairCase {
    std::string name;
    Bytes file;
    std::vector<Read> expected;
    // Whole lines as a user would see them: the place of the first occurrence, what was done about
    // it and, for faults inside tracks, how many tracks were concerned.
    std::vector<std::string> warnings;
};

void PrintTo(const RepairCase& c, std::ostream* out) { *out << c.name; }

// 96 ticks a quarter at 48000: 250 samples a tick at the default tempo, 500 at 1000000 us.
std::vector<RepairCase> repairCases() {
    // In the format 2 case the tempo set at tick 25 stays in force for the tracks that follow, so
    // tick 26 is 25 * 250 + 1 * 500 = 6750. In the RIFF case the data length 27 is 14 of header, 8
    // of chunk header and 5 of track; being odd, it is followed by a pad byte, the lone 0x00
    // before LIST. The track's 0xF1 is at 20 + 14 + 8 + 4 = 46.
    return {
        {"EventsAfterEndOfTrackAreNotRead",
         join({header(0, 1, 96), track(join({{0x00, 0xC0, 0x01}, endOfTrack, {0x00, 0xC0, 0x02}}))}),
         {{0, 0, 0, {0xC0, 0x01}}},
         {"track 1: 3 bytes after the end-of-track event at offset 26; not read (1 track)"}},
        // Bodies at 22, 38, 57 and 70. Track 0 ends at tick 20, track 1 (a tempo change at 25)
        // at 25, track 2 at its last whole event, tick 26; track 3 starts there.
        {"Format2TracksStartWhereTheOneBeforeEnded",
         join({header(2, 4, 96), track({0x0A, 0x90, 0x40, 0x64, 0x0A, 0xFF, 0x2F, 0x00}),
               track(join({{0x05}, tempo1000000, endOfTrack})), track({0x01, 0xC2, 0x01, 0x00, 0xF1}),
               track(join({{0x00, 0xC3, 0x02}, endOfTrack}))}),
         {{10, 2500, 0, {0x90, 0x40, 0x64}}, {26, 6750, 2, {0xC2, 0x01}}, {26, 6750, 3, {0xC3, 0x02}}},
         {"format 2 (independent patterns) at offset 8; its tracks played one after another",
          "track 3: unsupported status byte 0xF1 at offset 61; track ended there (1 track)"}},
        {"TracksBeyondTheDeclaredCountAreNumberedInFileOrder",
         join({header(1, 1, 96), track(join({{0x01, 0xC0, 0x01}, endOfTrack})), chunk("XYZW", {0x00}),
               track(join({{0x00, 0xC1, 0x02}, endOfTrack}))}),
         {{0, 0, 1, {0xC1, 0x02}}, {1, 250, 0, {0xC0, 0x01}}},
         {"header declares 1 track at offset 10; the file holds 2, read them all"}},
        // The data chunk's file starts at 20, so its track's F1 is at 46; the LIST chunk after it
        // is the wrapper's, not the MIDI file's.
        {"RiffRmidOffsetsCountFromTheWrapper",
         join({{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'R', 'M', 'I', 'D', 'd', 'a', 't', 'a', 27, 0, 0, 0},
               header(0, 1, 96),
               track({0x00, 0xC0, 0x01, 0x00, 0xF1}),
               {0x00, 'L', 'I', 'S', 'T', 2, 0, 0, 0, 'a', 'b'}}),
         {{0, 0, 0, {0xC0, 0x01}}},
         {"a Standard MIDI File inside a RIFF RMID wrapper at offset 20; unwrapped",
          "track 1: unsupported status byte 0xF1 at offset 46; track ended there (1 track)"}},
    };
}

class RepairsDamage : public ::testing::TestWithParam<RepairCase> {};

// A repair must lose no more than it has to and must say what it did, so messages and warnings are
// both compared in full.
TEST_P(RepairsDamage, ReadingWhatTheBytesStillTell) {
    const RepairCase& c = GetParam();
    TempDir dir;
    // No mode is passed: the default is the one that repairs.
    const Reading read = readWhole(dir.write("in.mid", c.file), 48000);
    EXPECT_EQ(read.messages, c.expected);
    EXPECT_EQ(read.warnings, c.warnings);
}

INSTANTIATE_TEST_SUITE_P(SmfReader, RepairsDamage, ::testing::ValuesIn(repairCases()),
                         [](const auto& info) { return info.param.name; });

// Repairs of one kind are gathered into a single warning, so a file with the same damage in many
// tracks does not give a line for each.
TEST(SmfReader, CountsEachKindOfRepairWithItsFirstPlace) {
    // Three tracks whose text events run past their chunks, at 26, 38 and 50.
    const Bytes damaged = {0x00, 0xC0, 0x01, 0x00, 0xFF, 0x01, 0x09, 'a'};
    TempDir dir;
    midi::SmfReader reader(
        dir.write("in.mid", join({header(1, 3, 96), track(damaged), track(damaged), track(damaged)})), 48000);
    TimedMessage message;
    int messages = 0;
    // The file is read to its end before the warnings are examined, so that the damage in all
    // three tracks has been met.
    while (reader.next(message))
        ++messages;
    // One from each track: the program change before the text event, which claims 9 bytes where 1
    // is left, must survive the repair.
    EXPECT_EQ(messages, 3);
    // Fatal on failure, because front() on an empty list would be undefined behaviour.
    ASSERT_EQ(reader.warnings().all().size(), 1u);
    const midi::ReadWarnings::Warning& warning = reader.warnings().all().front();
    EXPECT_EQ(warning.kind, midi::Repair::EventPastChunkEnd);
    EXPECT_EQ(warning.count, 3u);
    // The first track's body starts at 22 and its 0xFF is the fifth byte, hence 26. The later
    // occurrences raise the count but leave this place as it is.
    EXPECT_EQ(warning.first.offset, 26u);
    EXPECT_EQ(warning.first.track, 0u);
    EXPECT_EQ(warning.line(), "track 1: text event longer than its chunk at offset 26; track ended there (3 tracks)");
}

TEST(SmfReader, DeliversMessagesBeforeDamageThenStops) {
    TempDir dir;
    const auto path = dir.write("in.mid", join({header(0, 1, 96), track({0x00, 0xC0, 0x01, 0x00, 0xF1})}));
    // The constructor must not throw here even though the file is damaged further on; the error is
    // due when reading arrives at it.
    midi::SmfReader reader(path, 48000, midi::ReadMode::Strict);
    TimedMessage message;
    ASSERT_TRUE(reader.next(message));
    EXPECT_EQ(Bytes(message.bytes.begin(), message.bytes.end()), (Bytes{0xC0, 0x01}));
    EXPECT_THROW(reader.next(message), midi::MidiFileError);
    // After an error the reader counts as finished: another call neither throws again nor tries to
    // go on past the damage.
    EXPECT_FALSE(reader.next(message));
}

TEST(SmfReader, ReportsHeaderFields) {
    TempDir dir;
    const auto path = dir.write("in.mid", join({header(1, 2, 0xE728), track(endOfTrack), track(endOfTrack)}));
    midi::SmfReader reader(path, 44100);
    EXPECT_EQ(reader.format(), 1);
    EXPECT_EQ(reader.trackCount(), 2u);
    // The division 0xE728 has its top bit set and so means SMPTE time: 0xE7 as a signed byte is
    // -25, for 25 frames a second, and 0x28 is 40 ticks a frame.
    EXPECT_EQ(reader.division(), midi::Division::smpte(25, 40));
    EXPECT_EQ(reader.sampleRate(), 44100u);
}

TEST(SmfReader, RefusesSysexLongerThan16MiB) {
    TempDir dir;
    // As a variable-length number this is 0x88 0x80 0x80 0x00, that is 8 shifted left by 21. The
    // chunk length adds 6 for the delta time, the 0xF0 and these four bytes, so the event fits its
    // chunk and the size limit alone can refuse it.
    constexpr std::uint64_t dataLength = 16 * 1024 * 1024; // with its F0, one byte too many
    const Bytes start = join(
        {header(0, 1, 96), {'M', 'T', 'r', 'k'}, bigEndian(6 + dataLength, 4), {0x00, 0xF0, 0x88, 0x80, 0x80, 0x00}});
    const auto path = dir.write("in.mid", start);
    // Growing the file fills it with zero bytes, which are valid sysex data, so 16 MiB need not be
    // built in memory.
    std::filesystem::resize_file(path, start.size() + dataLength);
    // The limit holds in lenient mode too: there it is an error and not a repair.
    for (const midi::ReadMode mode : {midi::ReadMode::Strict, midi::ReadMode::Lenient}) {
        try {
            readAll(path, 48000, mode);
            ADD_FAILURE() << "no error";
        } catch (const midi::MidiFileError& error) {
            EXPECT_EQ(error.offset(), 23u);
            EXPECT_EQ(error.text(), "message longer than 16 MiB");
        }
    }
}

TEST(SmfReader, MergesLongTracksAcrossBufferRefills) {
    // Three tracks whose notes interleave tick by tick, with a sysex far longer than any read
    // buffer in the middle one; 96 ticks a half second is 250 samples a tick at 48000.
    constexpr std::uint32_t notesPerTrack = 20000;
    // The filler 0x55 is below 0x80, so nothing inside the message looks like a status byte.
    const Bytes longSysex = [] {
        Bytes sysex(40000, 0x55);
        sysex.front() = 0xF0;
        sysex.back() = 0xF7;
        return sysex;
    }();
    std::vector<Read> expected;
    Bytes bodies[3];
    // The inner loop over tracks makes event i of track t fall on tick 3 * i + t, so expected is
    // filled in merged order and needs no sorting. For i = 1 and t = 2 that is tick 5, sample
    // 1250.
    for (std::uint32_t i = 0; i < notesPerTrack; ++i) {
        for (std::uint8_t t = 0; t < 3; ++t) {
            const auto data = static_cast<std::uint8_t>(i & 0x7F);
            // The first delta time staggers the tracks at ticks 0, 1 and 2; from then on each
            // steps by 3, so notes of different tracks never share a tick.
            bodies[t].insert(bodies[t].end(),
                             {static_cast<std::uint8_t>(i == 0 ? t : 3), static_cast<std::uint8_t>(0xC0 | t), data});
            expected.push_back({3 * i + t, 250 * (3 * i + t), t, {static_cast<std::uint8_t>(0xC0 | t), data}});
            if (t == 1 && i == notesPerTrack / 2) {
                // 0x82 0xB8 0x3F is 2 * 16384 + 56 * 128 + 63 = 39999, one less than the message's
                // 40000 bytes, because the length in the file leaves out the 0xF0. The zero delta
                // time puts it at the tick of the note just written.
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
    // Compared as a plain truth value, so a mismatch does not print the lists, which hold 60001
    // messages.
    EXPECT_TRUE(read == expected);
}

// Tracks of every count up to past a power of two, some empty, of different lengths, their events
// often at one tick within and across tracks: read in the order of a stable sort by tick, then track.
TEST(SmfReader, MergesAnyNumberOfTracksByTickThenTrack) {
    // The seed is fixed and the numbers are taken by remainder instead of through a standard
    // distribution, whose results differ between libraries, so the same files are built
    // everywhere.
    std::mt19937 random(7);
    for (const std::uint16_t count : {1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 33}) {
        std::vector<Read> expected;
        Bytes file = header(1, count, 96);
        for (std::uint16_t t = 0; t < count; ++t) {
            Bytes body;
            std::uint64_t tick = 0;
            // About one track in five is made empty on purpose, so that the merge meets tracks
            // with nothing to offer from the start.
            const std::uint32_t events = random() % 5 == 0 ? 0 : random() % 200;
            for (std::uint32_t i = 0; i < events; ++i) {
                // Three of the seven are 0, which makes shared ticks frequent. All are below 0x80,
                // so each is a complete one-byte delta time and can be written as it stands.
                constexpr std::uint8_t deltas[] = {0, 0, 0, 1, 2, 5, 40};
                const std::uint8_t delta = deltas[random() % std::size(deltas)];
                // There are 16 channels but up to 33 tracks, so track 16 uses channel 0 again; the
                // order among tracks has to be checked by the track index and not by the status.
                const auto status = static_cast<std::uint8_t>(0xC0 | (t & 0x0F));
                const auto data = static_cast<std::uint8_t>(i & 0x7F);
                body.insert(body.end(), {delta, status, data});
                tick += delta;
                expected.push_back({tick, 250 * tick, t, {status, data}});
            }
            file = join({file, track(join({body, endOfTrack}))});
        }
        // The list was filled track by track, each with rising or equal ticks. A stable sort keeps
        // events of one track at one tick in the order they were written, which an unstable one
        // could break.
        std::stable_sort(expected.begin(), expected.end(), [](const Read& a, const Read& b) {
            return a.tick != b.tick ? a.tick < b.tick : a.track < b.track;
        });
        TempDir dir;
        const std::vector<Read> read = readAll(dir.write("in.mid", file), 48000);
        ASSERT_EQ(read.size(), expected.size()) << count << " tracks";
        EXPECT_TRUE(read == expected) << count << " tracks";
    }
}

// Channel messages whole in the read buffer are read in place, all else by the general rules: with
// enough bytes after it, damage inside a track is met at the same place and for the same reason.
TEST(SmfReader, DamageWithBytesAfterItIsMetAsWithout) {
    struct Case {
        const char* name;
        Bytes body;
        std::uint64_t offset;
        const char* text;
    };
    // Offsets count from the body's start at 22. In the running status case the bytes 0x00 0x90
    // 0x40 0x64 take 22 to 25, the next event's delta time and first data byte 26 and 27, so the
    // misplaced 0xB0 is at 28.
    const Case cases[] = {
        {"NumberLongerThanFourBytes", {0x81, 0x81, 0x81, 0x81, 0x00, 0xC0, 0x01}, 22,
         "variable-length number longer than 4 bytes"},
        {"RunningStatusWithNoStatus", {0x00, 0x40, 0x64}, 23, "running status with no status"},
        {"RunningStatusAfterMeta", {0x00, 0x90, 0x40, 0x64, 0x00, 0xFF, 0x01, 0x00, 0x00, 0x41, 0x64}, 27,
         "running status after a meta event"},
        {"RunningStatusAfterSysex", {0x00, 0x90, 0x40, 0x64, 0x00, 0xF0, 0x01, 0xF7, 0x00, 0x41, 0x64}, 27,
         "running status after a system exclusive event"},
        {"SystemCommonStatus", {0x00, 0xC0, 0x01, 0x00, 0xF1, 0x01}, 26, "unsupported status byte 0xF1"},
        {"StatusAsFirstDataByte", {0x00, 0x90, 0x90, 0x40}, 24, "expected a data byte, found 0x90"},
        {"StatusAsSecondDataByte", {0x00, 0x90, 0x40, 0x90}, 25, "expected a data byte, found 0x90"},
        {"StatusAsDataUnderRunningStatus", {0x00, 0x90, 0x40, 0x64, 0x00, 0x41, 0xB0}, 28,
         "expected a data byte, found 0xB0"},
        {"StatusAsDataOfTwoByteMessage", {0x00, 0xC0, 0x01, 0x00, 0xC0, 0xC0}, 27, "expected a data byte, found 0xC0"},
    };
    // Twelve bytes of complete program changes, well formed by themselves, so the damage before
    // them stays the first thing wrong.
    const Bytes spare = {0x00, 0xC0, 0x01, 0x00, 0xC0, 0x02, 0x00, 0xC0, 0x03, 0x00, 0xC0, 0x04};
    for (const Case& c : cases) {
        // Without the spare bytes the damage lies near the end of the data; with them a whole
        // event's worth of bytes follows it. Both must give the same offset and text.
        for (const bool withSpare : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (withSpare ? " with bytes after it" : ""));
            TempDir dir;
            const Bytes body = withSpare ? join({c.body, spare}) : c.body;
            const auto path = dir.write("in.mid", join({header(0, 1, 96), track(body)}));
            try {
                readAll(path, 48000, midi::ReadMode::Strict);
                ADD_FAILURE() << "no error";
            } catch (const midi::MidiFileError& error) {
                EXPECT_EQ(error.offset(), c.offset);
                EXPECT_EQ(error.text(), c.text);
            }
        }
    }
}

// A long track of every shape of event (delta times of 1 to 4 bytes, running status and new status,
// messages of 2 and 3 bytes, meta events, system exclusives and escapes between them), across many
// refills of the read buffer, reads back as it was written.
TEST(SmfReader, EveryShapeOfEventReadsBackAcrossRefills) {
    std::vector<Read> expected;
    Bytes body;
    std::uint64_t tick = 0;
    std::uint32_t seed = 12345;
    const auto random = [&seed](std::uint32_t below) {
        // Unsigned arithmetic wraps by definition, so the sequence is the same on every platform.
        // The upper half is used because the low bits of such a generator repeat after short
        // periods.
        seed = seed * 1103515245 + 12345;
        return (seed >> 16) % below;
    };
    std::uint8_t running = 0;
    for (int i = 0; i < 60000; ++i) {
        // Both sides of each step in encoded length: 0x7F takes one byte and 0x80 two, 0x3FFF two
        // and 0x4000 three, 0x1FFFFF three and 0x200000 four.
        const std::uint32_t deltas[] = {0, 1, 0x7F, 0x80, 0x3FFF, 0x4000, 0x1FFFFF, 0x200000};
        const std::uint32_t delta = deltas[random(100) < 70 ? random(2) : random(8)];
        // Writes the higher groups of seven bits, leaving out leading zero groups but keeping zero
        // groups after the first one written. For 0x4000 the shifts give nothing, 0x81 and 0x80,
        // and the last byte is 0x00.
        for (int shift = 21; shift > 0; shift -= 7)
            if (delta >> shift) body.push_back(static_cast<std::uint8_t>(0x80 | ((delta >> shift) & 0x7F)));
        body.push_back(static_cast<std::uint8_t>(delta & 0x7F));
        // Added before the kind of event is chosen: a meta event gives no message, yet its delta
        // time still moves everything after it.
        tick += delta;
        const std::uint32_t what = random(100);
        if (what < 4) { // a meta event, which cancels running status
            body.insert(body.end(), {0xFF, 0x01, 0x02, 'a', 'b'});
            // Zero stands for no running status, so the next channel message is forced to write
            // its own; leaving it out here would make the file invalid.
            running = 0;
            continue;
        }
        if (what < 6) {
            body.insert(body.end(), {0xF0, 0x03, 0x7E, 0x01, 0xF7});
            expected.push_back({tick, 0, 0, {0xF0, 0x7E, 0x01, 0xF7}});
            running = 0;
            continue;
        }
        if (what < 7) {
            // The 0xF7 and the length frame the escape and are not sent, so the message expected
            // is just the two bytes after them.
            body.insert(body.end(), {0xF7, 0x02, 0xF3, 0x01});
            expected.push_back({tick, 0, 0, {0xF3, 0x01}});
            running = 0;
            continue;
        }
        const std::uint8_t statuses[] = {0x90, 0x80, 0xB3, 0xC5, 0xD9, 0xE0, 0xAF};
        // From 7 to 59 the current status is kept if there is one; otherwise a status is drawn. A
        // draw may hit the current one again, and then the byte is left out as well.
        const std::uint8_t status = running != 0 && what < 60 ? running : statuses[random(7)];
        if (status != running) body.push_back(status);
        running = status;
        Bytes message = {status, static_cast<std::uint8_t>(random(128))};
        // Statuses 0xC0 to 0xDF, program change and channel pressure, carry one data byte; masking
        // with 0xE0 maps both kinds to 0xC0. The others drawn here carry two.
        if ((status & 0xE0) != 0xC0) message.push_back(static_cast<std::uint8_t>(random(128)));
        body.insert(body.end(), message.begin() + 1, message.end());
        expected.push_back({tick, 0, 0, message});
    }
    body.insert(body.end(), endOfTrack.begin(), endOfTrack.end());
    // 1 tick a sample: 25000 ticks a quarter of half a second at 50000 Hz.
    TempDir dir;
    const auto path = dir.write("in.mid", join({header(0, 1, 25000), track(body)}));
    // The samples were left at 0 while building and have to be filled in before the comparison.
    // Half a second at 50000 Hz is 25000 samples, as many as the ticks in a quarter, so the two
    // are equal.
    for (Read& read : expected)
        read.sample = read.tick;
    const Reading read = readWhole(path, 50000, midi::ReadMode::Strict);
    ASSERT_EQ(read.messages.size(), expected.size());
    EXPECT_TRUE(read.messages == expected);
    EXPECT_TRUE(read.warnings.empty());
}

// A short file is read whole into memory at once, a longer one through the file: either way it
// reads the same, damage included, on both sides of the size where one gives way to the other.
TEST(SmfReader, ReadsAlikeHeldInMemoryOrThroughTheFile) {
    // Builds a file whose size is set by the length of a text event, which gives no message; the
    // messages are therefore the same at any size.
    const auto fileOf = [](std::size_t textLength) {
        Bytes first = {0x00, 0xFF, 0x01};
        // Always three bytes, even where fewer would do, so one more byte of text is exactly one
        // more byte of file. This holds for lengths below 2^21.
        const Bytes length = {static_cast<std::uint8_t>(0x80 | (textLength >> 14 & 0x7F)),
                              static_cast<std::uint8_t>(0x80 | (textLength >> 7 & 0x7F)),
                              static_cast<std::uint8_t>(textLength & 0x7F)};
        first.insert(first.end(), length.begin(), length.end());
        first.insert(first.end(), textLength, 'x');
        first.insert(first.end(), {0x00, 0x90, 0x40, 0x64, 0x60, 0x80, 0x40, 0x00});
        first.insert(first.end(), endOfTrack.begin(), endOfTrack.end());
        // The second track says it is longer than what the file still holds.
        Bytes second = {'M', 'T', 'r', 'k', 0x00, 0x00, 0x01, 0x00, 0x10, 0xC1, 0x05, 0x10, 0xC1, 0x06};
        // The second track declares 256 bytes but the file ends after 6, so the damage lies at the
        // very end, far behind the text event.
        return join({header(1, 2, 96), track(first), second});
    };
    const std::vector<Read> expected = {
        {0, 0, 0, {0x90, 0x40, 0x64}},
        {16, 4000, 1, {0xC1, 0x05}},
        {32, 8000, 1, {0xC1, 0x06}},
        {96, 24000, 0, {0x80, 0x40, 0x00}},
    };
    // All that is not text: 14 of header, 8 and 18 for the first track, 14 for the second, 54 in
    // all. A file of 65536 bytes thus needs 65482 of text.
    const std::size_t base = fileOf(20000).size() - 20000;
    for (const std::size_t size :
         {std::size_t{60000}, std::size_t{65535}, std::size_t{65536}, std::size_t{65537}, std::size_t{70000}}) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        TempDir dir;
        const Bytes bytes = fileOf(size - base);
        // Guards the test itself: if the sizes were off, the boundary would not be met from both
        // sides.
        ASSERT_EQ(bytes.size(), size);
        const Reading read = readWhole(dir.write("in.mid", bytes), 48000);
        EXPECT_TRUE(read.messages == expected);
        ASSERT_EQ(read.warnings.size(), 1U);
        EXPECT_NE(read.warnings[0].find("longer than the file"), std::string::npos) << read.warnings[0];
        // Strict reading of the same file must refuse the short second track, whatever the file's
        // size.
        EXPECT_THROW(readAll(dir.path("in.mid"), 48000, midi::ReadMode::Strict), midi::MidiFileError);
    }
}

TEST(SmfReader, FileThatCannotBeOpenedThrows) {
    TempDir dir;
    // The constructor itself must throw, before any message is asked for. A type derived from
    // std::runtime_error is accepted too.
    EXPECT_THROW(midi::SmfReader(dir.path("missing.mid"), 48000), std::runtime_error);
}

} // namespace
