// The plot's layout: notes paired into bars, lanes, the view, binning and comparison marks,
// computed on logs of a few messages.

#include "host/plot/PlotLayout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

using namespace plot;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using Log = std::vector<StoredMessage>;

// Builds one stored message. For channel messages the low four bits of the status byte are the
// channel less one, so 0x90 is channel 1 and 0x91 is channel 2 in the expectations below.
StoredMessage at(int64_t time, std::vector<uint8_t> bytes) { return {time, std::move(bytes)}; }

// A note as the tests state it: channel, pitch, start, end, open.
struct Expected {
    // The channel counts from 1, as the layout reports it, not from 0 as in the status byte.
    int channel, pitch;
    int64_t start, end;
    bool open;
    // The pairing test compares whole vectors of these, which needs equality on the element.
    bool operator==(const Expected&) const = default;
};
void PrintTo(const Expected& e, std::ostream* out) {
    *out << "ch" << e.channel << " p" << e.pitch << " [" << e.start << ", " << e.end << "]" << (e.open ? " open" : "");
}

// Reduces each note to the five fields a case states and keeps the order given by pairNotes, so a
// wrong order fails the comparison as much as a wrong time does.
std::vector<Expected> simplified(const std::vector<Note>& notes) {
    std::vector<Expected> out;
    for (const Note& note : notes)
        out.push_back({note.channel, note.pitch, note.start, note.end, note.open});
    return out;
}

// One log and what pairing should make of it. viewEnd is where a note without an Off is drawn to,
// and strayOffs holds indices into log, not times.
struct PairingCase {
    std::string name;
    Log log;
    int64_t viewEnd;
    std::vector<Expected> notes;
    std::vector<std::size_t> strayOffs;
};
// gtest finds this by argument lookup and shows the case by name; without it the parameter would
// be dumped as raw bytes.
void PrintTo(const PairingCase& c, std::ostream* out) { *out << c.name; }

class PlotNotePairing : public ::testing::TestWithParam<PairingCase> {};

TEST_P(PlotNotePairing, PairsEachNoteOnWithTheOffThatEndsIt) {
    const PairingCase& c = GetParam();
    const NotePairing pairing = pairNotes(c.log, c.viewEnd);
    EXPECT_EQ(simplified(pairing.notes), c.notes);
    EXPECT_EQ(pairing.strayOffs, c.strayOffs);
}

// Pairing is first in, first out for one channel and pitch: struck at 0 and 10, the Off at 20 ends
// the note from 0 and the Off at 30 the one from 10. An open note ends at the later of the view's
// end and its own start, so a start at 900 with a view ending at 700 gives 900 and no negative
// length. Each name becomes part of a test name, so it must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Plot, PlotNotePairing,
    ::testing::Values(
        PairingCase{
            "NoteOffEndsTheNote", {at(0, {0x90, 60, 100}), at(480, {0x80, 60, 0})}, 1000, {{1, 60, 0, 480, false}}, {}},
        PairingCase{"NoteOnOfVelocityZeroEndsTheNote",
                    {at(10, {0x91, 36, 90}), at(50, {0x91, 36, 0})},
                    1000,
                    {{2, 36, 10, 50, false}},
                    {}},
        PairingCase{"StruckAgainWhileSoundingEachOffEndsTheEarliest",
                    {at(0, {0x90, 60, 100}), at(10, {0x90, 60, 90}), at(20, {0x80, 60, 0}), at(30, {0x80, 60, 0})},
                    1000,
                    {{1, 60, 0, 20, false}, {1, 60, 10, 30, false}},
                    {}},
        PairingCase{"UnendedNoteRunsToTheEndOfTheView", {at(100, {0x90, 64, 100})}, 700, {{1, 64, 100, 700, true}}, {}},
        PairingCase{
            "UnendedNoteAfterTheViewStaysAtItsStart", {at(900, {0x90, 64, 100})}, 700, {{1, 64, 900, 900, true}}, {}},
        PairingCase{"OffOfAnotherChannelOrPitchIsStray",
                    {at(0, {0x90, 60, 100}), at(5, {0x81, 60, 0}), at(6, {0x80, 61, 0})},
                    50,
                    {{1, 60, 0, 50, true}},
                    {1, 2}},
        PairingCase{"OffBeforeAnyOnIsStray",
                    {at(0, {0x80, 60, 0}), at(5, {0x90, 60, 1}), at(9, {0x80, 60, 0})},
                    50,
                    {{1, 60, 5, 9, false}},
                    {0}}),
    [](const auto& info) { return info.param.name; });

