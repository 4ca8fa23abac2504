// Inputs the tool cannot use: each is one line naming the file, where in it and what is wrong,
// exit status 2, and no output file (nor any temporary) left behind.

#include "tests/tool/ToolSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tooltest;

namespace {

// Feeds ovhost inputs it cannot read and outputs it cannot write, and checks the message, the exit
// status and the folder afterwards. A table of damaged MIDI files, built byte by byte, drives one
// parameterized test that logs each file under several option sets; separate tests cover an output
// that already exists, missing inputs and outputs in impossible places. The byte offsets in the
// expected errors follow from how the helper functions lay a file out, so a change to a helper's
// bytes shifts them.
struct DamageCase {
    std::string name;
    Bytes file;
    std::string error; // after "ovhost: <file>: "
    std::vector<std::string> options{};
};

// GoogleTest finds this by the argument's type and prints the name for a failing case instead of
// the raw bytes of the whole struct.
void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }

// The header chunk takes bytes 0-13; a first track's length is at 18 and its body starts at 22.
const Bytes goodHeader = header(0, 1, 96);

Bytes withTrackBody(const Bytes& body) { return join({goodHeader, chunk("MTrk", body)}); }

// A note at tick 0, then, 205 empty text events of the longest delta later, a note whose sample
// lies beyond 63 bits: 205 * (2^28 - 1) ticks of 16.777215 s at 10 MHz is 9.23e18 samples.
constexpr std::uint64_t farNoteOffset = 22 + 7 + 4 + 205 * 7;
Bytes noteBeyond63Bits() {
    // The tempo event fills file bytes 22-28 and the first note bytes 29-32, which are the 7 and
    // the 4 in farNoteOffset. The tempo FF FF FF is the largest that three bytes hold.
    Bytes body = {0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF, 0x00, 0x90, 0x3C, 0x40};
    // 205 is the least number that works: an event adds about 4.5e16 samples, so 204 would reach
    // 9.19e18, still below 2^63 (about 9.22e18).
    for (int i = 0; i < 205; ++i)
        body.insert(body.end(), {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x01, 0x00});
    // A delta of 0, so the events before it alone carry this note past the limit. Its first byte
    // is at 22 + 7 + 4 + 1435 = 1468, the offset the error must give.
    body.insert(body.end(), {0x00, 0x80, 0x3C, 0x00});
    // One tick per quarter note, so that a tick lasts the whole tempo of 16.777215 s.
    return join({header(0, 1, 1), chunk("MTrk", body)});
}

// What no reading repairs: the same error with --strict or without. Damage that lenient reading
// repairs is in LenientReadingTest, with its error under --strict.
std::vector<DamageCase> damageCases() {
    // Offsets count from the start of the file and point at the field at fault: the header's
    // length is at 4, the format at 8, the division at 12. Inside RIFF, 12 bytes of file header
    // and 8 of chunk header put the data at 20.
    return {
        {"NotAMidiFile", {'R', 'I', 'F', 'F', 0, 0, 0, 4, 'M', 'I', 'D', 'I'}, "offset 0: no MThd header"},
        {"TruncatedHeaderChunk", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0}, "offset 4: truncated chunk"},
        {"HeaderLengthBelowSix", {'M', 'T', 'h', 'd', 0, 0, 0, 5, 0, 0, 0, 1, 0}, "offset 4: bad length"},
        {"UnsupportedFormat3", join({header(3, 1, 96), Track().at(0, {0x90, 0x3C, 0x40}).chunk()}),
         "offset 8: unsupported format 3"},
        {"ZeroTicksPerQuarter", join({header(0, 1, 0), Track().chunk()}), "offset 12: zero ticks per quarter note"},
        {"UnsupportedSmpteFrameRate", join({header(0, 1, smpte(23, 40)), Track().chunk()}),
         "offset 12: unsupported SMPTE frame rate"},
        {"RiffRmidWithoutADataChunk",
         {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'R', 'M', 'I', 'D', 'L', 'I', 'S', 'T', 2, 0, 0, 0, 'a', 'b'},
         "offset 12: RIFF RMID file without a data chunk"},
        {"RiffRmidDataChunkWithoutAMidiFile",
         {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'R', 'M', 'I', 'D', 'd', 'a', 't', 'a', 4, 0, 0, 0, 'M', 'T', 'r', 'k'},
         "offset 20: no MThd header"},
        // The note at 29 is logged before the far one is met; the log must still go.
        {"SamplePositionBeyond63Bits",
         noteBeyond63Bits(),
         "track 1: sample position beyond 63 bits at offset " + std::to_string(farNoteOffset),
         {"--sample-rate", "10000000"}},
    };
}

