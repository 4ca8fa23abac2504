// `ovhost log` of damaged MIDI files: each repair the bytes leave no doubt about is made, the log
// holds exactly what the bytes still tell (samples worked out by hand in the comments), and one
// warning line a kind says what was repaired; `--quiet` silences the warnings, `--strict` refuses
// the same files with one error line and no log.

#include "tests/tool/ToolSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tooltest;

namespace {

struct RepairCase {
    std::string name;
    Bytes file;
    std::vector<Record> expected;      // the log, at 48000 Hz in blocks of 256
    std::vector<std::string> warnings; // each after "ovhost: <file>: warning: "
    std::string error;                 // under --strict, after "ovhost: <file>: "
};

void PrintTo(const RepairCase& c, std::ostream* out) { *out << c.name; }

// 96 ticks a quarter at the default 500000 us: a tick is 250 samples at 48000. In a file of one
// track the header takes bytes 0-13, the track's length is at 18 and its body starts at 22.
constexpr std::uint16_t Division = 96;
const Bytes noteOn = {0x90, 0x3C, 0x40};
const Bytes endOfTrack = {0x00, 0xFF, 0x2F, 0x00};

Bytes oneTrack(const Bytes& body) { return join({header(0, 1, Division), chunk("MTrk", body)}); }

Bytes withEnd(const Bytes& body) { return join({body, endOfTrack}); }

// A RIFF chunk: its type, a little-endian length, the body and a pad byte when the length is odd.
Bytes riffChunk(const char* type, const Bytes& body) {
    Bytes bytes(type, type + 4);
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<std::uint8_t>(body.size() >> shift));
    bytes.insert(bytes.end(), body.begin(), body.end());
    if (body.size() % 2 != 0) bytes.push_back(0);
    return bytes;
}

// A format 0 file of one note at tick 0, 30 bytes long.
const Bytes plainFile = oneTrack(withEnd({0x00, 0x90, 0x3C, 0x40}));

std::vector<RepairCase> runningStatusCases() {
    return {
        // Metas at 27 and 35; the notes after them (16 and 32 ticks) keep the note-on status.
        {"RunningStatusAfterAMetaEventKeepsTheLastChannelStatus",
         oneTrack(withEnd({0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x01, 0x00, 0x10, 0x3E, 0x40, 0x00, 0xFF, 0x06, 0x00,
                           0x10, 0x40, 0x40})),
         {{0, noteOn}, {4000, {0x90, 0x3E, 0x40}}, {8000, {0x90, 0x40, 0x40}}},
         {"track 1: running status after a meta event at offset 27; status 0x90 kept in force (2 events)"},
         "track 1: running status after a meta event at offset 27"},
        {"RunningStatusAfterASysex",
         oneTrack(withEnd({0x00, 0x90, 0x3C, 0x40, 0x00, 0xF0, 0x01, 0xF7, 0x00, 0x3E, 0x40})),
         {{0, noteOn}, {0, {0xF0, 0xF7}}, {0, {0x90, 0x3E, 0x40}}},
         {"track 1: running status after a system exclusive event at offset 27; status 0x90 kept in force (1 event)"},
         "track 1: running status after a system exclusive event at offset 27"},
        {"RunningStatusAfterAnEscape",
         oneTrack(withEnd({0x00, 0xC0, 0x05, 0x00, 0xF7, 0x01, 0xF8, 0x00, 0x06})),
         {{0, {0xC0, 0x05}}, {0, {0xF8}}, {0, {0xC0, 0x06}}},
         {"track 1: running status after an escape event at offset 26; status 0xC0 kept in force (1 event)"},
         "track 1: running status after an escape event at offset 26"},
        // A text of two bytes first, so its other bytes are read as events: 'c' a delta and 'd'
        // a data byte with no status before it. The second track (body at 39) is still read.
        {"RunningStatusWithNoStatusEndsTheTrack",
         join({header(1, 2, Division), chunk("MTrk", withEnd({0x00, 0xFF, 0x01, 0x02, 'a', 'b', 'c', 'd', 'e'})),
               chunk("MTrk", withEnd({0x01, 0x90, 0x3C, 0x40}))}),
         {{250, noteOn}},
         {"track 1: running status with no status at offset 29; track ended there (1 track)"},
         "track 1: running status with no status at offset 29"},
        // The second track's body starts at 38: running status does not carry over from the first.
        {"RunningStatusDoesNotCarryIntoTheNextTrack",
         join({header(1, 2, Division), chunk("MTrk", withEnd({0x00, 0x90, 0x3C, 0x40})),
               chunk("MTrk", withEnd({0x00, 0x3E, 0x40}))}),
         {{0, noteOn}},
         {"track 2: running status with no status at offset 39; track ended there (1 track)"},
         "track 2: running status with no status at offset 39"},
    };
}

