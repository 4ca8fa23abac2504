/*
 * Builds small logs of timed messages in memory, runs diffLogs over them and checks the figures,
 * the example lists, the printed report and the exit status. Messages pair when their bytes are
 * equal and their times lie within the window; the tolerance then decides whether the paired times
 * are close enough to agree. The first tests read the DiffResult that diffLogs returns, while the
 * later ones also collect the records handed to a sink during the run, because only those show
 * which message went with which and in what order. Times are sample counts, and differences are B
 * minus A.
 */
#include "host/log/DiffReport.h"
#include "host/log/LogDiff.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

using namespace logdiff;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using Bytes = std::vector<uint8_t>;

// Pairing goes by the whole byte string, so noteC and noteD, which differ in one byte, never
// partner each other. These constants must stay above song, which copies them while the file's
// globals are initialised in order of declaration.
const Bytes noteC = {0x90, 0x3C, 0x64};
const Bytes noteD = {0x90, 0x3E, 0x64};
const Bytes offC = {0x80, 0x3C, 0x00};
const Bytes timingClock = {0xF8};

// Works on a copy, so the log passed in stays usable as side A. Moving every message by the same
// amount keeps the log's order, and a negative shift may give times below zero.
std::vector<StoredMessage> shifted(const std::vector<StoredMessage>& log, int64_t by) {
    std::vector<StoredMessage> moved = log;
    for (StoredMessage& message : moved)
        message.sample += by;
    return moved;
}

// Two different messages share time 0, and the repeated ones (noteC at 0 and 960, offC at 480 and
// 1440) are 960 apart. With the default window of 480, a shift of 5 therefore leaves each message
// exactly one possible partner.
const std::vector<StoredMessage> song = {{0, noteC},  {0, noteD},   {96, timingClock},
                                         {480, offC}, {960, noteC}, {1440, offC}};

// The tolerance has no default because it decides the verdict. The window limits which messages
// may pair at all, and examples caps the length of each example list without limiting the counts.
DiffSettings within(int64_t tolerance, int64_t window = 480, std::size_t examples = 20) {
    DiffSettings settings;
    settings.tolerance = tolerance;
    settings.window = window;
    settings.examples = examples;
    return settings;
}

} // namespace

TEST(LogDiff, EqualLogsAgreeWithNoDifference) {
    const DiffResult result = diffLogs(song, song, within(0));
    EXPECT_TRUE(result.agree());
    EXPECT_EQ(result.pairs, song.size());
    EXPECT_EQ(result.missing, 0u);
    EXPECT_EQ(result.extra, 0u);
    EXPECT_EQ(result.minDifference, 0);
    EXPECT_EQ(result.maxDifference, 0);
    EXPECT_EQ(exitStatus(result), 0);
}

TEST(LogDiff, ShiftedLogDiffersByItsShiftAndAgreesOnlyWithinTolerance) {
    const DiffResult tight = diffLogs(song, shifted(song, 5), within(4));
    EXPECT_EQ(tight.minDifference, 5);
    EXPECT_EQ(tight.medianDifference, 5);
    EXPECT_EQ(tight.maxDifference, 5);
    // A pair outside the tolerance is still a pair: all six messages found partners 5 samples
    // away, and all six are counted here because 5 exceeds 4.
    EXPECT_EQ(tight.outsideTolerance, song.size());
    EXPECT_FALSE(tight.agree());
    EXPECT_EQ(exitStatus(tight), 1);
    EXPECT_EQ(tight.firstOutsideTolerance.front(), (Pair{0, 5, noteC}));

    // The tolerance is inclusive and applies to the size of the difference, whichever log is late:
    // 5 and -5 both pass at 5 and fail at 4.
    EXPECT_TRUE(diffLogs(song, shifted(song, 5), within(5)).agree());
    EXPECT_TRUE(diffLogs(song, shifted(song, -5), within(5)).agree());
    EXPECT_FALSE(diffLogs(song, shifted(song, -5), within(4)).agree());
}