// An empty from or to means that bound was not given, and an empty expected means there is no
// range to show.
struct ViewCase {
    std::string name;
    Log log;
    std::optional<int64_t> from, to;
    std::optional<ViewRange> expected;
};
void PrintTo(const ViewCase& c, std::ostream* out) { *out << c.name; }

class PlotView : public ::testing::TestWithParam<ViewCase> {};

// The blocks are 256 samples long in each case. Whether a range exists is compared first, so that
// past the early return both optionals hold a value and can be read.
TEST_P(PlotView, ShowsTheGivenRangeOrTheLogsWholeBlocks) {
    const ViewCase& c = GetParam();
    const std::optional<ViewRange> view = viewRange(c.log, {}, 256, c.from, c.to);
    ASSERT_EQ(view.has_value(), c.expected.has_value());
    if (!view) return;
    EXPECT_EQ(view->from, c.expected->from);
    EXPECT_EQ(view->to, c.expected->to);
}

// A Note On in block 4, which covers 1024 to 1279, and its Off at 1536, which is exactly the first
// sample of block 6.
const Log twoNotes = {at(1030, {0x90, 60, 100}), at(1536, {0x80, 60, 0})};

// The default end is the end of the last message's block plus one block: 1536 is in block 6, which
// ends at 1792, and 256 more gives 2048. A start past that end runs to the end of its own block
// instead: 5000 is in block 19, which ends at 5120. Equal bounds leave no samples, so they give no
// range.
INSTANTIATE_TEST_SUITE_P(Plot, PlotView,
                         ::testing::Values(
                             // Blocks 4 to 6 hold the messages; one more block leaves room after the last.
                             ViewCase{"WholeBlocksAroundTheLogWithRoomAfter", twoNotes, {}, {}, ViewRange{1024, 2048}},
                             ViewCase{"GivenBoundsAsGiven", twoNotes, 1100, 1300, ViewRange{1100, 1300}},
                             ViewCase{"OnlyFromKeepsTheLogsEnd", twoNotes, 1500, {}, ViewRange{1500, 2048}},
                             ViewCase{"FromPastTheLogShowsOneBlock", twoNotes, 5000, {}, ViewRange{5000, 5120}},
                             ViewCase{"EmptyLogShowsTheFirstBlock", {}, {}, {}, ViewRange{0, 256}},
                             ViewCase{"FromNotBelowToShowsNothing", twoNotes, 1300, 1300, std::nullopt}),
                         [](const auto& info) { return info.param.name; });

// Fills in what a one-log layout needs. Block size and comparison keep their defaults, and tests
// that need others set them on the returned input before calling layout.
PlotInput inputFor(const Log& a, ViewRange view, std::size_t threshold = DefaultBinThreshold) {
    PlotInput input;
    input.a = a;
    input.view = view;
    input.binThreshold = threshold;
    return input;
}

// The scale is linear and the view's end is exclusive. Sample 2000 maps to the right edge itself,
// while 1999, the last sample inside, falls 959.04 pixels in on a 960-pixel plot and so belongs to
// the last column, 959.
TEST(PlotLayout, SampleScaleMapsTheViewOntoThePlotWidth) {
    const Layout page = layout(inputFor(twoNotes, {1000, 2000}));
    EXPECT_DOUBLE_EQ(page.x(1000), page.plotLeft);
    EXPECT_DOUBLE_EQ(page.x(2000), page.plotLeft + page.plotWidth);
    EXPECT_DOUBLE_EQ(page.x(1500), page.plotLeft + page.plotWidth / 2);
    EXPECT_EQ(page.column(1000), 0);
    EXPECT_EQ(page.column(1999), static_cast<int>(page.plotWidth) - 1);
}

