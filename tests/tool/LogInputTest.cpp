// What the commands that read logs (show, diff, plot, play) take for a log: the writer's three
// header lines, or a one-line refusal naming the file and what it holds instead, with nothing
// written; and a log whose lines are not records is named, with their count, by every command.

#include "tests/tool/ToolSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace tooltest;

namespace {

// Two well-formed record lines: a sample number, a comma, then the message's bytes in hex, each
// line ended by CR LF. Cases that put them under a bad header show that valid records do not
// rescue it.
const std::string goodRecords = "       0, 90 3c 64 \r\n     100, 80 3c 00 \r\n";

// One file that must be refused. The content goes to disk byte for byte, and the expected reason
// is matched in full, so any change to the tool's wording has to be made here too.
struct NotALog {
    std::string name;
    std::string content;
    std::string found; // after "<file>: not an event log: "
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type; without it a failure would show the parameter as raw bytes.
void PrintTo(const NotALog& c, std::ostream* out) { *out << c.name; }

std::string header(const std::string& rate, const std::string& block) {
    return "Orvalis MIDI Event log\r\n" + rate + "\r\n" + block + "\r\n";
}

// The cases go down the header in order: a wrong or absent title, then a bad rate, then a bad
// block size under a good rate. Zero, negative, infinite and NaN rates are there because they can
// parse as numbers and still be unusable. BinaryStart gives its length of 4 because its first byte
// is NUL, and a string built from the bare literal would be empty.
std::vector<NotALog> notLogs() {
    const Bytes midi = midiFile(0, 480, {Track().at(0, {0x90, 0x3C, 0x64})});
    return {
        {"AMidiFile", std::string(midi.begin(), midi.end()), "first bytes MThd"},
        {"Text", "hello, world\n", "first bytes hello, world"},
        {"Empty", "", "the file is empty"},
        {"BinaryStart", std::string("\x00\x01\x02\x03", 4), "first bytes 00 01 02 03"},
        {"TitleOnly", "Orvalis MIDI Event log\r\n",
         "line 2 is \"\" where \"Samplerate:\" and a positive number belong"},
        {"RateNotANumber", header("Samplerate:fast", "Block Size:256") + goodRecords,
         "line 2 is \"Samplerate:fast\" where \"Samplerate:\" and a positive number belong"},
        {"RateZero", header("Samplerate:0.000000", "Block Size:256"),
         "line 2 is \"Samplerate:0.000000\" where \"Samplerate:\" and a positive number belong"},
        {"RateNegative", header("Samplerate:-48000", "Block Size:256"),
         "line 2 is \"Samplerate:-48000\" where \"Samplerate:\" and a positive number belong"},
        {"RateInfinite", header("Samplerate:inf", "Block Size:256"),
         "line 2 is \"Samplerate:inf\" where \"Samplerate:\" and a positive number belong"},
        {"RateNan", header("Samplerate:nan", "Block Size:256"),
         "line 2 is \"Samplerate:nan\" where \"Samplerate:\" and a positive number belong"},
        {"BlockNegative", header("Samplerate:48000.000000", "Block Size:-3") + goodRecords,
         "line 3 is \"Block Size:-3\" where \"Block Size:\" and a positive whole number belong"},
        {"BlockZero", header("Samplerate:48000.000000", "Block Size:0"),
         "line 3 is \"Block Size:0\" where \"Block Size:\" and a positive whole number belong"},
        {"BlockNotWhole", header("Samplerate:48000.000000", "Block Size:25.5"),
         "line 3 is \"Block Size:25.5\" where \"Block Size:\" and a positive whole number belong"},
        {"HeaderOfAnotherProgram", header("Sample rate: 48000", "Block Size:256"),
         "line 2 is \"Sample rate: 48000\" where \"Samplerate:\" and a positive number belong"},
    };
}

class NotAnEventLog : public ::testing::TestWithParam<NotALog> {};

TEST_P(NotAnEventLog, IsRefusedByEveryCommandThatReadsLogsWithNothingWritten) {
    const NotALog& c = GetParam();
    Scratch scratch;
    const auto bad = scratch.write("bad", c.content);
    const auto good = scratch.write("good.txt", header("Samplerate:48000.000000", "Block Size:256") + goodRecords);
    const std::string out = scratch.path("out").string();
    // The bad log takes each position a log can have: either side of diff, and both the main and
    // the compared log of plot. Only the first list spells out its type; the loop deduces the
    // element type from it for the others.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"show", bad},
                                                 {"diff", bad, good},
                                                 {"diff", good, bad},
                                                 {"plot", bad, out},
                                                 {"plot", good, out, "--compare", bad},
                                                 {"play", bad, out}}) {
        const Result run = ovhost(scratch, args);
        EXPECT_EQ(run.status, 2) << ::testing::PrintToString(args);
        // Compared whole, so a second line, or any remark about the good log, fails the test.
        EXPECT_EQ(run.err, "ovhost: " + bad.string() + ": not an event log: " + c.found + "\n")
            << ::testing::PrintToString(args);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(readFile(bad), c.content);
        // Checked after every command, not once at the end, so a leftover "out" is blamed on the
        // command that made it.
        EXPECT_EQ(scratch.names(), (std::vector<std::string>{"bad", "good.txt"}));
    }
}