TEST(LogDiff, UnpartneredMessagesAreMissingFromAOrExtraInB) {
    const std::vector<StoredMessage> a = {{0, noteC}, {10, noteD}, {20, offC}};
    const std::vector<StoredMessage> b = {{0, noteC}, {15, timingClock}, {20, offC}, {30, timingClock}};
    // Both pairs match to the sample, so the unpartnered messages alone make the logs differ. The
    // clock at 15 is only 5 samples from noteD at 10, but its bytes are different.
    const DiffResult result = diffLogs(a, b, within(0));
    EXPECT_EQ(result.pairs, 2u);
    EXPECT_EQ(result.missing, 1u);
    EXPECT_EQ(result.extra, 2u);
    EXPECT_THAT(result.firstMissing, ElementsAre(StoredMessage{10, noteD}));
    EXPECT_THAT(result.firstExtra, ElementsAre(StoredMessage{15, timingClock}, StoredMessage{30, timingClock}));
    EXPECT_FALSE(result.agree());
}

TEST(LogDiff, RepeatedIdenticalMessagesPairByOccurrence) {
    const std::vector<StoredMessage> a = {{0, timingClock}, {10, timingClock}, {20, timingClock}};
    const std::vector<StoredMessage> b = {{3, timingClock}, {13, timingClock}};
    // Pairing 0 with 3 and 10 with 13 costs 6 samples in total. Leaving out the message at 0
    // instead would pair 10 with 3 and 20 with 13, costing 14, so the last one is reported
    // missing.
    const DiffResult result = diffLogs(a, b, within(0));
    EXPECT_EQ(result.pairs, 2u);
    EXPECT_EQ(result.minDifference, 3);
    EXPECT_EQ(result.maxDifference, 3);
    EXPECT_THAT(result.firstMissing, ElementsAre(StoredMessage{20, timingClock}));
}

TEST(LogDiff, DifferentMessagesReorderedAtTheSameTimeStillAgree) {
    const std::vector<StoredMessage> a = {{0, noteC}, {0, noteD}};
    const std::vector<StoredMessage> b = {{0, noteD}, {0, noteC}};
    EXPECT_TRUE(diffLogs(a, b, within(0)).agree());
}

TEST(LogDiff, EmptyLogsAgreeAndAgainstAnEmptyLogEverythingIsUnpartnered) {
    const DiffResult empty = diffLogs({}, {}, within(0));
    EXPECT_TRUE(empty.agree());
    EXPECT_EQ(empty.pairs, 0u);

    const DiffResult noB = diffLogs(song, {}, within(0));
    EXPECT_EQ(noB.missing, song.size());
    // With nothing in B, the whole of song is missing, and the example list starts with its
    // earliest message.
    EXPECT_EQ(noB.firstMissing.front(), song.front());
    const DiffResult noA = diffLogs({}, song, within(0));
    EXPECT_EQ(noA.extra, song.size());
}

TEST(LogDiff, MedianOfAnEvenCountIsTheLowerMiddle) {
    const std::vector<StoredMessage> a = {{0, noteC}, {0, noteD}, {0, offC}, {0, timingClock}};
    const std::vector<StoredMessage> b = {{1, noteC}, {2, noteD}, {3, offC}, {10, timingClock}};
    // The differences are 1, 2, 3 and 10. The two middle ones are 2 and 3, and the lower is taken
    // rather than their mean, so the median is always a difference that occurred.
    const DiffResult result = diffLogs(a, b, within(100));
    EXPECT_EQ(result.minDifference, 1);
    EXPECT_EQ(result.medianDifference, 2);
    EXPECT_EQ(result.maxDifference, 10);
}