// Every block start while blocks are wide enough to see; every 2nd, 4th ... one beyond that, so a
// whole long log still shows the grid. The positions are worked out by hand on the page's 960-pixel
// time area starting at x = 170, for blocks of 256 samples.
TEST(PlotLayout, BlockGridThinsOutToPowersOfTwoBlocksWhereBlocksAreTooNarrow) {
    struct GridCase {
        ViewRange view;
        int64_t every;     // blocks per grid line
        std::size_t lines; // grid lines in view
        // Positions of grid lines in page pixels, with the plot's left edge already added.
        double first, second, last;
    };
    const GridCase cases[] = {
        // 2560 samples: a block is 96 pixels; lines at samples 0, 256 ... 2560.
        {{0, 2560}, 1, 11, 170, 266, 1130},
        // 256000 samples: a block is 0.96 pixels, 8 of them 7.68; lines at 0, 2048 ... 256000.
        {{0, 256 * 1000}, 8, 126, 170, 177.68, 1130},
        // 1280000 samples from 1000: a block is 0.192 pixels, 16 of them 3.072, 32 of them 6.144;
        // lines at 8192, 16384 ... 1277952, the first 7192 samples (5.394 pixels) into the view.
        {{1000, 1000 + 256 * 5000}, 32, 156, 175.394, 181.538, 1127.714},
    };
    for (const GridCase& c : cases) {
        SCOPED_TRACE(c.view.from);
        PlotInput input = inputFor(twoNotes, c.view);
        input.blockSize = 256;
        const Layout page = layout(input);
        const int64_t every = page.blockGridEvery;
        EXPECT_EQ(every, c.every);
        // Clearing the lowest set bit leaves zero for a power of two, as in 32 & 31.
        EXPECT_EQ(every & (every - 1), 0) << "not a power of two: " << every;
        // Stops the test on a wrong count, because the lines below index the first two entries and
        // the last.
        ASSERT_EQ(page.blockLines.size(), c.lines);
        EXPECT_NEAR(page.blockLines[0], c.first, 1e-9);
        EXPECT_NEAR(page.blockLines[1], c.second, 1e-9);
        EXPECT_NEAR(page.blockLines.back(), c.last, 1e-9);
        const double spacing = page.blockLines[1] - page.blockLines[0];
        // The small allowance is for rounding in the subtraction of two positions, not for
        // narrower blocks.
        EXPECT_GE(spacing, MinBlockPixels - 1e-9);
        // Half the spacing must be too narrow, or a smaller power of two would have done: 7.68
        // pixels at every 8th block would be 3.84 at every 4th. A grid on every block cannot be
        // made finer, so it is left out.
        if (every > 1) {
            EXPECT_LT(spacing / 2, MinBlockPixels) << "thinned more than needed";
        }
    }
    // Wide and narrow describe the span of the view. The wide view squeezes its blocks and so is
    // the one that thins its grid.
    PlotInput wide = inputFor(twoNotes, {0, 256 * 1000});
    wide.blockSize = 256;
    EXPECT_GT(layout(wide).blockGridEvery, 1);
    PlotInput narrow = inputFor(twoNotes, {0, 2560});
    narrow.blockSize = 256;
    EXPECT_EQ(layout(narrow).blockGridEvery, 1);
}

// The second note's messages come after the first note's Off in the log although they lie earlier
// in time, so the bars are found by pairing and not by reading a sorted log.
TEST(PlotLayout, NoteBarRunsFromItsOnToItsOffOnItsPitchRow) {
    const Log log = {at(1000, {0x90, 60, 100}), at(1500, {0x80, 60, 0}), at(1200, {0x91, 64, 100}),
                     at(1400, {0x81, 64, 0})};
    const Layout page = layout(inputFor(log, {1000, 2000}));
    ASSERT_EQ(page.bars.size(), 2u);
    // The pitch range spans exactly the notes present, with nothing added above or below.
    EXPECT_EQ(page.lowPitch, 60);
    EXPECT_EQ(page.highPitch, 64);
    EXPECT_THAT(page.channels, ElementsAre(1, 2));
    const NoteBar& c4 = page.bars[0];
    EXPECT_DOUBLE_EQ(c4.box.x, page.x(1000));
    EXPECT_DOUBLE_EQ(c4.box.x + c4.box.width, page.x(1500));
    // Higher pitches are higher up the page, inside their rows.
    EXPECT_GT(c4.box.y, page.bars[1].box.y);
    EXPECT_GE(c4.box.y, page.rowTop(60));
    EXPECT_LE(c4.box.y + c4.box.height, page.rowTop(60) + page.rowHeight);
    // The On and the Off are both used up by the bar, so neither leaves a mark of its own.
    EXPECT_THAT(page.marks, IsEmpty());
}