std::vector<RepairCase> trackEndingCases() {
    return {
        // Three tracks, bodies at 22, 39 and 54: a text event (at 26) and a lyric (at 58) declare
        // more bytes than their chunks hold; the tracks end there and the middle one is whole.
        {"MetaEventLongerThanItsChunkEndsTheTrack",
         join({header(1, 3, Division), chunk("MTrk", {0x00, 0xC0, 0x05, 0x00, 0xFF, 0x01, 0x10, 'a', 'b'}),
               chunk("MTrk", withEnd({0x00, 0xC1, 0x06})),
               chunk("MTrk", {0x00, 0xC2, 0x07, 0x10, 0xFF, 0x05, 0x08, 'x'})}),
         {{0, {0xC0, 0x05}}, {0, {0xC1, 0x06}}, {0, {0xC2, 0x07}}},
         {"track 1: text event longer than its chunk at offset 26; track ended there (2 tracks)"},
         "track 1: text event longer than its chunk at offset 26"},
        {"SysexLongerThanItsChunkEndsTheTrack",
         oneTrack({0x00, 0xC0, 0x05, 0x00, 0xF0, 0x05, 0x01, 0xF7}),
         {{0, {0xC0, 0x05}}},
         {"track 1: system exclusive event longer than its chunk at offset 26; track ended there (1 track)"},
         "track 1: system exclusive event longer than its chunk at offset 26"},
        // The length 2^28 + 2^21 + 2^14 + 2^7 + 1 is read from its five bytes, then is too long.
        {"SysexLengthOfFiveBytesIsReadThenTooLong",
         oneTrack({0x00, 0x90, 0x3C, 0x40, 0x00, 0xF0, 0x81, 0x81, 0x81, 0x81, 0x01, 0xF7}),
         {{0, noteOn}},
         {"track 1: variable-length number of 5 bytes at offset 28; read as 270549121 (1 number)",
          "track 1: system exclusive event longer than its chunk at offset 27; track ended there (1 track)"},
         "track 1: variable-length number longer than 4 bytes at offset 28"},
        {"SystemCommonStatusEndsTheTrack",
         oneTrack(withEnd({0x00, 0xC0, 0x05, 0x00, 0xF1, 0x01, 0x00, 0xC0, 0x06})),
         {{0, {0xC0, 0x05}}},
         {"track 1: unsupported status byte 0xF1 at offset 26; track ended there (1 track)"},
         "track 1: unsupported status byte 0xF1 at offset 26"},
        // A program change whose data byte is missing: the end-of-track event's FF stands there.
        {"StatusWhereADataByteBelongsEndsTheTrack",
         oneTrack({0x00, 0x90, 0x3C, 0x40, 0x00, 0xC0, 0xFF, 0x2F, 0x00}),
         {{0, noteOn}},
         {"track 1: expected a data byte, found 0xFF at offset 28; track ended there (1 track)"},
         "track 1: expected a data byte, found 0xFF at offset 28"},
        {"EventCutByItsChunksEndEndsTheTrack",
         oneTrack({0x00, 0xC0, 0x05, 0x10, 0x90, 0x3C}),
         {{0, {0xC0, 0x05}}},
         {"track 1: truncated event at offset 25; track ended there (1 track)"},
         "track 1: truncated event at offset 25"},
        // Five bytes 90 80 80 80 00 make 2^32.
        {"NumberBeyond32BitsEndsTheTrack",
         oneTrack(withEnd({0x00, 0xC0, 0x05, 0x90, 0x80, 0x80, 0x80, 0x00, 0xC0, 0x06})),
         {{0, {0xC0, 0x05}}},
         {"track 1: variable-length number beyond 32 bits at offset 25; track ended there (1 track)"},
         "track 1: variable-length number longer than 4 bytes at offset 25"},
    };
}

