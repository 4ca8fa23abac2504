// Inputs the tool cannot use: each is one line naming the file, where in it and what is wrong,
// exit status 2, and no output file (nor any temporary) left behind.

#include "tests/tool/ToolSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tooltest;

namespace {

struct DamageCase {
    std::string name;
    Bytes file;
    std::string error; // after "ovhost: <file>: "
};

void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }

// The header chunk takes bytes 0-13; a first track's length is at 18 and its body starts at 22.
const Bytes goodHeader = header(0, 1, 96);

Bytes withTrackBody(const Bytes& body) { return join({goodHeader, chunk("MTrk", body)}); }

std::vector<DamageCase> damageCases() {
    return {
        {"NotAMidiFile", {'R', 'I', 'F', 'F', 0, 0, 0, 4, 'M', 'I', 'D', 'I'}, "offset 0: no MThd header"},
        {"TruncatedHeaderChunk", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0}, "offset 4: truncated chunk"},
        {"HeaderLengthBelowSix", {'M', 'T', 'h', 'd', 0, 0, 0, 5, 0, 0, 0, 1, 0}, "offset 4: bad length"},
        {"UnsupportedFormat2", join({header(2, 1, 96), Track().at(0, {0x90, 0x3C, 0x40}).chunk()}),
         "offset 8: unsupported format 2"},
        {"ZeroTicksPerQuarter", join({header(0, 1, 0), Track().chunk()}), "offset 12: zero ticks per quarter note"},
        {"UnsupportedSmpteFrameRate", join({header(0, 1, smpte(23, 40)), Track().chunk()}),
         "offset 12: unsupported SMPTE frame rate"},
        {"TruncatedTrackChunk", join({goodHeader, {'M', 'T', 'r', 'k', 0, 0, 0, 0x20, 0x00, 0x90, 0x3C, 0x40}}),
         "offset 18: truncated chunk"},
        {"TruncatedChunkHeader", join({goodHeader, {'M', 'T', 'r'}}), "offset 14: truncated chunk"},
        {"FewerTracksThanDeclared", join({header(1, 2, 96), Track().at(0, {0x90, 0x3C, 0x40}).chunk()}),
         "offset 30: expected 2 tracks, found 1"},
        // The note at 22 is logged before the damage at 26 is met; the log must still go.
        {"VariableLengthDeltaOfFiveBytes",
         withTrackBody({0x00, 0x90, 0x3C, 0x40, 0x81, 0x81, 0x81, 0x81, 0x01, 0x80, 0x3C, 0x00}),
         "offset 26: variable-length number longer than 4 bytes"},
        {"VariableLengthSysexLengthOfFiveBytes", withTrackBody({0x00, 0xF0, 0x81, 0x81, 0x81, 0x81, 0x01, 0xF7}),
         "offset 24: variable-length number longer than 4 bytes"},
        {"RunningStatusWithNoStatus", withTrackBody({0x00, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00}),
         "offset 23: running status with no status"},
        {"RunningStatusCancelledByAMetaEvent",
         withTrackBody({0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x01, 0x00, 0x00, 0x3E, 0x40}),
         "offset 31: running status with no status"},
        {"RunningStatusCancelledByASysex",
         withTrackBody({0x00, 0x90, 0x3C, 0x40, 0x00, 0xF0, 0x01, 0xF7, 0x00, 0x3E, 0x40}),
         "offset 31: running status with no status"},
        // The second track's body starts at 38, after the first track's 16 bytes.
        {"RunningStatusDoesNotCarryIntoTheNextTrack",
         join({header(1, 2, 96), Track().at(0, {0x90, 0x3C, 0x40}).chunk(), Track().at(0, {0x3E, 0x40}).chunk()}),
         "offset 39: running status with no status"},
        {"TrackEndsInsideAnEvent", withTrackBody({0x00, 0x90, 0x3C}), "offset 22: truncated event"},
        {"StatusWhereADataByteBelongs", withTrackBody({0x00, 0x90, 0x3C, 0x90, 0x00, 0xFF, 0x2F, 0x00}),
         "offset 25: expected a data byte, found 0x90"},
        {"SystemCommonStatusInATrack", withTrackBody({0x00, 0xF1, 0x10, 0x00, 0xFF, 0x2F, 0x00}),
         "offset 23: unsupported status byte 0xF1"},
        {"TempoEventOfTwoBytes", withTrackBody({0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1, 0x00, 0xFF, 0x2F, 0x00}),
         "offset 23: tempo event of 2 bytes"},
    };
}