// The view is 200 to 1000. The note from 100 to 300 crosses its start and is cut there, while the
// note at 72 lies wholly after the end and must not stretch the pitch range.
TEST(PlotLayout, ZoomShowsOnlyWhatCrossesTheViewClippedToThePlot) {
    const Log log = {
        at(0, {0xB0, 7, 100}),    // before the view: its value holds into it
        at(100, {0x90, 48, 100}), // sounds across the view's start
        at(300, {0x80, 48, 0}),   //
        at(250, {0xF8}),          // in view
        at(2000, {0x90, 72, 100}), at(2100, {0x80, 72, 0}), at(2050, {0xF8}), // after the view
    };
    const Layout page = layout(inputFor(log, {200, 1000}));
    ASSERT_EQ(page.bars.size(), 1u);
    EXPECT_EQ(page.bars[0].note.pitch, 48);
    EXPECT_DOUBLE_EQ(page.bars[0].box.x, page.plotLeft);
    EXPECT_EQ(page.lowPitch, 48);
    EXPECT_EQ(page.highPitch, 48);
    ASSERT_EQ(page.marks.size(), 1u);
    // The index is the message's place in the log as stored, where the clock at 250 comes fourth,
    // after the Off at 300.
    EXPECT_EQ(page.marks[0].index, 3u);
    EXPECT_EQ(page.inView, 2u); // the Note Off and the clock have their times in view
    // The controller change at sample 0 gives no mark, but its value still holds, so its line must
    // cross the whole view from edge to edge.
    ASSERT_EQ(page.steps.size(), 1u);
    EXPECT_DOUBLE_EQ(page.steps[0].points.front().x, page.plotLeft);
    EXPECT_DOUBLE_EQ(page.steps[0].points.back().x, page.plotLeft + page.plotWidth);
}

// No Off ever arrives, so the bar takes the view's end, 1000, as its own and meets the right edge
// of the plot.
TEST(PlotLayout, UnendedNoteBarReachesTheEndOfTheView) {
    const Log log = {at(500, {0x90, 60, 100})};
    const Layout page = layout(inputFor(log, {0, 1000}));
    ASSERT_EQ(page.bars.size(), 1u);
    EXPECT_TRUE(page.bars[0].note.open);
    EXPECT_DOUBLE_EQ(page.bars[0].box.x + page.bars[0].box.width, page.plotLeft + page.plotWidth);
}

// The messages are logged almost in reverse of the expected lanes, and controller 64 comes before
// 7, so an order taken from first appearance would fail. The Note On with only one data byte is
// incomplete and goes to the Invalid lane.
TEST(PlotLayout, EachKindOfMessageHasItsLaneInAFixedOrder) {
    const Log log = {
        at(0, {0xF8}),           at(1, {0xF0, 0x7E, 0x7F, 0xF7}),
        at(2, {0xF2, 0, 0}),     at(3, {0xC0, 5}),
        at(4, {0xA0, 60, 9}),    at(5, {0xD0, 40}),
        at(6, {0xE0, 0, 0x40}),  at(7, {0xB0, 64, 127}),
        at(8, {0xB0, 7, 100}),   at(9, {0x90, 60}),
        at(10, {0x90, 60, 100}),
    };
    const Layout page = layout(inputFor(log, {0, 100}));
    std::vector<LaneKind> kinds;
    std::vector<int> controllers;
    for (const Lane& lane : page.lanes) {
        kinds.push_back(lane.kind);
        if (lane.kind == LaneKind::Controller) controllers.push_back(lane.controller);
    }
    EXPECT_THAT(kinds,
                ElementsAre(LaneKind::Notes, LaneKind::Controller, LaneKind::Controller, LaneKind::PitchBend,
                            LaneKind::ChannelPressure, LaneKind::PolyPressure, LaneKind::Program,
                            LaneKind::SystemExclusive, LaneKind::SystemCommon, LaneKind::RealTime, LaneKind::Invalid));
    EXPECT_THAT(controllers, ElementsAre(7, 64));
    // The last Note On has no Off but still becomes an open bar, which leaves ten marks from
    // eleven messages.
    EXPECT_EQ(page.marks.size(), log.size() - 1); // all but the note, which is a bar
    // The comparison is strict, so neighbouring lanes must have a gap between them and not merely
    // avoid overlapping.
    for (std::size_t i = 1; i < page.lanes.size(); ++i)
        EXPECT_GT(page.lanes[i].top, page.lanes[i - 1].top + page.lanes[i - 1].height) << "lane " << i;
}