// The case name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Files, NotAnEventLog, ::testing::ValuesIn(notLogs()),
                         [](const ::testing::TestParamInfo<NotALog>& info) { return info.param.name; });

// The writer prints the rate in its locale, so a decimal comma is the writer's too; blanks a person
// leaves around a value are no reason to refuse a log.
TEST(LogInput, HeaderValuesAreReadInTheWritersLocaleAndAroundBlanks) {
    Scratch scratch;
    for (const auto& [rate, block] : {std::pair{"Samplerate:44100,000000", "Block Size:256"},
                                      {"Samplerate: 44100.000000 ", "Block Size: 256 "},
                                      {"Samplerate:\t44100", "Block Size:\t256"}}) {
        const auto log = scratch.write("log.txt", header(rate, block) + "   44100, 90 3c 64 \r\n");
        const Result run = ovhost(scratch, {"show", log});
        EXPECT_EQ(run.status, 0) << rate << ": " << run.err;
        EXPECT_THAT(run.out, ::testing::StartsWith(log.string() + ": 44100 samples per second, blocks of 256\n")) << rate;
        // Sample 44100 at 44100 a second is 1.000000 s. In blocks of 256 it lies in block 172,
        // which starts at 172 * 256 = 44032, at offset 68. A rate or block size misread from any
        // of the spellings would change these columns.
        EXPECT_THAT(run.out, ::testing::HasSubstr("       44100     1.000000        172     68  90 3c 64")) << rate;
    }
}

TEST(LogInput, LinesThatAreNotRecordsAreCountedOnStandardErrorByEveryCommand) {
    Scratch scratch;
    // Two good records and three bad lines make the "3 of 5" below; the three header lines are not
    // counted. The last bad line starts with a number as a record does, but has no comma after it.
    const auto log = scratch.write("junk.txt", header("Samplerate:48000.000000", "Block Size:256") + goodRecords +
                                                   "not a record\r\nnor this\r\n1234 no comma\r\n");
    const std::string warning =
        "ovhost: " + log.string() + ": warning: 3 of 5 lines are not records and were skipped\n";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"show", log},
                                                 {"plot", log, scratch.path("out.svg")},
                                                 {"play", "-q", log, scratch.path("out.mid")},
                                                 {"play", log, scratch.path("out.mid")}}) {
        const Result run = ovhost(scratch, args);
        EXPECT_EQ(run.status, 0) << run.err;
        // Relies on the option standing directly after the command name, and on every list having
        // at least two entries.
        if (args[1] == "-q") {
            EXPECT_EQ(run.err, ""); // --quiet silences warnings too
        } else {
            // Only the start is matched, which leaves room for what a command prints after the
            // warning.
            EXPECT_THAT(run.err, ::testing::StartsWith(warning)) << args.front();
        }
    }
    // What the skipped lines held is not compared, so even a log against itself does not agree.
    const Result diff = ovhost(scratch, {"diff", log, log});
    // Status 1 means the logs were read but do not agree, unlike the 2 of a refusal. The warning
    // comes once for each operand, even though both name the same file.
    EXPECT_EQ(diff.status, 1);
    EXPECT_EQ(diff.err, warning + warning);
}

// One stream cannot supply two separate logs, so the pair is turned down as a usage error with
// status 2, and the message names the operands instead of a file.
TEST(LogInput, BothLogsFromStandardInputIsRefused) {
    Scratch scratch;
    const Result diff = ovhost(scratch, {"diff", "-", "-"});
    EXPECT_EQ(diff.status, 2);
    EXPECT_EQ(diff.err, "ovhost: only one of A and B can be standard input (-)\n");
}

} // namespace
