// A log's own timing: play takes the sample rate and block size from the header (and says so when
// told otherwise), diff converts B's times exactly into A's rate, and show, plot and diff place
// messages in blocks of several sizes.

#include "tests/tool/ToolSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tooltest;
using ::testing::HasSubstr;

namespace {

// Runs the built tool on small logs written into a scratch folder and checks its exit status, its
// output and the files it leaves. A test builds its log with logText, which takes a rate, a block
// size and records, starts the tool through ovhost, then compares what came back with text or
// sample numbers worked out by hand. The rate conversion cases are a table of RateCase values run
// through one parameterized body; the other tests stand alone. These two messages, a note on and a
// note off for the same key, are the data of nearly all the logs.
const Bytes noteOn = {0x90, 0x3C, 0x64};
const Bytes noteOff = {0x80, 0x3C, 0x00};

TEST(LogTiming, PlayTakesTheRateAndBlockSizeFromTheHeader) {
    Scratch scratch;
    // The last record is 37 samples past two seconds, so the length tells which rate was used:
    // 88237 / 44100 = 2.000839 s, where 48000 would give about 1.838 s.
    const std::vector<Record> records = {{0, noteOn}, {44100, noteOff}, {88200 + 37, noteOn}};
    const auto log = scratch.write("in.txt", logText(44100, 64, records));
    const Result play = ovhost(scratch, {"play", log, scratch.path("out.mid")});
    ASSERT_EQ(play.status, 0) << play.err;
    EXPECT_EQ(lines(play.err).size(), 1u) << play.err; // the summary alone: nothing differs
    EXPECT_THAT(play.err, HasSubstr("3 messages, 2.000839 s"));
    // Logged again at the same rate and blocks, the file gives the same log back byte for byte.
    const Result again = ovhost(scratch, {"log", "-q", "--sample-rate", "44100", "--block-size", "64",
                                          scratch.path("out.mid"), scratch.path("again.txt")});
    // A log that failed to be written must stop the test here, before the two files are read and
    // compared.
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(readFile(scratch.path("again.txt")), readFile(log));
}

TEST(LogTiming, PlaySaysWhenTheRateOrBlocksGivenDifferFromTheHeader) {
    // The first run gives both options values unlike the header's and expects two notes before the
    // summary, the rate first. The second gives the header's own values and expects the summary
    // alone, so it is a difference that brings a note, not the mere presence of an option.
    Scratch scratch;
    const auto log = scratch.write("in.txt", logText(44100, 64, {{0, noteOn}, {100, noteOff}}));
    const Result run =
        ovhost(scratch, {"play", "--sample-rate", "48000", "--block-sizes", "128,64", log, scratch.path("out.mid")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> said = lines(run.err);
    // Must be an ASSERT: the lines below index said[0] and said[1], which would be out of range if
    // fewer lines came back.
    ASSERT_EQ(said.size(), 3u) << run.err;
    EXPECT_EQ(said[0], "ovhost play: --sample-rate 48000 differs from the log's header (44100 samples per second)");
    EXPECT_EQ(said[1], "ovhost play: --block-sizes 128,64 differs from the log's header (blocks of 64)");
    const Result same =
        ovhost(scratch, {"play", "--sample-rate", "44100", "--block-size", "64", log, scratch.path("out.mid")});
    EXPECT_EQ(lines(same.err).size(), 1u) << same.err;
}

TEST(LogTiming, PlayRefusesAFractionalHeaderRateUnlessOneIsGiven) {
    Scratch scratch;
    // The header is spelled out by hand to carry a rate with a fraction. The message prints it as
    // 44100.5, without the trailing zeros it has in the file.
    const auto log = scratch.write("in.txt", std::string("Orvalis MIDI Event log\r\nSamplerate:44100.500000\r\n"
                                                         "Block Size:64\r\n       0, 90 3c 64 \r\n"));
    const Result refused = ovhost(scratch, {"play", log, scratch.path("out.mid")});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "ovhost: " + log.string() +
                               ": the header's sample rate 44100.5 is not a whole number up to 10000000; give "
                               "--sample-rate\n");
    // A refused run leaves nothing behind: the input is still the only file, with no empty or
    // partial out.mid.
    EXPECT_EQ(scratch.names(), std::vector<std::string>{"in.txt"});
    // The same log is accepted once a whole rate is given, so the fraction in the header is no
    // obstacle by itself.
    EXPECT_EQ(ovhost(scratch, {"play", "-q", "--sample-rate", "44100", log, scratch.path("out.mid")}).status, 0);
}

// One diff run: log a is written at 48000 and log b at rateB, and options go after the two file
// names. Entries of reportLines must match whole lines of the output, in any order and with other
// lines between them; an empty list leaves only the exit status checked.
struct RateCase {
    std::string name;
    int rateB;
    std::vector<Record> a, b;
    std::vector<std::string> options;
    int status;
    std::vector<std::string> reportLines;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RateCase. It makes a failure show the case's name instead of a dump of the struct's bytes.
void PrintTo(const RateCase& c, std::ostream* out) { *out << c.name; }

class DiffAcrossRates : public ::testing::TestWithParam<RateCase> {};

TEST_P(DiffAcrossRates, ConvertsBsTimesExactlyIntoAsRate) {
    const RateCase& c = GetParam();
    Scratch scratch;
    const auto a = scratch.write("a.txt", logText(48000, 256, c.a));
    const auto b = scratch.write("b.txt", logText(c.rateB, 256, c.b));
    std::vector<std::string> args{"diff", a, b};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Result run = ovhost(scratch, args);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    // Standard output and standard error are searched as one text, so a case need not say which of
    // them a line arrives on.
    const std::vector<std::string> report = lines(run.out + run.err);
    for (const std::string& line : c.reportLines)
        EXPECT_THAT(report, ::testing::Contains(line)) << run.out << run.err;
}

// Shared by cases whose B is at 44100; a case with another rateB cannot expect this line, as the
// rate is part of it.
const std::string converted =
    "sample rates: A 48000, B 44100; B's times converted exactly to A's rate (nearest sample, halves up)";

// Exit status 0 means the logs agree, 1 that they differ and 2 an error. In HalvesRoundUp the pair
// at -1 and -1 gives the minimum of 0 and the pair at 1 and 2 the maximum of +1, so rounding
// halves away from zero would show up as a minimum of -1. The lambda at the end turns each name
// into part of the test's name, which is why names hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Logs, DiffAcrossRates,
    ::testing::Values(
        // 44100 * 160/147 = 48000; 88201 is 96001.088 at 48000, so 96001.
        RateCase{"SameTimesAtAnotherRateAgree",
                 44100,
                 {{0, noteOn}, {48000, noteOff}, {96001, noteOn}},
                 {{0, noteOn}, {44100, noteOff}, {88201, noteOn}},
                 {},
                 0,
                 {converted, "pairs: 3", "max difference (B - A): 0 samples", "verdict: agree"}},
        // 3 at 96000 is 1.5 at 48000, which rounds up to 2; -3 is -1.5, up to -1.
        RateCase{"HalvesRoundUp",
                 96000,
                 {{-1, noteOff}, {1, noteOn}},
                 {{-3, noteOff}, {3, noteOn}},
                 {},
                 1,
                 {"pairs: 2", "min difference (B - A): 0 samples", "max difference (B - A): +1 samples",
                  "  A 1, B 2 (+1): 90 3c 64"}},
        RateCase{"StrictRateMakesItAnError", 44100, {{0, noteOn}}, {{0, noteOn}}, {"--strict-rate"}, 2, {}}),
    [](const ::testing::TestParamInfo<RateCase>& info) { return info.param.name; });

TEST(LogTiming, PlotComparesALogOfAnotherRateAtTheFirstsRate) {
    Scratch scratch;
    const auto a = scratch.write("a.txt", logText(48000, 256, {{0, noteOn}, {48000, noteOff}}));
    const auto b = scratch.write("b.txt", logText(44100, 256, {{0, noteOn}, {44100, noteOff}}));
    // The "-" sends the plot to standard output, where run.out picks it up. B's 44100 becomes
    // 48000 at A's rate, so both pairs fall on the same sample; compared unconverted, the second
    // would be 3900 samples off.
    const Result run = ovhost(scratch, {"plot", a, "-", "--compare", b});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr(b.string() + " (times converted from 44100 samples per second) \xc2\xb7 2 pairs, 0 "
                                                "differ in time"));
}

TEST(LogTiming, StrictRateNamesBothRates) {
    Scratch scratch;
    const auto a = scratch.write("a.txt", logText(48000, 256, {{0, noteOn}}));
    const auto b = scratch.write("b.txt", logText(44100, 256, {{0, noteOn}}));
    // The logs hold the same single message at sample 0, so nothing but the rates can make this
    // fail. The error opens with B, the file that departs from the first one's rate.
    const Result run = ovhost(scratch, {"diff", "--strict-rate", a, b});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "ovhost: " + b.string() + ": recorded at 44100 samples per second, " + a.string() +
                           " at 48000 (--strict-rate)\n");
    EXPECT_EQ(run.out, "");
}