std::vector<RepairCase> valueCases() {
    return {
        // Delta 80 80 80 80 01 is 1 tick: 250 samples.
        {"NumberOfFiveBytesIsReadAsItsValue",
         oneTrack(withEnd({0x80, 0x80, 0x80, 0x80, 0x01, 0x90, 0x3C, 0x40})),
         {{250, noteOn}},
         {"track 1: variable-length number of 5 bytes at offset 22; read as 1 (1 number)"},
         "track 1: variable-length number longer than 4 bytes at offset 22"},
        // 1000000 us a quarter from its first three bytes: 96 ticks are 48000 samples.
        {"TempoOfFourBytesIsReadFromItsFirstThree",
         oneTrack(withEnd({0x00, 0xFF, 0x51, 0x04, 0x0F, 0x42, 0x40, 0x00, 0x60, 0x90, 0x3C, 0x40})),
         {{48000, noteOn}},
         {"track 1: tempo event of 4 bytes at offset 23; its first 3 read (1 event)"},
         "track 1: tempo event of 4 bytes at offset 23"},
        // The tempo stays 500000 us a quarter: 96 ticks are 24000 samples.
        {"TempoOfTwoBytesIsIgnored",
         oneTrack(withEnd({0x00, 0xFF, 0x51, 0x02, 0x0F, 0x42, 0x60, 0x90, 0x3C, 0x40})),
         {{24000, noteOn}},
         {"track 1: tempo event of 2 bytes at offset 23; ignored (1 event)"},
         "track 1: tempo event of 2 bytes at offset 23"},
        {"EventsAfterEndOfTrackAreNotRead",
         oneTrack({0x00, 0xC0, 0x05, 0x00, 0xFF, 0x2F, 0x00, 0x00, 0xC0, 0x06}),
         {{0, {0xC0, 0x05}}},
         {"track 1: 3 bytes after the end-of-track event at offset 26; not read (1 track)"},
         "track 1: 3 bytes after the end-of-track event at offset 26"},
    };
}