// Page y grows downward, so the value 0 belongs at top plus height and 127 at top. The bend bytes
// 0 and 0x40 make 64 * 128 = 8192, the middle of the 14-bit range. The tolerances leave room for a
// small margin inside the lane.
TEST(PlotLayout, StepMarkSitsAtItsValueWithinTheLane) {
    const Log log = {at(0, {0xB0, 1, 0}), at(10, {0xB0, 1, 127}), at(20, {0xE0, 0, 0x40})};
    const Layout page = layout(inputFor(log, {0, 100}));
    ASSERT_EQ(page.marks.size(), 3u);
    const Lane& controller = page.lanes[page.marks[0].lane];
    EXPECT_NEAR(page.marks[0].at.y, controller.top + controller.height, 4); // 0 at the bottom
    EXPECT_NEAR(page.marks[1].at.y, controller.top, 4);                     // 127 at the top
    const Lane& bend = page.lanes[page.marks[2].lane];
    EXPECT_NEAR(page.marks[2].at.y, bend.top + bend.height / 2, 1); // the centre is 0
}

// A log of `count` clock messages over [0, 10000) and `notes` short notes over [0, 9000).
Log busyLog(std::size_t count, std::size_t notes) {
    Log log;
    // Integer division spreads the clocks evenly and keeps the last one below 10000: with 80
    // clocks they are 125 samples apart and end at 9875.
    for (std::size_t i = 0; i < count; ++i)
        log.push_back(at(static_cast<int64_t>(i * 10000 / count), {0xF8}));
    // The notes are appended after all the clocks, so a log with both is not sorted by time. With
    // 3000 notes the starts are 3 samples apart and each lasts 5, so they overlap on one pitch,
    // but each Off directly follows its own On in the log and the pairing stays clear.
    for (std::size_t i = 0; i < notes; ++i) {
        const int64_t start = static_cast<int64_t>(i * 9000 / notes);
        log.push_back(at(start, {0x90, 60, 100}));
        log.push_back(at(start + 5, {0x80, 60, 0}));
    }
    return log;
}

// The threshold is compared with messages, and a note is two of them: 80 clocks and 10 notes make
// 100, which is still drawn singly at a threshold of 100, while 81 clocks make 101 and are binned.
struct BinCase {
    std::string name;
    std::size_t clocks, notes, threshold;
    bool binned;
};
void PrintTo(const BinCase& c, std::ostream* out) { *out << c.name; }

class PlotBinning : public ::testing::TestWithParam<BinCase> {};

TEST_P(PlotBinning, BinsPerPixelColumnOnlyAboveTheThreshold) {
    const BinCase& c = GetParam();
    const Log log = busyLog(c.clocks, c.notes);
    const Layout page = layout(inputFor(log, {0, 10000}, c.threshold));
    // The view covers the whole log, so every message counts, including both ends of each note.
    EXPECT_EQ(page.inView, log.size());
    EXPECT_EQ(page.binned, c.binned);
    // Single drawing and binning exclude each other: one pair of lists is filled and the other
    // must stay empty.
    if (!c.binned) {
        EXPECT_EQ(page.marks.size(), c.clocks);
        EXPECT_EQ(page.bars.size(), c.notes);
        EXPECT_THAT(page.bins, IsEmpty());
        EXPECT_THAT(page.runs, IsEmpty());
        return;
    }
    EXPECT_THAT(page.marks, IsEmpty());
    EXPECT_THAT(page.bars, IsEmpty());
    // Every message is counted once, in one bin a pixel column wide, at most one per column.
    uint64_t clocks = 0;
    // The clocks are the only messages here that are not notes, so these bins must add up to the
    // number of clocks.
    for (const Bin& bin : page.bins) {
        clocks += bin.count;
        EXPECT_DOUBLE_EQ(bin.box.width, 1);
        EXPECT_LE(bin.first, bin.last);
    }
    EXPECT_EQ(clocks, c.clocks);
    EXPECT_LE(page.bins.size(), static_cast<std::size_t>(page.plotWidth));
    // A run counts notes, not messages, so the sum is compared with c.notes and not with twice
    // that.
    uint64_t notes = 0;
    for (const NoteRun& run : page.runs)
        notes += run.count;
    EXPECT_EQ(notes, c.notes);
    // All the notes share one pitch and channel, so the runs lie in a single row and cannot
    // outnumber its columns.
    EXPECT_LE(page.runs.size(), static_cast<std::size_t>(page.plotWidth));
}