TEST(LogTiming, ShowPlacesMessagesInBlocksOfSeveralSizes) {
    Scratch scratch;
    // Blocks of 64 then 100, repeating: block 0 is 0-63, block 1 64-163, block 2 164-227, block 3 228-327.
    const auto log = scratch.write(
        "in.txt", logText(48000, 64, {{63, noteOn}, {64, noteOff}, {163, noteOn}, {164, noteOff}, {300, noteOn}}));
    // The sizes given here replace the header's 64. Sample 300 shows the cycle starting over: 64 +
    // 100 + 64 = 228 samples come before block 3, leaving an offset of 72.
    const Result run = ovhost(scratch, {"show", "--block-sizes", "64,100", "--format", "csv", log});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> places;
    for (const std::string& line : lines(run.out)) {
        // Cuts the third and fourth CSV fields out together, from after the second comma up to the
        // fourth. The heading row goes through the same cut, which is why "block,offset" leads the
        // expected list.
        const std::size_t first = line.find(','), second = line.find(',', first + 1);
        const std::size_t third = line.find(',', second + 1), fourth = line.find(',', third + 1);
        places.push_back(line.substr(second + 1, fourth - second - 1));
    }
    EXPECT_EQ(places, (std::vector<std::string>{"block,offset", "0,63", "1,0", "1,99", "2,0", "3,72"}));
    const Result text = ovhost(scratch, {"show", "--block-sizes", "64,100", log});
    EXPECT_THAT(text.out, HasSubstr(": 48000 samples per second, blocks of 64,100\n"));
}

TEST(LogTiming, FromAndToTakeSecondsAtTheLogsRate) {
    Scratch scratch;
    const auto log = scratch.write(
        "in.txt",
        logText(44100, 256, {{0, noteOn}, {22049, noteOff}, {22050, noteOn}, {44099, noteOff}, {44100, noteOn}}));
    // At 44100, 0.5s is sample 22050 and 1000ms is sample 44100. The log has messages on both
    // limits and one sample before each: 22050 is shown and 44100 is not, so the start is
    // inclusive and the end exclusive.
    const Result run = ovhost(scratch, {"show", "--format", "csv", "--from", "0.5s", "--to", "1000ms", log});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> shown = lines(run.out);
    // Three lines are the CSV heading and two messages; the check also guards the indexing below.
    ASSERT_EQ(shown.size(), 3u) << run.out;
    EXPECT_THAT(shown[1], ::testing::StartsWith("22050,"));
    EXPECT_THAT(shown[2], ::testing::StartsWith("44099,"));
}

} // namespace