std::vector<RepairCase> layoutCases() {
    return {
        // The chunk declares 100 bytes, 9 are there: ticks 0 and 16, the cut note not read.
        {"LastChunkPastTheEndOfTheFileIsReadToTheEnd",
         join({header(0, 1, Division),
               {'M', 'T', 'r', 'k', 0, 0, 0, 100},
               {0x00, 0xC0, 0x05, 0x10, 0xC0, 0x06, 0x20, 0x90, 0x3C}}),
         {{0, {0xC0, 0x05}}, {4000, {0xC0, 0x06}}},
         {"track 1: track chunk 91 bytes longer than the file at offset 18; read to the end of the file"},
         "track 1: truncated chunk at offset 18"},
        {"UnknownChunkPastTheEndOfTheFileIsPassedOver",
         join({plainFile, {'X', 'F', 'I', 'L', 0, 0, 0, 10, 0x01, 0x02}}),
         {{0, noteOn}},
         {"chunk XFIL 8 bytes longer than the file at offset 34; passed over"},
         "offset 34: truncated chunk"},
        {"FewerTracksThanTheHeaderDeclares",
         join({header(1, 3, Division), chunk("MTrk", withEnd({0x00, 0xC0, 0x05})),
               chunk("MTrk", withEnd({0x01, 0xC1, 0x06}))}),
         {{0, {0xC0, 0x05}}, {250, {0xC1, 0x06}}},
         {"header declares 3 tracks at offset 10; the file holds 2, read them"},
         "offset 10: expected 3 tracks, found 2"},
        {"MoreTracksThanTheHeaderDeclares",
         join({header(1, 1, Division), chunk("MTrk", withEnd({0x00, 0xC0, 0x05})),
               chunk("MTrk", withEnd({0x01, 0xC1, 0x06}))}),
         {{0, {0xC0, 0x05}}, {250, {0xC1, 0x06}}},
         {"header declares 1 track at offset 10; the file holds 2, read them all"},
         "offset 10: expected 1 track, found 2"},
        {"EmptyTrackFollowedByItsDataIsNotRead",
         join({header(0, 1, Division), chunk("MTrk", {}), withEnd({0x00, 0x90, 0x3C, 0x40})}),
         {},
         {"track 1: track chunk of length 0 followed by 8 bytes of what looks like its data at offset 22; not read"},
         "track 1: track chunk of length 0 followed by 8 bytes of what looks like its data at offset 22"},
        {"BytesAfterTheChunksThatFormNoChunkAreNotRead",
         join({plainFile, {'j', 'u', 'n', 'k'}}),
         {{0, noteOn}},
         {"4 bytes that form no chunk at offset 30; not read"},
         "offset 30: truncated chunk"},
        // One file twice over: the copy from the second header on is another file.
        {"SecondFileAppendedIsNotRead",
         join({plainFile, plainFile}),
         {{0, noteOn}},
         {"a second MThd header at offset 30; the 30 bytes from there not read"},
         "offset 30: a second MThd header"},
        // The header's three bytes are all there is of the track chunk's: no track at all.
        {"ChunkHeaderCutShortIsNoTrack",
         join({header(0, 1, Division), {'M', 'T', 'r'}}),
         {},
         {"3 bytes that form no chunk at offset 14; not read",
          "header declares 1 track at offset 10; the file holds 0, read them"},
         "offset 14: truncated chunk"},
        // A LIST chunk of odd length (padded) before the data chunk, whose file starts at 32.
        {"RiffRmidFileIsUnwrapped",
         join({{'R', 'I', 'F', 'F'},
               {0, 0, 0, 0},
               {'R', 'M', 'I', 'D'},
               riffChunk("LIST", {'I', 'N', 'F'}),
               riffChunk("data", plainFile)}),
         {{0, noteOn}},
         {"a Standard MIDI File inside a RIFF RMID wrapper at offset 32; unwrapped"},
         "offset 32: a Standard MIDI File inside a RIFF RMID wrapper, which strict reading refuses"},
        // The first track ends at tick 128 (its end-of-track event 32 ticks after the note off),
        // so the second one's ticks 0 and 16 are 128 and 144: 32000 and 36000 samples.
        {"Format2TracksPlayOneAfterAnother",
         join({header(2, 2, Division),
               chunk("MTrk", {0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x00, 0x20, 0xFF, 0x2F, 0x00}),
               chunk("MTrk", withEnd({0x00, 0x90, 0x3E, 0x40, 0x10, 0x80, 0x3E, 0x00}))}),
         {{0, noteOn}, {24000, {0x80, 0x3C, 0x00}}, {32000, {0x90, 0x3E, 0x40}}, {36000, {0x80, 0x3E, 0x00}}},
         {"format 2 (independent patterns) at offset 8; its tracks played one after another"},
         "offset 8: format 2 (independent patterns), which strict reading refuses"},
        // Kinds come in the order they were met: the layout's, then the tracks' as they are merged.
        {"SeveralKindsOneLineEach",
         join({header(1, 3, Division),
               chunk("MTrk", withEnd({0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x01, 0x00, 0x10, 0x3E, 0x40})),
               chunk("MTrk", {0x00, 0xC1, 0x06, 0x00, 0xFF, 0x03, 0x10, 'n'})}),
         {{0, noteOn}, {0, {0xC1, 0x06}}, {4000, {0x90, 0x3E, 0x40}}},
         {"header declares 3 tracks at offset 10; the file holds 2, read them",
          "track 1: running status after a meta event at offset 27; status 0x90 kept in force (1 event)",
          "track 2: track name longer than its chunk at offset 49; track ended there (1 track)"},
         "offset 10: expected 3 tracks, found 2"},
    };
}

