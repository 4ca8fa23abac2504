// `ovhost diff`: comparing the timing of two logs, with exit status 0 when they agree, 1 when they
// differ and 2 when they cannot be compared.

#include "tests/tool/ToolSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tooltest;

namespace {

// Writes pairs of small logs, runs `ovhost diff` on them and reads its report line by line. A
// table of cases compares variations of this four-message log with the log itself, covering shifts
// in time, a dropped or added message and an empty log. The separate tests below build their own
// logs to show which messages are paired, how long the lists are, how options narrow the
// comparison and which inputs are refused. The logs use 48000 samples per second throughout, so 10
// ms is 480 samples and one second is 48000.
const std::vector<Record> reference = {
    {0, {0x90, 0x3C, 0x64}}, {100, {0x80, 0x3C, 0x00}}, {200, {0x90, 0x3E, 0x64}}, {300, {0x80, 0x3E, 0x00}}};

// Takes the records by value, so the shared reference stays as it is for the other cases.
std::vector<Record> shifted(std::vector<Record> records, std::int64_t by) {
    for (Record& record : records)
        record.sample += by;
    return records;
}

// The log compared with the reference, the options and what must come out. The reference is log A,
// so a positive shift of b is reported as a positive difference.
struct DiffCase {
    std::string name;
    std::vector<Record> b;
    std::vector<std::string> options;
    int status;
    std::vector<std::string> reportLines; // each must be a line of the report
};

// Lets GoogleTest name a failing case by its name rather than dump its bytes.
void PrintTo(const DiffCase& c, std::ostream* out) { *out << c.name; }

class DiffCommand : public ::testing::TestWithParam<DiffCase> {};

// Differences are no failure of the tool: standard error must stay empty even where the status is
// 1.
TEST_P(DiffCommand, ReportsHowTheSecondLogDiffersFromTheFirst) {
    const DiffCase& c = GetParam();
    Scratch scratch;
    const auto a = scratch.write("a.txt", logText(48000, 256, reference));
    const auto b = scratch.write("b.txt", logText(48000, 256, c.b));
    std::vector<std::string> args{"diff", a, b};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Result run = ovhost(scratch, args);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> report = lines(run.out);
    // An assertion that stops the test, because the next lines index the first two entries.
    ASSERT_GE(report.size(), 2u) << run.out;
    EXPECT_EQ(report[0], "A: " + a.string());
    EXPECT_EQ(report[1], "B: " + b.string());
    // A line must match in full, leading spaces included, but its place in the report is not
    // checked, nor are lines the case does not list.
    for (const std::string& line : c.reportLines)
        EXPECT_THAT(report, ::testing::Contains(line)) << run.out;
}

// A difference equal to the tolerance agrees: 3 samples pass a tolerance of 3 in either direction,
// 4 do not. In the case with a missing message the tolerance of 1000 rules out timing as the
// cause, so the missing message alone must give status 1.
INSTANTIATE_TEST_SUITE_P(
    Logs, DiffCommand,
    ::testing::Values(DiffCase{"EqualLogsAgree",
                               reference,
                               {},
                               0,
                               {"pairs: 4", "missing (in A, not in B): 0", "extra (in B, not in A): 0",
                                "max difference (B - A): 0 samples", "verdict: agree"}},
                      DiffCase{
                          "ShiftedLogsDiffer",
                          shifted(reference, 3),
                          {},
                          1,
                          {"pairs: 4", "min difference (B - A): +3 samples", "median difference (B - A): +3 samples",
                           "max difference (B - A): +3 samples", "window: 480 samples", "pairs outside tolerance: 4",
                           "verdict: differ", "  A 0, B 3 (+3): 90 3c 64", "  A 300, B 303 (+3): 80 3e 00"}},
                      DiffCase{"ShiftWithinToleranceAgrees",
                               shifted(reference, -3),
                               {"--tolerance", "3"},
                               0,
                               {"min difference (B - A): -3 samples", "tolerance: 3 samples",
                                "pairs outside tolerance: 0", "verdict: agree"}},
                      DiffCase{"ShiftJustBeyondToleranceDiffers",
                               shifted(reference, 4),
                               {"--tolerance", "3"},
                               1,
                               {"tolerance: 3 samples", "pairs outside tolerance: 4", "verdict: differ"}},
                      DiffCase{"MessageMissingFromTheSecondLog",
                               {reference[0], reference[2], reference[3]},
                               {"--window", "1000", "--tolerance", "1000"},
                               1,
                               {"pairs: 3", "missing (in A, not in B): 1", "extra (in B, not in A): 0",
                                "verdict: differ", "first missing:", "  100: 80 3c 00"}},
                      DiffCase{"MessageOnlyInTheSecondLog",
                               {reference[0], reference[1], reference[2], reference[3], {400, {0xC0, 0x01}}},
                               {},
                               1,
                               {"pairs: 4", "missing (in A, not in B): 0", "extra (in B, not in A): 1",
                                "verdict: differ", "first extra:", "  400: c0 01"}},
                      DiffCase{"EmptySecondLogMissesEverything",
                               {},
                               {},
                               1,
                               {"pairs: 0", "missing (in A, not in B): 4", "verdict: differ"}}),
    [](const ::testing::TestParamInfo<DiffCase>& info) { return info.param.name; });

// Eight equal notes a beat apart at 120 bpm, the fourth dropped from B: every other note pairs with
// its own, the fourth is missing, nothing differs.
TEST(DiffCommandAlignment, OneDroppedNoteOfEightIsOneMissingAndNoDifference) {
    Scratch scratch;
    std::vector<Record> eight, seven;
    // A beat at 120 bpm lasts half a second, 24000 samples. Index 3 is the fourth note, at 3 *
    // 24000 = 72000, the time listed as missing below.
    for (std::int64_t i = 0; i < 8; ++i) {
        eight.push_back({i * 24000, {0x90, 0x3C, 0x64}});
        if (i != 3) seven.push_back({i * 24000, {0x90, 0x3C, 0x64}});
    }
    const auto a = scratch.write("a.txt", logText(48000, 256, eight));
    const auto b = scratch.write("b.txt", logText(48000, 256, seven));
    // A window wider than the notes' spacing, so that only the pairing's choice keeps them apart.
    for (const char* window : {"10ms", "2s"}) {
        // 2s is 96000 samples, four beats, so every note has neighbours it could be paired with.
        // Pairing in simple order would match A's note at 72000 with B's at 96000 and report
        // differences of 24000; the zero minimum and maximum rule that out.
        const Result run = ovhost(scratch, {"diff", "--window", window, a, b});
        EXPECT_EQ(run.status, 1);
        const std::vector<std::string> report = lines(run.out);
        for (const char* line : {"pairs: 7", "missing (in A, not in B): 1", "extra (in B, not in A): 0",
                                 "max difference (B - A): 0 samples", "min difference (B - A): 0 samples",
                                 "pairs outside tolerance: 0", "first missing:", "  72000: 90 3c 64"})
            EXPECT_THAT(report, ::testing::Contains(line)) << window << "\n" << run.out;
    }
}

TEST(DiffCommandAlignment, ListsTheFirstTwentyUnlessAll) {
    Scratch scratch;
    std::vector<Record> a;
    // The data byte differs from message to message, so all 25 are distinct. Against an empty log
    // they are all missing, and no other list appears in the report.
    for (std::int64_t i = 0; i < 25; ++i)
        a.push_back({i * 1000, {0xC0, static_cast<std::uint8_t>(i)}});
    const auto logA = scratch.write("a.txt", logText(48000, 256, a));
    const auto logB = scratch.write("b.txt", logText(48000, 256, {}));
    // Counts the lines that begin with two spaces, the report's form for a listed message. rfind
    // with position 0 looks at the start of the line only.
    const auto listed = [](const std::string& out) {
        std::size_t count = 0;
        for (const std::string& line : lines(out))
            count += line.rfind("  ", 0) == 0 ? 1 : 0;
        return count;
    };
    const Result first = ovhost(scratch, {"diff", logA, logB});
    EXPECT_THAT(lines(first.out), ::testing::Contains("first missing:"));
    EXPECT_EQ(listed(first.out), 20u);
    const Result all = ovhost(scratch, {"diff", "--all", logA, logB});
    // The heading loses its "first" when the list is complete.
    EXPECT_THAT(lines(all.out), ::testing::Contains("missing:"));
    EXPECT_EQ(listed(all.out), 25u);
}

TEST(DiffCommandAlignment, KindsChannelsAndRangeSelectWhatIsCompared) {
    Scratch scratch;
    // 0xB1 is a controller message on channel 2, since the low digit counts channels from 0. It
    // comes 5 samples later in B, and the note at 48000 is in A alone.
    const auto a = scratch.write(
        "a.txt", logText(48000, 256, {{0, {0x90, 0x3C, 0x64}}, {10, {0xB1, 0x07, 0x64}}, {48000, {0x90, 0x3E, 0x64}}}));
    const auto b = scratch.write("b.txt", logText(48000, 256, {{0, {0x90, 0x3C, 0x64}}, {15, {0xB1, 0x07, 0x64}}}));
    // 1s is sample 48000, exactly where A's extra note lies. Agreement here shows that the end of
    // the range is left out.
    EXPECT_EQ(ovhost(scratch, {"diff", "--kind", "note", "--to", "1s", a, b}).status, 0);
    EXPECT_EQ(ovhost(scratch, {"diff", "--channel", "1", "--to", "1s", a, b}).status, 0);
    // Channel 2 keeps just the controller, whose 5 samples exceed the default tolerance of 0.
    EXPECT_EQ(ovhost(scratch, {"diff", "--channel", "2", "--to", "1s", a, b}).status, 1);
    // Without --to the note at 48000 counts again and is missing from B.
    EXPECT_EQ(ovhost(scratch, {"diff", "--kind", "note", a, b}).status, 1);
    EXPECT_EQ(ovhost(scratch, {"diff", "--tolerance", "5", "--to", "1s", a, b}).status, 0);
    // A window of 4 is narrower than the 5 samples between the controllers, so they do not pair:
    // one is missing and the other extra.
    EXPECT_EQ(ovhost(scratch, {"diff", "--window", "4", "--to", "1s", a, b}).status, 1);
}

TEST(DiffCommandErrors, LogThatCannotBeOpenedIsAnError) {
    Scratch scratch;
    const auto a = scratch.write("a.txt", logText(48000, 256, reference));
    const auto missing = scratch.path("missing.txt");
    // The missing log is tried in both places, since either may be the first to be opened.
    for (const auto& args :
         {std::vector<std::string>{"diff", a, missing}, std::vector<std::string>{"diff", missing, a}}) {
        const Result run = ovhost(scratch, args);
        EXPECT_EQ(run.status, 2);
        // Not even the report's opening lines may appear before both logs have been read.
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "ovhost: " + missing.string() + ": cannot open log (No such file or directory)\n");
    }
}

