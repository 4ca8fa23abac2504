#pragma once

#include "host/common/BlockCycle.h"
#include "host/common/TimedMessage.h"
#include "host/log/LogDiff.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

// The picture of one event log, or of two laid over each other, computed without drawing it: the
// range of samples in view, the lanes and their place on the page, note bars, marks, step lines,
// the time axis, the block grid, and the timing differences of a comparison. Everything is in
// page pixels with the origin at the top left, so that a writer only has to emit shapes and a test
// can find any shape on a rendered page.
//
// Log A is the one plotted; log B, when given, is drawn over it. Neither is held: a first pass
// over the logs finds their span and how busy the view is (Survey), a second feeds every message
// to a PlotBuilder, which keeps only what the page draws (the messages drawn one by one, or per
// pixel column their counts and ranges), the notes still sounding and the comparison's window.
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

// What the first pass over the logs learns: their earliest and latest message, and how many
// messages lie within the bounds given on the command line. A missing bound is taken from the logs
// so that every message lies on its side of it, so that count is the view's.
class Survey {
public:
    Survey(std::optional<int64_t> from, std::optional<int64_t> to) : from(from), to(to) {}
    void add(int64_t sample) noexcept {
        first = any ? std::min(first, sample) : sample;
        last = any ? std::max(last, sample) : sample;
        any = true;
        if ((!from || sample >= *from) && (!to || sample < *to)) ++within;
    }

    std::optional<int64_t> from, to;
    bool any = false;
    int64_t first = 0, last = 0;
    std::size_t within = 0;
};

// The view for the logs: the given bounds, each missing one taken from the logs' earliest and
// latest message widened to whole blocks (an empty log shows its first block). Nothing when the
// bounds leave no samples to show (from >= to).
std::optional<ViewRange> viewRange(const Survey& survey, int32_t blockSize);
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

// The same pairing message by message: holds only the notes still sounding.
class NotePairer {
public:
    struct Sounding {
        int64_t start = 0;
        std::size_t on = 0; // index of the Note On in its log
        uint8_t velocity = 0;
    };
    // The note a Note Off of `channel` and `pitch` ends, taken from those sounding; nothing when
    // none sounds (a stray Note Off).
    std::optional<Sounding> end(int channel, int pitch);
    void start(int channel, int pitch, int64_t sample, std::size_t on, uint8_t velocity);
    // Calls `open(channel, pitch, sounding)` for every note still sounding, by channel and pitch,
    // each pitch's earliest first, and forgets them.
    template <class Open>
    void drain(Open&& open) {
        for (std::size_t key = 0; key < sounding.size(); ++key) {
            Queue& notes = sounding[key];
            for (std::size_t at = notes.head; at < notes.notes.size(); ++at)
                open(static_cast<int>(key >> 7), static_cast<int>(key & 127), notes.notes[at]);
            notes = {};
        }
    }

private:
    // Earliest first: those before `head` have ended.
    struct Queue {
        std::vector<Sounding> notes;
        std::size_t head = 0;
    };
    std::vector<Queue> sounding = std::vector<Queue>(17 * 128); // by channel << 7 | pitch
};

// What a comparison found over the whole logs, by the pairing `ovhost diff` uses (logdiff, with
// the same window).
struct Comparison {
    uint64_t pairs = 0;
    uint64_t differing = 0; // pairs whose times differ
    uint64_t missing = 0;   // in A, not in B
    uint64_t extra = 0;     // in B, not in A
    // The difference (B - A) of largest magnitude, the later one in A's order on a tie, and
    // the sample of its message in A; 0 and 0 when no pair differs.
    int64_t largest = 0;
    int64_t largestAt = 0;
};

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

// A note bar, drawn one by one when the view is not binned, with the bytes of its two messages
// (a note's messages are three bytes).
struct NoteBar {
    Side side = Side::A;
    Note note;
    Box box;
    std::array<uint8_t, 3> on{};
    std::array<uint8_t, 3> off{}; // when the note is not open
    StoredMessage onMessage() const { return {note.start, {on.begin(), on.end()}}; }
    StoredMessage offMessage() const { return {note.end, {off.begin(), off.end()}}; }
};

// One message drawn as a mark: a dot on a step lane, a tick on any other lane (a stray Note Off
// is a tick on its pitch's row).
struct Mark {
    Side side = Side::A;
    std::size_t lane = 0;
    std::size_t index = 0; // in its log
    int channel = 0;       // 1-16, or 0 for a message of no channel
    Point at;              // a tick spans the lane (or row) through this point
    StoredMessage message;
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
    StoredMessage message;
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

// What a page is laid out from: its settings, and for layout() the logs themselves.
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

// The page of two logs held in memory (`input.a` and `input.b`).
Layout layout(const PlotInput& input);

// The page of logs fed message by message, each in its own order and, when comparing, both
// together in time order (logdiff::feedInTimeOrder): the builder's memory is bounded by what the
// page draws and the notes left sounding, not by the logs. `binned` says whether the view holds
// more than `input.binThreshold` messages (Survey::within); `input.a` and `input.b` are not used.
class PlotBuilder {
public:
    PlotBuilder(const PlotInput& input, bool binned);
    ~PlotBuilder();
    PlotBuilder(const PlotBuilder&) = delete;
    PlotBuilder& operator=(const PlotBuilder&) = delete;

    void addA(const TimedMessage& message);
    void addB(const TimedMessage& message);
    // The page, once both logs have ended. Call once.
    Layout finish();

private:
    struct State;
    std::unique_ptr<State> state;
};

} // namespace plot