std::vector<RepairCase> repairCases() {
    std::vector<RepairCase> all;
    for (auto group : {runningStatusCases, trackEndingCases, valueCases, layoutCases}) {
        for (RepairCase& c : group())
            all.push_back(std::move(c));
    }
    return all;
}

std::string warningLines(const std::filesystem::path& input, const std::vector<std::string>& warnings) {
    std::string text;
    for (const std::string& warning : warnings)
        text += "ovhost: " + input.string() + ": warning: " + warning + "\n";
    return text;
}

class DamagedFile : public ::testing::TestWithParam<RepairCase> {};

TEST_P(DamagedFile, IsReadWithOneWarningAKind) {
    const RepairCase& c = GetParam();
    Scratch scratch;
    const auto input = scratch.write("in.mid", c.file);
    for (const char* blocks : {"256", "1"}) {
        const Result run = ovhost(scratch, {"log", "--block-size", blocks, input, scratch.path("out.txt")});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(withoutSummary(run.err, "log"), warningLines(input, c.warnings));
        EXPECT_EQ(readFile(scratch.path("out.txt")), logText(48000, std::stoi(blocks), c.expected));
    }
}

TEST_P(DamagedFile, IsReadSilentlyWithQuiet) {
    const RepairCase& c = GetParam();
    Scratch scratch;
    const auto input = scratch.write("in.mid", c.file);
    const Result run = ovhost(scratch, {"log", "--quiet", input, scratch.path("out.txt")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(readFile(scratch.path("out.txt")), logText(48000, 256, c.expected));
}

TEST_P(DamagedFile, IsRefusedWithStrictLeavingNoLog) {
    const RepairCase& c = GetParam();
    Scratch scratch;
    const auto input = scratch.write("in.mid", c.file);
    for (const char* blocks : {"256", "1"}) {
        const Result run = ovhost(scratch, {"log", "--strict", "--block-size", blocks, input, scratch.path("out.txt")});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "ovhost: " + input.string() + ": " + c.error + "\n");
        EXPECT_EQ(scratch.names(), std::vector<std::string>{"in.mid"});
    }
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedFile, ::testing::ValuesIn(repairCases()),
                         [](const ::testing::TestParamInfo<RepairCase>& info) { return info.param.name; });

TEST(LenientReading, WellFormedFileGivesTheSameLogWithAndWithoutStrictAndNoWarning) {
    Scratch scratch;
    const auto input =
        scratch.write("in.mid", midiFile(1, 480,
                                         {Track().tempo(0, 600000).at(0, noteOn).at(480, {0x80, 0x3C, 0x00}),
                                          Track().at(1, {0xF0, 0x02, 0x01, 0xF7}).at(2, {0xC1, 0x05})}));
    const Result lenient = ovhost(scratch, {"log", input, scratch.path("lenient.txt")});
    const Result strict = ovhost(scratch, {"log", "--strict", input, scratch.path("strict.txt")});
    ASSERT_EQ(lenient.status, 0) << lenient.err;
    ASSERT_EQ(strict.status, 0) << strict.err;
    EXPECT_EQ(withoutSummary(lenient.err, "log"), "");
    EXPECT_EQ(withoutSummary(strict.err, "log"), "");
    EXPECT_EQ(readFile(scratch.path("lenient.txt")), readFile(scratch.path("strict.txt")));
}

TEST(LenientReading, HelpSaysHowFormat2IsPlayedAndWhatStrictAndQuietDo) {
    Scratch scratch;
    const Result help = ovhost(scratch, {"log", "--help"});
    ASSERT_EQ(help.status, 0) << help.err;
    for (const char* text : {"format 0, 1 or 2 (whose tracks are played one after another)", "RIFF RMID",
                             "--strict", "--quiet", "one warning line on standard error for"}) {
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    }
}

} // namespace