TEST(DiffCommandErrors, NegativeToleranceOrWindowIsRefused) {
    Scratch scratch;
    const auto a = scratch.write("a.txt", logText(48000, 256, reference));
    for (const char* option : {"--tolerance", "--window"}) {
        // The log is compared with itself, so the option's value is the sole cause of failure. The
        // "-1" must be read as that value and not as an option.
        const Result run = ovhost(scratch, {"diff", a, a, option, "-1"});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, std::string("ovhost: ") + option + ": must not be negative, got \"-1\"\n" +
                               "usage: ovhost diff [OPTIONS] A B\n");
    }
}

// With sizes of 64 and 100, block 0 holds samples 0-63, block 1 holds 64-163 and block 2 starts at
// 164. So 100 is 36 into block 1, 103 is 39 into it, and 200 is 36 into block 2.
TEST(DiffCommand, BlockSizesPlaceTheListedTimesInTheirBlocks) {
    Scratch scratch;
    const auto a = scratch.write("a.txt", logText(48000, 64, {{100, {0x90, 0x3C, 0x64}}, {200, {0xC0, 0x01}}}));
    const auto b = scratch.write("b.txt", logText(48000, 64, {{103, {0x90, 0x3C, 0x64}}}));
    const Result run = ovhost(scratch, {"diff", "--block-sizes", "64,100", a, b});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(lines(run.out), ::testing::Contains("  A 100 [block 1 +36], B 103 [block 1 +39] (+3): 90 3c 64"));
    EXPECT_THAT(lines(run.out), ::testing::Contains("  200 [block 2 +36]: c0 01"));
}

} // namespace
