#include "host/log/DiffReport.h"
#include "host/log/LogDiff.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace logdiff;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes noteC = {0x90, 0x3C, 0x64};
const Bytes noteD = {0x90, 0x3E, 0x64};
const Bytes offC = {0x80, 0x3C, 0x00};
const Bytes timingClock = {0xF8};

std::vector<StoredMessage> shifted(const std::vector<StoredMessage>& log, int64_t by) {
    std::vector<StoredMessage> moved = log;
    for (StoredMessage& message : moved)
        message.sample += by;
    return moved;
}

const std::vector<StoredMessage> song = {{0, noteC},  {0, noteD},   {96, timingClock},
                                         {480, offC}, {960, noteC}, {1440, offC}};

} // namespace

TEST(LogDiff, EqualLogsAgreeWithNoDifference) {
    const DiffResult result = diffLogs(song, song, 0);
    EXPECT_TRUE(result.agree());
    EXPECT_EQ(result.pairs, song.size());
    EXPECT_EQ(result.missing, 0u);
    EXPECT_EQ(result.extra, 0u);
    EXPECT_EQ(result.minDifference, 0);
    EXPECT_EQ(result.maxDifference, 0);
    EXPECT_EQ(exitStatus(result), 0);
}

TEST(LogDiff, ShiftedLogDiffersByItsShiftAndAgreesOnlyWithinTolerance) {
    const DiffResult tight = diffLogs(song, shifted(song, 5), 4);
    EXPECT_EQ(tight.minDifference, 5);
    EXPECT_EQ(tight.medianDifference, 5);
    EXPECT_EQ(tight.maxDifference, 5);
    EXPECT_EQ(tight.outsideTolerance, song.size());
    EXPECT_FALSE(tight.agree());
    EXPECT_EQ(exitStatus(tight), 1);
    EXPECT_EQ(tight.firstOutsideTolerance.front(), (Pair{0, 5, noteC}));

    EXPECT_TRUE(diffLogs(song, shifted(song, 5), 5).agree());
    EXPECT_TRUE(diffLogs(song, shifted(song, -5), 5).agree());
    EXPECT_FALSE(diffLogs(song, shifted(song, -5), 4).agree());
}

TEST(LogDiff, UnpartneredMessagesAreMissingFromAOrExtraInB) {
    const std::vector<StoredMessage> a = {{0, noteC}, {10, noteD}, {20, offC}};
    const std::vector<StoredMessage> b = {{0, noteC}, {15, timingClock}, {20, offC}, {30, timingClock}};
    const DiffResult result = diffLogs(a, b, 0);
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
    const DiffResult result = diffLogs(a, b, 0);
    EXPECT_EQ(result.pairs, 2u);
    EXPECT_EQ(result.minDifference, 3);
    EXPECT_EQ(result.maxDifference, 3);
    EXPECT_THAT(result.firstMissing, ElementsAre(StoredMessage{20, timingClock}));
}

TEST(LogDiff, DifferentMessagesReorderedAtTheSameTimeStillAgree) {
    const std::vector<StoredMessage> a = {{0, noteC}, {0, noteD}};
    const std::vector<StoredMessage> b = {{0, noteD}, {0, noteC}};
    EXPECT_TRUE(diffLogs(a, b, 0).agree());
}

TEST(LogDiff, EmptyLogsAgreeAndAgainstAnEmptyLogEverythingIsUnpartnered) {
    const DiffResult empty = diffLogs({}, {}, 0);
    EXPECT_TRUE(empty.agree());
    EXPECT_EQ(empty.pairs, 0u);

    const DiffResult noB = diffLogs(song, {}, 0);
    EXPECT_EQ(noB.missing, song.size());
    EXPECT_EQ(noB.firstMissing.front(), song.front());
    const DiffResult noA = diffLogs({}, song, 0);
    EXPECT_EQ(noA.extra, song.size());
}

TEST(LogDiff, MedianOfAnEvenCountIsTheLowerMiddle) {
    const std::vector<StoredMessage> a = {{0, noteC}, {0, noteD}, {0, offC}, {0, timingClock}};
    const std::vector<StoredMessage> b = {{1, noteC}, {2, noteD}, {3, offC}, {10, timingClock}};
    const DiffResult result = diffLogs(a, b, 100);
    EXPECT_EQ(result.minDifference, 1);
    EXPECT_EQ(result.medianDifference, 2);
    EXPECT_EQ(result.maxDifference, 10);
}

TEST(LogDiff, ResultIsTheSameWhateverOrderTheSidesAreFedIn) {
    const std::vector<StoredMessage> a = {{0, noteC}, {5, timingClock}, {10, noteD}, {20, timingClock}, {30, offC}};
    const std::vector<StoredMessage> b = {{2, timingClock}, {4, noteC}, {9, noteD}, {25, noteD}, {40, offC}};
    const DiffResult merged = diffLogs(a, b, 1);

    LogDiff bFirst(1);
    for (const StoredMessage& message : b)
        bFirst.addB(message.view());
    for (const StoredMessage& message : a)
        bFirst.addA(message.view());
    EXPECT_EQ(bFirst.finish(), merged);
}

TEST(LogDiff, ExampleListsKeepOnlyTheFirstInLogOrder) {
    std::vector<StoredMessage> a;
    for (int64_t i = 0; i < 30; ++i)
        a.push_back({i * 10, {0x90, static_cast<uint8_t>(i), 0x64}});
    std::vector<StoredMessage> b = shifted(a, 7);
    std::reverse(b.begin(), b.end()); // so that the pairs first in A are formed last

    LogDiff diff(0, 3);
    for (const StoredMessage& message : a)
        diff.addA(message.view());
    for (const StoredMessage& message : b)
        diff.addB(message.view());
    diff.addA({500, timingClock});
    diff.addA({510, timingClock});
    diff.addA({520, timingClock});
    diff.addA({530, timingClock});
    const DiffResult result = diff.finish();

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
    EXPECT_EQ(formatReport(diffLogs(a, b, 2)),
              "pairs: 2\n"
              "missing (in A, not in B): 1\n"
              "extra (in B, not in A): 1\n"
              "min difference (B - A): 0 samples\n"
              "median difference (B - A): 0 samples\n"
              "max difference (B - A): +6 samples\n"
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
    const std::string report = formatReport(diffLogs({}, std::vector<StoredMessage>{{7, sysex}}, 0));
    EXPECT_THAT(report, ::testing::HasSubstr("median difference (B - A): none\n"));
    EXPECT_THAT(report, ::testing::HasSubstr("  7: f0 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 ... (40 bytes)\n"));
}