INSTANTIATE_TEST_SUITE_P(Plot, PlotBinning,
                         ::testing::Values(BinCase{"AtTheThresholdEachMessageIsDrawn", 80, 10, 100, false},
                                           BinCase{"OneAboveTheThresholdIsBinned", 81, 10, 100, true},
                                           BinCase{"ManyMoreThanColumnsStayWithinTheColumns", 5000, 3000,
                                                   DefaultBinThreshold, true}),
                         [](const auto& info) { return info.param.name; });

// In a log that goes back in time a note can end before it starts. Binned, such a note keeps its
// place among the notes by its start: one that comes before a note of its column cuts the run there,
// one that comes after joins it.
TEST(PlotRuns, NotesEndingBeforeTheyStartTakeTheirPlaceByTheirStart) {
    // Pairing follows the order of the log, not the times, which is how the On at 5000 gets the
    // Off at 3000.
    const Log log = {
        at(0, {0x90, 60, 100}),    at(100, {0x80, 60, 0}),  // columns 0 to 10 (10 samples a column)
        at(5000, {0x90, 60, 100}), at(3000, {0x80, 60, 0}), // starts in column 500, ends in 300
        at(5005, {0x90, 60, 100}), at(5100, {0x80, 60, 0}), // columns 500 to 510
        at(5008, {0x90, 60, 100}), at(3000, {0x80, 60, 0}), // starts in column 500 after the one before
    };
    // 9600 samples on 960 pixels make ten samples a column, and a threshold of 1 forces binning on
    // these eight messages.
    const Layout page = layout(inputFor(log, {0, 9600}, 1));
    ASSERT_TRUE(page.binned);
    struct Run {
        double x, width;
        uint64_t count;
        int64_t first, last;
        bool operator==(const Run&) const = default;
    };
    std::vector<Run> runs;
    // Taking off the plot's left edge turns x into a column number, so the expected values can be
    // read as columns.
    for (const NoteRun& run : page.runs)
        runs.push_back({run.box.x - page.plotLeft, run.box.width, run.count, run.first, run.last});
    // The width is end column less start column plus one: 10 - 0 + 1 = 11, and 300 - 500 + 1 =
    // -199 for the note that ends before it starts. The last run counts two notes but still ends
    // at 5100, because the joining note's earlier end at 3000 does not pull it back.
    EXPECT_EQ(runs, (std::vector<Run>{{0, 11, 1, 0, 100}, {500, -199, 1, 5000, 3000}, {500, 11, 2, 5005, 5100}}));
}

// Lays out two logs against each other, with a as the side that differences are measured from.
Layout compared(const Log& a, const Log& b, ViewRange view = {0, 1000}, std::size_t threshold = DefaultBinThreshold) {
    PlotInput input = inputFor(a, view, threshold);
    input.b = b;
    input.comparing = true;
    return layout(input);
}

// The second Note On is at 200 in a and 206 in b, the second Off at 300 and 297, so the
// differences are 6 and -3. The first On and Off agree exactly: they count as pairs but not as
// differing.
TEST(PlotComparison, PairsTheKthOccurrenceOfEqualBytesAsDiffDoes) {
    const Log a = {at(0, {0x90, 60, 100}), at(100, {0x80, 60, 0}), at(200, {0x90, 60, 100}), at(300, {0x80, 60, 0})};
    const Log b = {at(0, {0x90, 60, 100}), at(100, {0x80, 60, 0}), at(206, {0x90, 60, 100}), at(297, {0x80, 60, 0})};
    const Layout page = compared(a, b);
    ASSERT_TRUE(page.comparison.has_value());
    const Comparison& comparison = *page.comparison;
    EXPECT_EQ(comparison.pairs, 4u);
    EXPECT_EQ(comparison.differing, 2u);
    ASSERT_EQ(page.differences.size(), 2u);
    EXPECT_EQ(page.differences[0].pair, (logdiff::Pair{200, 206, {0x90, 60, 100}}));
    EXPECT_EQ(page.differences[1].pair, (logdiff::Pair{300, 297, {0x80, 60, 0}}));
    EXPECT_EQ(comparison.largest, 6);
    // The place of the largest difference is given by its time in a, not by the 206 it has in b.
    EXPECT_EQ(comparison.largestAt, 200);
}

