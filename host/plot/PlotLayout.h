#pragma once

#include "host/common/BlockCycle.h"
#include "host/common/TimedMessage.h"
#include "host/log/LogDiff.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The picture of one event log, or of two laid over each other, computed without drawing it: the
// range of samples in view, the lanes and their place on the page, note bars, marks, step lines,
// the time axis, the block grid, and the timing differences of a comparison. Everything is in
// page pixels with the origin at the top left, so that a writer only has to emit shapes and a test
// can find any shape on a rendered page.
//
// Log A is the one plotted; log B, when given, is drawn over it. Each log is held whole, its
// messages in its own order.
namespace plot {

// Above this many messages in view, both logs counted, shapes are gathered per pixel column (one
// shape per column and lane, or per run of columns for a note row) instead of one per message: a
// page of 960 columns cannot show more, and the file's size is then bounded by the page, not the
// log (about a megabyte for a busy log of notes on many pitches, far less for most).
inline constexpr std::size_t DefaultBinThreshold = 4000;

inline constexpr std::size_t NoIndex = SIZE_MAX;

// The channel of a bin or note run that gathers messages of more than one channel.
inline constexpr int SeveralChannels = -1;

enum class Side : uint8_t { A, B };

// The samples shown, [from, to); from < to always.
struct ViewRange {
    int64_t from = 0;
    int64_t to = 1;
};

// The view for the logs: the given bounds, each missing one taken from the logs' earliest and
// latest message widened to whole blocks (an empty log shows its first block). Nothing when the
// bounds leave no samples to show (from >= to).
std::optional<ViewRange> viewRange(std::span<const StoredMessage> a, std::span<const StoredMessage> b,
                                   int32_t blockSize, std::optional<int64_t> from, std::optional<int64_t> to);

// One note from its Note On to its Note Off.
struct Note {
    int channel = 1; // 1-16
    int pitch = 0;   // 0-127
    int64_t start = 0;
    int64_t end = 0;           // the Note Off's sample, or the end of view for an open note
    bool open = false;         // no Note Off followed in the log
    std::size_t on = 0;        // index of the Note On in its log
    std::size_t off = NoIndex; // index of the Note Off, NoIndex when open
};

struct NotePairing {
    std::vector<Note> notes;            // by the index of their Note On
    std::vector<std::size_t> strayOffs; // Note Offs that found no sounding note, by index
};

// Pairs a log's Note Ons with Note Offs (a Note On of velocity 0 is an off) of the same channel
// and pitch. A pitch struck again while it sounds starts a second note; each off ends the earliest
// note still sounding on that channel and pitch, as a receiver that counts strikes hears it. Notes
// never ended run to `viewEnd` (or stay at their start, if that is later).
NotePairing pairNotes(std::span<const StoredMessage> log, int64_t viewEnd);

// The pairs of a comparison whose times differ, by the pairing `ovhost diff` uses (logdiff, with
// the same window), in the order of their place in A, and the messages only one log holds.
struct Comparison {
    std::vector<logdiff::Pair> differing;
    std::vector<std::size_t> onlyInA; // indices in A of its messages missing from B, ascending
    std::vector<std::size_t> onlyInB; // indices in B of its messages not in A, ascending
    uint64_t pairs = 0;
    uint64_t missing = 0; // in A, not in B
    uint64_t extra = 0;   // in B, not in A
    // The difference (B - A) of largest magnitude, the later one in A's order on a tie, and
    // the sample of its message in A; 0 and 0 when no pair differs.
    int64_t largest = 0;
    int64_t largestAt = 0;
};
Comparison compareLogs(std::span<const StoredMessage> a, std::span<const StoredMessage> b, int64_t window = 480);

enum class LaneKind : uint8_t {
    Notes,
    Controller,
    PitchBend,
    ChannelPressure,
    PolyPressure,
    Program,
    SystemExclusive,
    SystemCommon,
    RealTime,
    Invalid,
};
inline constexpr std::size_t LaneKindCount = static_cast<std::size_t>(LaneKind::Invalid) + 1;

struct Lane {
    LaneKind kind = LaneKind::Notes;
    int controller = 0; // for a Controller lane, 0-127
    double top = 0;
    double height = 0;
    // Whether values are drawn as step lines (controllers, pitch bend, channel pressure).
    bool stepped() const noexcept;
};

struct Box {
    double x = 0, y = 0, width = 0, height = 0;
};
struct Point {
    double x = 0, y = 0;
};

// A note bar, drawn one by one when the view is not binned.
struct NoteBar {
    Side side = Side::A;
    Note note;
    Box box;
};

// One message drawn as a mark: a dot on a step lane, a tick on any other lane (a stray Note Off
// is a tick on its pitch's row).
struct Mark {
    Side side = Side::A;
    std::size_t lane = 0;
    std::size_t index = 0; // in its log
    int channel = 0;       // 1-16, or 0 for a message of no channel
    Point at;              // a tick spans the lane (or row) through this point
};

// The value of one channel on one step lane over the view, entering from the left at the value
// it had before the view (when it had one).
struct StepLine {
    Side side = Side::A;
    std::size_t lane = 0;
    int channel = 1;
    std::vector<Point> points;
};

// The messages of one lane in one pixel column, when binned.
struct Bin {
    Side side = Side::A;
    std::size_t lane = 0;
    uint64_t count = 0;
    int64_t first = 0, last = 0; // samples
    int channel = 0;             // 1-16 or 0 (no channel) when all share it, else SeveralChannels
    Box box;                     // on step lanes from the lowest to the highest value
};

// Notes of one pitch covering adjoining pixel columns, when binned.
struct NoteRun {
    Side side = Side::A;
    int pitch = 0;
    uint64_t count = 0;
    int64_t first = 0, last = 0; // earliest start, latest end
    int channel = 0;             // 1-16 when all share it, else SeveralChannels
    Box box;
};

// A message only one log of a comparison holds, drawn as a cross on its lane (or its pitch's row).
struct Unpaired {
    Side side = Side::A;
    std::size_t lane = 0;
    std::size_t index = 0; // in its log
    Point at;
};

// A paired message whose time differs, drawn from its place in A to its place in B.
struct Difference {
    std::size_t lane = 0;
    logdiff::Pair pair;
    double xA = 0, xB = 0, y = 0;
    bool labelled = false; // its "+n" has room beside the previous label of the lane
};

// Differing pairs of one lane gathered by the pixel column of their time in A, when binned.
struct DifferenceBin {
    std::size_t lane = 0;
    uint64_t count = 0;
    int64_t largest = 0; // of largest magnitude
    int64_t first = 0, last = 0;
    Box box;
};

struct Tick {
    int64_t sample = 0;
    double x = 0;
};

struct PlotInput {
    std::span<const StoredMessage> a;
    std::span<const StoredMessage> b; // empty unless comparing
    bool comparing = false;
    double sampleRate = 48000;
    int32_t blockSize = 256;
    std::vector<int32_t> blockSizes; // a repeating list of block sizes; empty for blockSize alone
    int64_t window = 480;            // the comparison's, in samples
    ViewRange view;
    std::size_t binThreshold = DefaultBinThreshold;
};

struct Layout {
    ViewRange view;
    double sampleRate = 48000;
    int32_t blockSize = 256; // the first of `blocks`
    BlockCycle blocks{{256}};
    double width = 0, height = 0;       // of the page
    double plotLeft = 0, plotWidth = 0; // the time area; one pixel column per pixel
    double plotTop = 0, plotBottom = 0; // of all lanes together
    double legendLeft = 0;