// The differences are counted one way for a narrow window and another for a wide one: both give
// the same figures, up to the differences at the window's very edges.
TEST(LogDiff, DifferencesAreTheSameWhateverTheWidthOfTheWindow) {
    // The values sit just inside, on and just past 16384 in both directions, with small ones
    // between them to hold the median at 2.
    const std::vector<int64_t> shifts = {-3, 0, 0, 5, 7, -16384, 16384, -16385, 16385, 2, 2, 9};
    std::vector<StoredMessage> a, b;
    for (std::size_t i = 0; i < shifts.size(); ++i) {
        // A separate note number for each shift gives every message one possible partner, so the
        // window alone decides whether it pairs.
        const auto note = static_cast<uint8_t>(40 + i);
        const int64_t time = static_cast<int64_t>(i) * 100'000;
        a.push_back({time, {0x90, note, 0x40}});
        b.push_back({time + shifts[i], {0x90, note, 0x40}});
    }
    struct Case {
        int64_t window;
        uint64_t pairs;
        int64_t min, median, max;
    };
    // At 16383 the four large shifts drop out, leaving -3, 0, 0, 2, 2, 5, 7, 9, whose fourth value
    // is the lower middle, 2. At 16384 two of them come back, and at 16385 all twelve pair; the
    // widest window adds nothing more.
    for (const Case& c : {Case{16383, 8, -3, 2, 9}, Case{16384, 10, -16384, 2, 16384},
                          Case{16385, 12, -16385, 2, 16385}, Case{1 << 20, 12, -16385, 2, 16385}}) {
        SCOPED_TRACE(c.window);
        const DiffResult result = diffLogs(a, b, within(0, c.window));
        EXPECT_EQ(result.pairs, c.pairs);
        EXPECT_EQ(result.minDifference, c.min);
        EXPECT_EQ(result.medianDifference, c.median);
        EXPECT_EQ(result.maxDifference, c.max);
    }
}

TEST(LogDiff, ExampleListsKeepOnlyTheFirstInLogOrder) {
    std::vector<StoredMessage> a;
    for (int64_t i = 0; i < 30; ++i)
        a.push_back({i * 10, {0x90, static_cast<uint8_t>(i), 0x64}});
    for (int64_t i = 0; i < 4; ++i)
        a.push_back({500 + i * 10, timingClock});
    // B holds only the 30 notes, each 7 samples late, so A's four clocks at 500 to 530 have no
    // partner.
    const std::vector<StoredMessage> b = shifted({a.begin(), a.begin() + 30}, 7);

    // The limit of 3 applies to each list separately, while the counts still cover everything: 30
    // pairs outside tolerance and 4 missing.
    const DiffResult result = diffLogs(a, b, within(0, 480, 3));
    EXPECT_EQ(result.outsideTolerance, 30u);
    EXPECT_THAT(result.firstOutsideTolerance,
                ElementsAre(Pair{0, 7, a[0].bytes}, Pair{10, 17, a[1].bytes}, Pair{20, 27, a[2].bytes}));
    EXPECT_EQ(result.missing, 4u);
    EXPECT_THAT(result.firstMissing, ElementsAre(StoredMessage{500, timingClock}, StoredMessage{510, timingClock},
                                                 StoredMessage{520, timingClock}));
    EXPECT_THAT(result.firstExtra, IsEmpty());
}

TEST(LogDiff, ReportGivesOneFactPerLineThenTheExamples) {
    const std::vector<StoredMessage> a = {{0, noteC}, {100, noteD}, {200, offC}};
    const std::vector<StoredMessage> b = {{0, noteC}, {106, noteD}, {300, timingClock}};
    // The whole text is compared, so wording, order and line ends are all fixed here. The two
    // differences are 0 and 6, which makes the lower middle 0, and only the positive figure
    // carries a sign.
    EXPECT_EQ(formatReport(diffLogs(a, b, within(2))),
              "pairs: 2\n"
              "missing (in A, not in B): 1\n"
              "extra (in B, not in A): 1\n"
              "min difference (B - A): 0 samples\n"
              "median difference (B - A): 0 samples\n"
              "max difference (B - A): +6 samples\n"
              "window: 480 samples\n"
              "tolerance: 2 samples\n"
              "pairs outside tolerance: 1\n"
              "verdict: differ\n"
              "first pairs outside tolerance:\n"
              "  A 100, B 106 (+6): 90 3e 64\n"
              "first missing:\n"
              "  200: 80 3c 00\n"
              "first extra:\n"
              "  300: f8\n");
}

TEST(LogDiff, ReportShortensLongMessagesAndSaysWhenThereAreNoPairs) {
    Bytes sysex(40, 0x01);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    // A is empty, so there is no difference to take a median of, and the report must say so
    // instead of printing a number. Of the 40 bytes the first sixteen are shown, which leaves the
    // closing F7 out.
    const std::string report = formatReport(diffLogs({}, std::vector<StoredMessage>{{7, sysex}}, within(0)));
    EXPECT_THAT(report, ::testing::HasSubstr("median difference (B - A): none\n"));
    EXPECT_THAT(report, ::testing::HasSubstr("  7: f0 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 ... (40 bytes)\n"));
}