class DamagedMidiFile : public ::testing::TestWithParam<DamageCase> {};

// Four runs a case, with and without --strict and at two block sizes, all with the same error.
TEST_P(DamagedMidiFile, IsOneLineErrorWithNoLogLeftBehind) {
    const DamageCase& c = GetParam();
    Scratch scratch;
    const auto input = scratch.write("in.mid", c.file);
    for (const std::vector<std::string>& mode : {std::vector<std::string>{}, std::vector<std::string>{"--strict"}}) {
        // Blocks of 256 samples and of a single one: neither the message nor the clean-up may
        // depend on how the time is cut up.
        for (const char* blocks : {"256", "1"}) {
            std::vector<std::string> args{"log", "--block-size", blocks};
            args.insert(args.end(), mode.begin(), mode.end());
            args.insert(args.end(), c.options.begin(), c.options.end());
            // The files go last, after the case's own options.
            args.insert(args.end(), {input, scratch.path("out.txt")});
            const Result run = ovhost(scratch, args);
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, "ovhost: " + input.string() + ": " + c.error + "\n");
            // Checked after every run, so that a leftover is blamed on the run that made it and
            // the next one starts from the input alone.
            EXPECT_EQ(scratch.names(), std::vector<std::string>{"in.mid"});
        }
    }
}

// The case's name becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Files, DamagedMidiFile, ::testing::ValuesIn(damageCases()),
                         [](const ::testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

TEST(DamagedInput, DamageAfterAnExistingLogLeavesItAsItWas) {
    Scratch scratch;
    struct Refused {
        Bytes file;
        std::vector<std::string> options;
    };
    // The first file ends in the middle of a message: after a whole note come a delta and one data
    // byte of the next, with no second. It needs --strict to be refused. The second fails after a
    // note has already been logged.
    for (const Refused& refused : {Refused{withTrackBody({0x00, 0x90, 0x3C, 0x40, 0x00, 0x3C}), {"--strict"}},
                                   Refused{noteBeyond63Bits(), {"--sample-rate", "10000000"}}}) {
        // Both files are written anew for each case, so the second does not depend on what the
        // first left.
        const auto input = scratch.write("in.mid", refused.file);
        const auto output = scratch.write("out.txt", std::string("the previous log\n"));
        std::vector<std::string> args{"log"};
        args.insert(args.end(), refused.options.begin(), refused.options.end());
        args.insert(args.end(), {input, output});
        const Result run = ovhost(scratch, args);
        EXPECT_EQ(run.status, 2);
        // The old text must survive, so ovhost may not empty or replace the output before it knows
        // the whole input can be logged.
        EXPECT_EQ(readFile(output), "the previous log\n");
        EXPECT_EQ(scratch.names(), (std::vector<std::string>{"in.mid", "out.txt"}));
    }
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
        // One line means no usage line: the arguments were well formed and the file was at fault.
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
    // A folder under the very name of the output: it exists, but no file can be written in its
    // place.
    std::filesystem::create_directory(scratch.path("folder.txt"));
    std::filesystem::create_directory(scratch.path("folder.mid"));
    struct Refusal {
        std::vector<std::string> args;
        std::filesystem::path output;
    };
    // Both writing commands meet both obstacles, a parent folder that is missing and a folder
    // where the file should go.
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
    // names() lists the top level only, so a temporary file dropped inside these folders would go
    // unseen without this check.
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path("folder.txt")));
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path("folder.mid")));
}

} // namespace