// Messages pair by their bytes and not by their time: 0xFA and 0xFC are both at sample 10 and
// still stay apart, one missing from b and one extra in it. The clock pairs exactly, so the
// largest difference is 0.
TEST(PlotComparison, CountsWhatOnlyOneLogHolds) {
    const Log a = {at(0, {0xF8}), at(10, {0xFA})};
    const Log b = {at(0, {0xF8}), at(10, {0xFC})};
    const Layout page = compared(a, b);
    ASSERT_TRUE(page.comparison.has_value());
    const Comparison& comparison = *page.comparison;
    EXPECT_EQ(comparison.missing, 1u);
    EXPECT_EQ(comparison.extra, 1u);
    EXPECT_EQ(comparison.differing, 0u);
    EXPECT_THAT(page.differences, IsEmpty());
    EXPECT_EQ(comparison.largest, 0);
    ASSERT_EQ(page.unpaired.size(), 2u);
    EXPECT_EQ(page.unpaired[0].side, Side::A);
    EXPECT_EQ(page.unpaired[0].message, at(10, {0xFA}));
    EXPECT_EQ(page.unpaired[1].side, Side::B);
    EXPECT_EQ(page.unpaired[1].message, at(10, {0xFC}));
}

// The Off moves from 500 to 512, a difference of 12, and the controller from 600 to 590, a
// difference of -10. The sign tells whether b is later or earlier than a.
TEST(PlotComparison, MarksEachDifferingPairInViewFromItsPlaceInAToItsPlaceInB) {
    const Log a = {at(100, {0x90, 60, 100}), at(500, {0x80, 60, 0}), at(600, {0xB0, 7, 100}), at(5000, {0xF8})};
    const Log b = {at(100, {0x90, 60, 100}), at(512, {0x80, 60, 0}), at(590, {0xB0, 7, 100}), at(5100, {0xF8})};
    PlotInput input = inputFor(a, {0, 1000});
    input.b = b;
    input.comparing = true;
    const Layout page = layout(input);
    ASSERT_TRUE(page.comparison.has_value());
    EXPECT_EQ(page.comparison->largest, 100); // the clock, out of view, still counts in the summary
    ASSERT_EQ(page.differences.size(), 2u);
    const Difference& off = page.differences[0];
    EXPECT_EQ(off.pair.difference(), 12);
    EXPECT_DOUBLE_EQ(off.xA, page.x(500));
    EXPECT_DOUBLE_EQ(off.xB, page.x(512));
    EXPECT_EQ(page.lanes[off.lane].kind, LaneKind::Notes);
    // A difference on a note is drawn at the middle of its pitch row, level with the bar it
    // belongs to.
    EXPECT_DOUBLE_EQ(off.y, page.rowTop(60) + page.rowHeight / 2);
    EXPECT_TRUE(off.labelled);
    const Difference& volume = page.differences[1];
    EXPECT_EQ(volume.pair.difference(), -10);
    EXPECT_EQ(page.lanes[volume.lane].kind, LaneKind::Controller);
    // Both logs' notes are drawn, each side's own.
    ASSERT_EQ(page.bars.size(), 2u);
    EXPECT_EQ(page.bars[0].side, Side::A);
    EXPECT_EQ(page.bars[1].side, Side::B);
}

TEST(PlotComparison, BinnedViewGathersDifferencesPerColumnKeepingTheLargest) {
    // b is a copy, so moving its messages leaves a as it was. The fifty clocks are 200 samples
    // apart.
    Log a = busyLog(50, 0), b = a;
    // The shifts are far smaller than the spacing, so the clocks keep their order and each still
    // pairs with its own counterpart: 2000 with 2003 and 2200 with 2193.
    b[10].sample += 3;
    b[11].sample -= 7;
    PlotInput input = inputFor(a, {0, 10000}, 10);
    input.b = b;
    input.comparing = true;
    const Layout page = layout(input);
    ASSERT_TRUE(page.binned);
    EXPECT_THAT(page.differences, IsEmpty());
    uint64_t counted = 0;
    int64_t largest = 0;
    for (const DifferenceBin& bin : page.differenceBins) {
        counted += bin.count;
        // Sizes are compared without their sign but the signed value is kept, so -7 wins over 3
        // and still shows that b was early.
        if (std::abs(bin.largest) > std::abs(largest)) largest = bin.largest;
    }
    EXPECT_EQ(counted, 2u);
    EXPECT_EQ(largest, -7);
}

} // namespace