// ---- the aligning pairing ----

namespace {

// What a comparison settled, record by record, as a line each: "pair 100 103", "missing 200",
// "extra 300", in the order the sink received them.
std::vector<std::string> settled(const std::vector<StoredMessage>& a, const std::vector<StoredMessage>& b,
                                 int64_t window = 480) {
    std::vector<std::string> lines;
    DiffSettings settings = within(0, window);
    // The sink holds a reference to lines, which is sound because lines outlives the diffLogs call
    // and is returned only after it.
    settings.sink = [&lines](const Record& record) {
        switch (record.kind) {
            case Record::Kind::Pair:
                lines.push_back("pair " + std::to_string(record.timeA) + " " + std::to_string(record.timeB));
                break;
            case Record::Kind::Missing:
                lines.push_back("missing " + std::to_string(record.timeA));
                break;
            case Record::Kind::Extra:
                lines.push_back("extra " + std::to_string(record.timeB));
                break;
        }
    };
    diffLogs(a, b, std::move(settings));
    return lines;
}

std::vector<StoredMessage> repeated(const Bytes& bytes, std::initializer_list<int64_t> times) {
    std::vector<StoredMessage> log;
    for (const int64_t time : times)
        log.push_back({time, bytes});
    return log;
}

struct AlignCase {
    // Also becomes the last part of the test's name, so it must be unique among the cases and made
    // of characters GoogleTest accepts there.
    std::string name;
    std::vector<StoredMessage> a, b;
    int64_t window;
    std::vector<std::string> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AlignCase. A failing case is then shown by its name.
void PrintTo(const AlignCase& c, std::ostream* out) { *out << c.name; }

class Alignment : public ::testing::TestWithParam<AlignCase> {};

} // namespace

TEST_P(Alignment, PairsAsManyAsPossibleThenTheClosest) {
    const AlignCase& c = GetParam();
    // Comparing the full list checks the order as well as the partners. In the last case, pairing
    // 400 with 300 would be only 100 apart but would leave two messages alone; two pairs 300 apart
    // are expected instead.
    EXPECT_EQ(settled(c.a, c.b, c.window), c.expected);
}

// Eight equal notes 100 samples apart, well inside the window of each other, so that only the
// pairing's choice tells the dropped one.
INSTANTIATE_TEST_SUITE_P(
    LogDiff, Alignment,
    ::testing::Values(
        AlignCase{"OneDroppedNoteOfEightIsMissingAndTheRestAgree",
                  repeated(noteC, {0, 100, 200, 300, 400, 500, 600, 700}),
                  repeated(noteC, {0, 100, 200, 400, 500, 600, 700}),
                  480,
                  {"pair 0 0", "pair 100 100", "pair 200 200", "missing 300", "pair 400 400", "pair 500 500",
                   "pair 600 600", "pair 700 700"}},
        AlignCase{"OneInsertedNoteIsExtra",
                  repeated(noteC, {0, 100, 200}),
                  repeated(noteC, {0, 100, 150, 200}),
                  480,
                  {"pair 0 0", "pair 100 100", "extra 150", "pair 200 200"}},
        AlignCase{"AConstantShiftPairsEveryMessageWithIt",
                  repeated(noteC, {0, 100, 200, 300}),
                  repeated(noteC, {3, 103, 203, 303}),
                  480,
                  {"pair 0 3", "pair 100 103", "pair 200 203", "pair 300 303"}},
        AlignCase{"ASwapOfTwoDifferentNotesIsTwoDifferences",
                  {{100, noteC}, {110, noteD}},
                  {{100, noteD}, {110, noteC}},
                  480,
                  {"pair 100 110", "pair 110 100"}},
        AlignCase{"TwoEqualNotesMovedPastEachOtherKeepTheirOrder",
                  repeated(noteC, {100, 110}),
                  repeated(noteC, {104, 106}),
                  480,
                  {"pair 100 104", "pair 110 106"}},
        AlignCase{"RepeatsAtOneTimePairFirstWithFirst",
                  repeated(noteC, {500, 500, 500}),
                  repeated(noteC, {500, 500}),
                  480,
                  {"pair 500 500", "pair 500 500", "missing 500"}},
        AlignCase{"BeyondTheWindowNothingPairs",
                  repeated(noteC, {0}),
                  repeated(noteC, {481}),
                  480,
                  {"missing 0", "extra 481"}},
        AlignCase{"AtTheWindowItStillPairs", repeated(noteC, {0}), repeated(noteC, {480}), 480, {"pair 0 480"}},
        AlignCase{"FewerPairsCloserLoseToMorePairsFartherApart",
                  repeated(noteC, {0, 400}),
                  repeated(noteC, {300, 700}),
                  480,
                  {"pair 0 300", "pair 400 700"}}),
    [](const ::testing::TestParamInfo<AlignCase>& info) { return info.param.name; });

// A log that goes back in time grows runs at times before the latest: they still settle once a
// window has passed after their last message, each message handed on once.
TEST(LogDiff, ALogThatGoesBackInTimeHandsOnEveryMessageOnce) {
    // The times step back twice, from 2000 to 1500 and from 1600 to 100, and B does the same at
    // slightly different times.
    const std::vector<StoredMessage> a = {{1000, noteC}, {2000, noteD}, {1500, noteC}, {1600, offC},
                                          {100, noteD},  {5000, offC},  {5200, noteC}};
    const std::vector<StoredMessage> b = {{1001, noteC}, {2003, noteD}, {1502, noteC}, {90, noteD},
                                          {5000, offC},  {5300, noteC}, {9000, timingClock}};
    // The run of C at 1000 has settled by the time its message at 1500 comes, after one at 2000.
    EXPECT_THAT(settled(a, b), ElementsAre("pair 1000 1001", "missing 1500", "pair 100 90", "extra 1502",
                                           "missing 1600", "pair 2000 2003", "pair 5000 5000", "pair 5200 5300",
                                           "extra 9000"));
    const DiffResult result = diffLogs(a, b, within(0));
    // Five pairs and two missing make up A's seven messages, and five pairs and two extra make up
    // B's, so nothing was lost or handed on twice. The differences in order are -10, 0, 1, 3 and
    // 100.
    EXPECT_EQ(result.pairs, 5u);
    EXPECT_EQ(result.missing, 2u);
    EXPECT_EQ(result.extra, 2u);
    EXPECT_EQ(result.minDifference, -10);
    EXPECT_EQ(result.medianDifference, 1);
    EXPECT_EQ(result.maxDifference, 100);
}

TEST(LogDiff, RecordsReachTheSinkInTimeOrderAcrossByteStrings) {
    const std::vector<StoredMessage> a = {{0, noteC}, {10, noteD}, {20, offC}, {900, noteC}};
    const std::vector<StoredMessage> b = {{5, noteD}, {25, offC}, {30, timingClock}, {905, noteC}};
    // The noteC at 0 is 905 samples from the only one in B, so it is missing, and it comes out
    // before the pairs of other notes. A pair takes its place by A's time, an extra message by
    // B's.
    EXPECT_THAT(settled(a, b), ElementsAre("missing 0", "pair 10 5", "pair 20 25", "extra 30", "pair 900 905"));
}

TEST(LogDiff, ALongRunOfEqualMessagesIsCutAndCountedButStillPairsExactly) {
    // A clock every 10 samples for 3000 messages: one run, over RunLimit, in both logs.
    std::vector<StoredMessage> a, b;
    for (int64_t i = 0; i < 3000; ++i) {
        a.push_back({i * 10, timingClock});
        // Leaving out one clock in the middle, at 15000, gives its neighbours many possible
        // partners within the window. Only leaving that one unpartnered keeps every other
        // difference at 2.
        if (i != 1500) b.push_back({i * 10 + 2, timingClock});
    }
    const DiffResult result = diffLogs(a, b, within(2));
    // Proves that the cutting really took place; otherwise the exact figures below would say
    // nothing about runs that are cut.
    EXPECT_GT(result.cuts, 0u);
    EXPECT_EQ(result.pairs, 2999u);
    EXPECT_EQ(result.missing, 1u);
    EXPECT_EQ(result.extra, 0u);
    EXPECT_EQ(result.minDifference, 2);
    EXPECT_EQ(result.maxDifference, 2);
    EXPECT_THAT(result.firstMissing, ElementsAre(StoredMessage{15000, timingClock}));
    EXPECT_THAT(formatReport(result), ::testing::HasSubstr("runs cut: "));
}