class DamagedMidiFile : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedMidiFile, IsOneLineErrorWithNoLogLeftBehind) {
    const DamageCase& c = GetParam();
    Scratch scratch;
    const auto input = scratch.write("in.mid", c.file);
    for (const char* blocks : {"256", "1"}) {
        const Result run = ovhost(scratch, {"log", "--block-size", blocks, input, scratch.path("out.txt")});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "ovhost: " + input.string() + ": " + c.error + "\n");
        EXPECT_EQ(scratch.names(), std::vector<std::string>{"in.mid"});
    }
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedMidiFile, ::testing::ValuesIn(damageCases()),
                         [](const ::testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

TEST(DamagedInput, DamageAfterAnExistingLogLeavesItAsItWas) {
    Scratch scratch;
    const auto input = scratch.write("in.mid", withTrackBody({0x00, 0x90, 0x3C, 0x40, 0x00, 0x3C}));
    const auto output = scratch.write("out.txt", std::string("the previous log\n"));
    const Result run = ovhost(scratch, {"log", input, output});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(readFile(output), "the previous log\n");
    EXPECT_EQ(scratch.names(), (std::vector<std::string>{"in.mid", "out.txt"}));
}

TEST(DamagedInput, MissingInputsAreErrorsNamingTheFile) {
    Scratch scratch;
    const auto missingMidi = scratch.path("missing.mid");
    const auto missingLog = scratch.path("missing.txt");
    struct Refusal {
        std::vector<std::string> args;
        std::string named;
    };
    for (const Refusal& refusal : {Refusal{{"log", missingMidi, scratch.path("out.txt")}, missingMidi},
                                   Refusal{{"play", missingLog, scratch.path("out.mid")}, missingLog}}) {
        const Result run = ovhost(scratch, refusal.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(lines(run.err).size(), 1u) << run.err;
        EXPECT_THAT(run.err, ::testing::HasSubstr(refusal.named));
    }
    EXPECT_EQ(scratch.names(), std::vector<std::string>{});
}

TEST(DamagedInput, OutputsThatCannotBeWrittenAreErrorsLeavingNothing) {
    Scratch scratch;
    const auto midi = scratch.write("in.mid", midiFile(0, 480, {Track().at(0, {0x90, 0x3C, 0x64})}));
    const auto log = scratch.write("in.txt", logText(48000, 256, {{0, {0x90, 0x3C, 0x64}}}));
    const auto missing = scratch.path("no-such-folder");
    std::filesystem::create_directory(scratch.path("folder.txt"));
    std::filesystem::create_directory(scratch.path("folder.mid"));
    struct Refusal {
        std::vector<std::string> args;
        std::filesystem::path output;
    };
    for (const Refusal& refusal : {
             Refusal{{"log", midi, missing / "out.txt"}, missing / "out.txt"},
             Refusal{{"play", log, missing / "out.mid"}, missing / "out.mid"},
             Refusal{{"log", midi, scratch.path("folder.txt")}, scratch.path("folder.txt")},
             Refusal{{"play", log, scratch.path("folder.mid")}, scratch.path("folder.mid")},
         }) {
        const Result run = ovhost(scratch, refusal.args);
        EXPECT_EQ(run.status, 2) << refusal.output;
        EXPECT_EQ(lines(run.err).size(), 1u) << run.err;
        EXPECT_THAT(run.err, ::testing::HasSubstr(refusal.output.string()));
    }
    EXPECT_EQ(scratch.names(), (std::vector<std::string>{"folder.mid", "folder.txt", "in.mid", "in.txt"}));
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path("folder.txt")));
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path("folder.mid")));
}

} // namespace