    std::size_t inView = 0; // messages of both logs with a time in view
    bool binned = false;

    std::vector<Lane> lanes;          // top to bottom; the note lane, when present, first
    int lowPitch = 0, highPitch = -1; // pitch rows of the note lane, highest at the top
    double rowHeight = 0;
    std::vector<int> channels;    // channels that occur in view, ascending, for the legend
    bool severalChannels = false; // some bin or run gathers messages of several channels

    std::vector<NoteBar> bars;
    std::vector<Mark> marks;
    std::vector<StepLine> steps;
    std::vector<NoteRun> runs;
    std::vector<Bin> bins;

    std::optional<Comparison> comparison;
    std::vector<Difference> differences;
    std::vector<DifferenceBin> differenceBins;
    // In view; none when there are more than DefaultBinThreshold of them (the page says so).
    std::vector<Unpaired> unpaired;
    bool unpairedHidden = false;

    std::vector<Tick> ticks;
    // x of each grid line in view: every block start, or every `blockGridEvery`-th one where single
    // blocks would be narrower than MinBlockPixels on average (the page says so, and zooming in
    // shows them all).
    std::vector<double> blockLines;
    int64_t blockGridEvery = 1;

    // The x of a sample (left edge of the plot at view.from); the pixel column holding it.
    double x(int64_t sample) const noexcept;
    int column(int64_t sample) const noexcept;
    // The top of a pitch's row in the note lane; only when there is one (highPitch >= lowPitch).
    double rowTop(int pitch) const noexcept;
};

// Block lines closer than this many pixels would fill the page, so the grid then thins out.
inline constexpr double MinBlockPixels = 4;

Layout layout(const PlotInput& input);

} // namespace plot
