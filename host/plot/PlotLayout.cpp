#include "host/plot/PlotLayout.h"

#include "host/common/TextFormat.h"
#include "host/log/MessageDescription.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <unordered_map>
#include <utility>

namespace plot {

namespace {

using describe::MessageKind;

// The page: lane labels on the left, the time area, the legend on the right.
constexpr double PageWidth = 1280;
constexpr double PlotLeft = 170;
constexpr double PlotWidth = 960;
constexpr double HeaderHeight = 84;
constexpr double LaneGap = 12;
constexpr double StepLaneHeight = 56;
constexpr double MarkLaneHeight = 26;
constexpr double NoteLaneTarget = 360; // pixels the note lane aims at, within the row limits
constexpr double MinRowHeight = 4;
constexpr double MaxRowHeight = 14;
constexpr double AxisHeight = 46;
constexpr double LegendRowHeight = 16;
constexpr double ValuePad = 3;    // between a step lane's edge and its extreme values
constexpr double LabelRoom = 34;  // pixels a difference label needs beside the previous one
constexpr double TargetTicks = 8; // about this many labelled ticks on the time axis
constexpr std::size_t MaxTicks = 64;

using text::floorDiv;

struct Classified {
    describe::Classification kind;
    int value = 0; // the value a lane plots: controller value, bend, pressure, or pitch of a note
};

Classified classifyMessage(std::span<const uint8_t> message) {
    const uint8_t* bytes = message.data();
    const describe::Classification kind = describe::classify(bytes, message.size());
    int value = 0;
    switch (kind.kind) {
        case MessageKind::NoteOn:
        case MessageKind::NoteOff:
        case MessageKind::ProgramChange:
        case MessageKind::ChannelPressure:
            value = bytes[1];
            break;
        case MessageKind::ControlChange:
        case MessageKind::PolyPressure:
            value = bytes[2];
            break;
        case MessageKind::PitchBend:
            value = ((bytes[2] << 7) | bytes[1]) - 8192;
            break;
        default:
            break;
    }
    return {kind, value};
}

LaneKind laneKindOf(MessageKind kind) noexcept {
    switch (kind) {
        case MessageKind::NoteOn:
        case MessageKind::NoteOff:
            return LaneKind::Notes;
        case MessageKind::ControlChange:
            return LaneKind::Controller;
        case MessageKind::PitchBend:
            return LaneKind::PitchBend;
        case MessageKind::ChannelPressure:
            return LaneKind::ChannelPressure;
        case MessageKind::PolyPressure:
            return LaneKind::PolyPressure;
        case MessageKind::ProgramChange:
            return LaneKind::Program;
        case MessageKind::SystemExclusive:
            return LaneKind::SystemExclusive;
        case MessageKind::SystemCommon:
            return LaneKind::SystemCommon;
        case MessageKind::RealTime:
            return LaneKind::RealTime;
        case MessageKind::Invalid:
            break;
    }
    return LaneKind::Invalid;
}

bool stepped(LaneKind kind) noexcept {
    return kind == LaneKind::Controller || kind == LaneKind::PitchBend || kind == LaneKind::ChannelPressure;
}

bool isNote(MessageKind kind) noexcept { return kind == MessageKind::NoteOn || kind == MessageKind::NoteOff; }

bool inView(const ViewRange& view, int64_t sample) noexcept { return sample >= view.from && sample < view.to; }

bool noteInView(const ViewRange& view, const Note& note) noexcept {
    return note.start < view.to && note.end >= view.from;
}

// 1, 2 or 5 times a power of ten, the nearest to `raw` by ratio.
double niceStep(double raw) {
    if (!(raw > 0)) return 1;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    double best = magnitude;
    for (double factor : {2.0, 5.0, 10.0})
        if (std::abs(std::log(factor * magnitude / raw)) < std::abs(std::log(best / raw))) best = factor * magnitude;
    return best;
}

} // namespace

bool Lane::stepped() const noexcept { return plot::stepped(kind); }

std::optional<ViewRange> viewRange(const Survey& survey, int32_t blockSize) {
    const int64_t block = blockSize > 0 ? blockSize : 1;
    const bool any = survey.any;
    const int64_t first = survey.first, last = survey.last;
    const std::optional<int64_t> from = survey.from, to = survey.to;
    // Times and bounds lie within +-MaxSample, so none of these steps overflows; the view is then
    // kept within what a page's arithmetic can span (its width fits in 63 bits).
    ViewRange view;
    view.from = from.value_or(any ? floorDiv(first, block) * block : 0);
    // Some room after the last message, so that it does not sit on the edge of the page.
    const int64_t room = any ? std::max<int64_t>(1, (last - view.from) / 40 / block) * block : 0;
    view.to = to.value_or(any ? (floorDiv(last, block) + 1) * block + room : block);
    // A lone bound beyond the logs' span still shows one block on its side.
    if (!to && view.to <= view.from) view.to = (floorDiv(view.from, block) + 1) * block;
    if (!from && view.from >= view.to) view.from = (floorDiv(view.to - 1, block)) * block;
    view.from = std::clamp(view.from, -MaxSample, MaxSample);
    view.to = std::clamp(view.to, -MaxSample + 1, MaxSample + 1);
    if (view.from >= view.to) return std::nullopt;
    return view;
}

std::optional<ViewRange> viewRange(std::span<const StoredMessage> a, std::span<const StoredMessage> b,
                                   int32_t blockSize, std::optional<int64_t> from, std::optional<int64_t> to) {
    Survey survey(from, to);
    for (std::span<const StoredMessage> log : {a, b})
        for (const StoredMessage& message : log)
            survey.add(message.sample);
    return viewRange(survey, blockSize);
}

std::optional<NotePairer::Sounding> NotePairer::end(int channel, int pitch) {
    Queue& queue = sounding[static_cast<std::size_t>((channel << 7) | pitch)];
    if (queue.head == queue.notes.size()) return std::nullopt;
    const Sounding note = queue.notes[queue.head++];
    if (queue.head == queue.notes.size()) {
        queue.notes.clear();
        queue.head = 0;
    } else if (queue.head >= 64 && queue.head * 2 >= queue.notes.size()) {
        queue.notes.erase(queue.notes.begin(), queue.notes.begin() + static_cast<std::ptrdiff_t>(queue.head));
        queue.head = 0;
    }
    return note;
}

void NotePairer::start(int channel, int pitch, int64_t sample, std::size_t on, uint8_t velocity) {
    sounding[static_cast<std::size_t>((channel << 7) | pitch)].notes.push_back({sample, on, velocity});
}

NotePairing pairNotes(std::span<const StoredMessage> log, int64_t viewEnd) {
    NotePairing pairing;
    NotePairer pairer;
    std::unordered_map<std::size_t, std::size_t> noteOf; // a sounding note's place in `pairing.notes`, by its Note On
    for (std::size_t index = 0; index < log.size(); ++index) {
        const StoredMessage& message = log[index];
        const describe::Classification kind = describe::classify(message.bytes.data(), message.bytes.size());
        if (!isNote(kind.kind)) continue;
        const int pitch = message.bytes[1];
        if (kind.kind == MessageKind::NoteOn) {
            noteOf[index] = pairing.notes.size();
            pairer.start(kind.channel, pitch, message.sample, index, message.bytes[2]);
            pairing.notes.push_back({kind.channel, pitch, message.sample, message.sample, true, index, NoIndex});
            continue;
        }
        const std::optional<NotePairer::Sounding> ended = pairer.end(kind.channel, pitch);
        if (!ended) {
            pairing.strayOffs.push_back(index);
            continue;
        }
        Note& note = pairing.notes[noteOf[ended->on]];
        noteOf.erase(ended->on);
        note.end = message.sample;
        note.open = false;
        note.off = index;
    }
    for (Note& note : pairing.notes)
        if (note.open) note.end = std::max(viewEnd, note.start);
    return pairing;
}

double Layout::x(int64_t sample) const noexcept {
    // Differences first, exactly: far from 0 a double no longer tells neighbouring samples apart.
    return plotLeft + static_cast<double>(sample - view.from) * plotWidth / static_cast<double>(view.to - view.from);
}

int Layout::column(int64_t sample) const noexcept {
    const double offset = std::floor(x(sample) - plotLeft);
    const double last = plotWidth - 1;
    return static_cast<int>(std::clamp(offset, 0.0, last));
}

double Layout::rowTop(int pitch) const noexcept {
    const Lane& notes = lanes.front();
    return notes.top + static_cast<double>(highPitch - pitch) * rowHeight;
}

namespace {

// ---- lanes ----

// A lane by what it shows, ordered as the lanes are placed: the kind, then the controller number.
using LaneKey = int;
LaneKey laneKey(LaneKind kind, int controller) noexcept {
    return static_cast<int>(kind) * 128 + (kind == LaneKind::Controller ? controller & 127 : 0);
}
constexpr std::size_t LaneKeys = LaneKindCount * 128;
LaneKind kindOfKey(LaneKey key) noexcept { return static_cast<LaneKind>(key / 128); }
LaneKey laneKeyOf(const Classified& kind, std::span<const uint8_t> bytes) noexcept {
    const LaneKind lane = laneKindOf(kind.kind.kind);
    return laneKey(lane, lane == LaneKind::Controller ? bytes[1] : 0);
}

// What the view holds: the lanes it needs, the controllers among them, the channels it shows.
struct LaneUse {
    std::array<bool, LaneKindCount> kinds{};
    std::array<bool, 128> controllers{};
    std::array<bool, 17> channels{};
};

void widenPitches(Layout& page, int pitch) noexcept {
    page.lowPitch = page.highPitch < page.lowPitch ? pitch : std::min(page.lowPitch, pitch);
    page.highPitch = std::max(page.highPitch, pitch);
}

// Lanes from the top: the notes, controllers by number, the other step lanes, then the mark lanes.
// Gives each placed lane's index by its key.
std::map<LaneKey, std::size_t> placeLanes(Layout& page, const LaneUse& use) {
    std::map<LaneKey, std::size_t> index;
    double top = HeaderHeight;
    const auto addLane = [&](LaneKind kind, int controller, double height) {
        index[laneKey(kind, controller)] = page.lanes.size();
        page.lanes.push_back({kind, controller, top, height});
        top += height + LaneGap;
    };
    const auto used = [&](LaneKind kind) { return use.kinds[static_cast<std::size_t>(kind)]; };
    if (used(LaneKind::Notes)) {
        const int rows = page.highPitch - page.lowPitch + 1;
        page.rowHeight = std::clamp(std::floor(NoteLaneTarget / rows), MinRowHeight, MaxRowHeight);
        addLane(LaneKind::Notes, 0, page.rowHeight * rows);
    }
    for (int controller = 0; controller < 128; ++controller)
        if (use.controllers[controller]) addLane(LaneKind::Controller, controller, StepLaneHeight);
    for (LaneKind kind : {LaneKind::PitchBend, LaneKind::ChannelPressure})
        if (used(kind)) addLane(kind, 0, StepLaneHeight);
    for (LaneKind kind : {LaneKind::PolyPressure, LaneKind::Program, LaneKind::SystemExclusive, LaneKind::SystemCommon,
                          LaneKind::RealTime, LaneKind::Invalid})
        if (used(kind)) addLane(kind, 0, MarkLaneHeight);
    page.plotTop = HeaderHeight;
    page.plotBottom = page.lanes.empty() ? HeaderHeight + 40 : top - LaneGap;
    return index;
}

std::map<LaneKey, std::size_t> chooseLanes(Layout& page, const LaneUse& use) {
    for (int channel = 1; channel <= 16; ++channel)
        if (use.channels[channel]) page.channels.push_back(channel);
    std::map<LaneKey, std::size_t> index = placeLanes(page, use);
    const double legendBottom = HeaderHeight + LegendRowHeight * (static_cast<double>(page.channels.size()) + 7);
    page.height = std::ceil(std::max(page.plotBottom + AxisHeight, legendBottom) + 8);
    return index;
}

double valueY(const Layout& page, const Lane& lane, int value) {
    if (lane.kind == LaneKind::Notes) return page.rowTop(value) + page.rowHeight / 2;
    if (!lane.stepped()) return lane.top + lane.height / 2;
    const double low = lane.kind == LaneKind::PitchBend ? -8192 : 0;
    const double high = lane.kind == LaneKind::PitchBend ? 8191 : 127;
    const double share = (value - low) / (high - low);
    return lane.top + ValuePad + (1 - share) * (lane.height - 2 * ValuePad);
}

Box noteBox(const Layout& page, const Note& note) {
    const double left = page.x(std::max(note.start, page.view.from));
    const double right = page.x(std::min(note.end, page.view.to));
    return Box{left, page.rowTop(note.pitch) + 0.5, std::max(right - left, 2.0), std::max(page.rowHeight - 1, 1.0)};
}

// ---- what is gathered per pixel column when binned ----

int mergeChannel(int held, int channel) noexcept { return held == channel ? held : SeveralChannels; }

// The messages of one lane in one column.
struct Gathered {
    uint64_t count = 0;
    int64_t first = 0, last = 0;
    int channel = 0;
    int low = 0, high = 0;
    void add(const Classified& kind, int64_t time) noexcept {
        if (count == 0) *this = {0, time, time, kind.kind.channel, kind.value, kind.value};
        ++count;
        first = std::min(first, time);
        last = std::max(last, time);
        channel = mergeChannel(channel, kind.kind.channel);
        low = std::min(low, kind.value);
        high = std::max(high, kind.value);
    }
};

// The notes of one pitch, gathered by the column they start in. A note that ends before it starts
// (in a log that goes back in time) is kept as it is, since the runs it takes part in depend on
// its place among the others.
struct PitchNotes {
    struct Starting {
        uint64_t count = 0;
        int64_t first = 0, last = 0; // earliest start, latest end
        std::size_t firstOn = 0;     // the earliest start's Note On index
        int channel = 0;
    };
    std::vector<Starting> starting;
    std::vector<Note> backwards;
    explicit PitchNotes(std::size_t columns) : starting(columns) {}
};

// One channel's values on one step lane in one column: the lowest, the highest, and the latest.
struct StepColumn {
    bool present = false;
    int low = 0, high = 0, last = 0;
    int64_t lastSample = 0;
};

// One channel's values on one step lane: the one held before the view (the latest, the last one
// fed among equal times), then those in view, one by one or per column.
struct Series {
    bool held = false;
    int64_t heldSample = 0;
    int heldValue = 0;
    std::vector<std::pair<int64_t, int>> points; // not binned: (sample, value) as fed
    std::vector<StepColumn> columns;             // binned
};

struct DifferenceGathered {
    uint64_t count = 0;
    int64_t largest = 0;
    int64_t first = 0, last = 0;
};

// A mark, a stray Note Off or a cross waiting for its lane.
struct Placed {
    LaneKey lane;
    int value;
};

} // namespace

// ---- the builder ----

struct PlotBuilder::State {
    // One log's part of the page.
    struct Sided {
        Side side = Side::A;
        std::size_t fed = 0; // messages so far: the next one's index
        NotePairer pairer;
        std::vector<NoteBar> bars;                     // notes in view, as they end
        std::vector<std::pair<Placed, Mark>> marks;    // not binned
        std::vector<std::unique_ptr<PitchNotes>> runs; // binned, by pitch
        std::vector<std::vector<Gathered>> bins;       // binned, by lane, then by column
        std::vector<std::unique_ptr<Series>> steps;    // by lane and channel (lane * 17 + channel)
    };

    Layout page;
    bool binned = false;
    bool comparing = false;
    std::size_t columns = 0;
    Sided sides[2];
    LaneUse use;
    std::size_t shown = 0; // messages of both logs with a time in view

    // The comparison: its summary so far, what it draws, and the crosses, counted apart for notes
    // since their lane exists only when a note or a stray Note Off is in view.
    std::optional<logdiff::LogDiff> diff;
    Comparison comparison;
    std::vector<logdiff::Pair> differences;                               // in view, not binned
    std::map<std::pair<LaneKey, int>, DifferenceGathered> differenceBins; // binned, by lane and column
    std::vector<std::pair<Placed, Unpaired>> unpaired[2];                 // notes, others
    uint64_t unpairedCount[2] = {0, 0};

    bool inViewAt(int64_t sample) const noexcept { return inView(page.view, sample); }

    void add(Sided& sided, const TimedMessage& message);
    void endNote(Sided& sided, Note note, uint8_t velocity, const TimedMessage* off);
    void addStep(Sided& sided, LaneKey lane, int channel, int64_t time, int value);
    void record(const logdiff::Record& record);
    void crossLater(Side side, const logdiff::Record& record, uint64_t index, int64_t time);

    void layNotes(Sided& sided);
    void layMarks(Sided& sided, const std::map<LaneKey, std::size_t>& lanes);
    void laySteps(const Sided& sided, const std::map<LaneKey, std::size_t>& lanes);
    void layComparison(const std::map<LaneKey, std::size_t>& lanes);
};

namespace {

bool noteLane(LaneKey lane) noexcept { return kindOfKey(lane) == LaneKind::Notes; }

std::optional<std::size_t> find(const std::map<LaneKey, std::size_t>& lanes, LaneKey lane) {
    const auto found = lanes.find(lane);
    if (found == lanes.end()) return std::nullopt;
    return found->second;
}

} // namespace

void PlotBuilder::State::add(Sided& sided, const TimedMessage& message) {
    const std::size_t index = sided.fed++;
    const int64_t time = message.sample;
    const bool shownAt = inViewAt(time);
    if (shownAt) ++shown;
    const Classified kind = classifyMessage(message.bytes);
    const LaneKind laneKind = laneKindOf(kind.kind.kind);
    const LaneKey lane = laneKeyOf(kind, message.bytes);
    if (laneKind == LaneKind::Notes) {
        const int pitch = message.bytes[1];
        if (kind.kind.kind == MessageKind::NoteOn) {
            sided.pairer.start(kind.kind.channel, pitch, time, index, message.bytes[2]);
            return;
        }
        const std::optional<NotePairer::Sounding> ended = sided.pairer.end(kind.kind.channel, pitch);
        if (ended) {
            endNote(sided, {kind.kind.channel, pitch, ended->start, time, false, ended->on, index}, ended->velocity,
                    &message);
            return;
        }
        // A stray Note Off: a tick on its pitch's row.
        if (!shownAt) return;
        widenPitches(page, pitch);
    } else {
        // A step lane shows a value set before the view, since it holds into the view.
        const bool before = stepped(laneKind) && time < page.view.from;
        if (!shownAt && !before) {
            return;
        }
        if (laneKind == LaneKind::Controller) use.controllers[message.bytes[1]] = true;
        if (stepped(laneKind)) addStep(sided, lane, kind.kind.channel, time, kind.value);
        if (!shownAt) {
            use.kinds[static_cast<std::size_t>(laneKind)] = true;
            return;
        }
    }
    use.kinds[static_cast<std::size_t>(laneKind)] = true;
    use.channels[kind.kind.channel] = true;
    if (binned) {
        std::vector<Gathered>& bins = sided.bins[static_cast<std::size_t>(lane)];
        if (bins.empty()) bins.resize(columns);
        bins[static_cast<std::size_t>(page.column(time))].add(kind, time);
        return;
    }
    sided.marks.push_back(
        {{lane, kind.value}, {sided.side, 0, index, kind.kind.channel, {page.x(time), 0}, StoredMessage(message)}});
}

void PlotBuilder::State::endNote(Sided& sided, Note note, uint8_t velocity, const TimedMessage* off) {
    if (!noteInView(page.view, note)) return;
    use.kinds[static_cast<std::size_t>(LaneKind::Notes)] = true;
    widenPitches(page, note.pitch);
    use.channels[note.channel] = true;
    if (!binned) {
        // A note's messages are three bytes, as classify() requires of them.
        NoteBar bar{sided.side,
                    note,
                    {},
                    {static_cast<uint8_t>(0x90 | (note.channel - 1)), static_cast<uint8_t>(note.pitch), velocity},
                    {}};
        if (off != nullptr) std::copy_n(off->bytes.begin(), bar.off.size(), bar.off.begin());
        sided.bars.push_back(std::move(bar));
        return;
    }
    std::unique_ptr<PitchNotes>& slot = sided.runs[static_cast<std::size_t>(note.pitch)];
    if (!slot) slot = std::make_unique<PitchNotes>(columns);
    PitchNotes& pitch = *slot;
    if (note.end < note.start) {
        pitch.backwards.push_back(note);
        return;
    }
    PitchNotes::Starting& starting =
        pitch.starting[static_cast<std::size_t>(page.column(std::max(note.start, page.view.from)))];
    if (starting.count == 0) starting = {0, note.start, note.end, note.on, note.channel};
    ++starting.count;
    if (note.start < starting.first || (note.start == starting.first && note.on < starting.firstOn)) {
        starting.first = note.start;
        starting.firstOn = note.on;
    }
    starting.last = std::max(starting.last, note.end);
    starting.channel = mergeChannel(starting.channel, note.channel);
}

void PlotBuilder::State::addStep(Sided& sided, LaneKey lane, int channel, int64_t time, int value) {
    if (time >= page.view.to) return;
    std::unique_ptr<Series>& slot = sided.steps[static_cast<std::size_t>(lane * 17 + channel)];
    if (!slot) slot = std::make_unique<Series>();
    Series& series = *slot;
    if (time < page.view.from) {
        if (!series.held || time >= series.heldSample) {
            series.held = true;
            series.heldSample = time;
            series.heldValue = value;
        }
        return;
    }
    if (!binned) {
        series.points.emplace_back(time, value);
        return;
    }
    if (series.columns.empty()) series.columns.resize(columns);
    StepColumn& column = series.columns[static_cast<std::size_t>(page.column(time))];
    if (!column.present) {
        column = {true, value, value, value, time};
        return;
    }
    column.low = std::min(column.low, value);
    column.high = std::max(column.high, value);
    if (time >= column.lastSample) {
        column.last = value;
        column.lastSample = time;
    }
}

void PlotBuilder::State::record(const logdiff::Record& record) {
    switch (record.kind) {
        case logdiff::Record::Kind::Pair: {
            if (record.timeA == record.timeB) return;
            ++comparison.differing;
            const int64_t difference = record.difference();
            const int64_t magnitude = difference < 0 ? -difference : difference;
            const int64_t best = comparison.largest < 0 ? -comparison.largest : comparison.largest;
            if (magnitude >= best) {
                comparison.largest = difference;
                comparison.largestAt = record.timeA;
            }
            if (!inViewAt(record.timeA) && !inViewAt(record.timeB)) return;
            const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(record.bytes.data()),
                                                 record.bytes.size());
            if (!binned) {
                differences.push_back({record.timeA, record.timeB, {bytes.begin(), bytes.end()}});
                return;
            }
            const LaneKey lane = laneKeyOf(classifyMessage(bytes), bytes);
            const int column = page.column(inViewAt(record.timeA) ? record.timeA : record.timeB);
            DifferenceGathered& bin = differenceBins[{lane, column}];
            if (bin.count == 0) bin = {0, difference, record.timeA, record.timeA};
            ++bin.count;
            if (std::abs(difference) > std::abs(bin.largest)) bin.largest = difference;
            bin.first = std::min(bin.first, record.timeA);
            bin.last = std::max(bin.last, record.timeA);
            return;
        }
        case logdiff::Record::Kind::Missing:
            crossLater(Side::A, record, record.indexA, record.timeA);
            return;
        case logdiff::Record::Kind::Extra:
            crossLater(Side::B, record, record.indexB, record.timeB);
            return;
    }
}

void PlotBuilder::State::crossLater(Side side, const logdiff::Record& record, uint64_t index, int64_t time) {
    if (!inViewAt(time)) return;
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(record.bytes.data()), record.bytes.size());
    const Classified kind = classifyMessage(bytes);
    const LaneKey lane = laneKeyOf(kind, bytes);
    const int group = noteLane(lane) ? 0 : 1;
    // Beyond what a page shows, only the count matters.
    if (++unpairedCount[group] > DefaultBinThreshold + 1) return;
    unpaired[group].push_back({{lane, kind.value},
                               {side,
                                0,
                                static_cast<std::size_t>(index),
                                {page.x(time), 0},
                                StoredMessage{time, {bytes.begin(), bytes.end()}}}});
}

void PlotBuilder::State::layNotes(Sided& sided) {
    if (!binned) {
        std::vector<NoteBar> bars = std::move(sided.bars);
        std::sort(bars.begin(), bars.end(), [](const NoteBar& l, const NoteBar& r) { return l.note.on < r.note.on; });
        for (NoteBar& bar : bars) {
            bar.box = noteBox(page, bar.note);
            page.bars.push_back(std::move(bar));
        }
        return;
    }
    // Each pitch's runs, highest pitch first: its notes in order of their start, each joining the
    // run before when it starts no more than a column after the run's last. The notes that start in
    // one column and end no earlier join one run, whatever their order, so they go together.
    for (int pitch = 127; pitch >= 0; --pitch) {
        if (!sided.runs[static_cast<std::size_t>(pitch)]) continue;
        const PitchNotes& notes = *sided.runs[static_cast<std::size_t>(pitch)];
        NoteRun run;
        int runEnd = -2; // last column of the open run
        const auto flush = [&] {
            if (run.count == 0) return;
            run.box.width = page.plotLeft + runEnd + 1 - run.box.x;
            page.runs.push_back(run);
            run = {};
        };
        const auto take = [&](int start, int end, uint64_t count, int64_t first, int64_t last, int channel) {
            if (run.count != 0 && start > runEnd + 1) flush();
            if (run.count == 0) {
                run = {sided.side, pitch, 0, first, last, channel, {}};
                run.box = {page.plotLeft + start, page.rowTop(pitch) + 0.5, 1, std::max(page.rowHeight - 1, 1.0)};
                runEnd = end;
            }
            run.count += count;
            run.first = std::min(run.first, first);
            run.last = std::max(run.last, last);
            if (run.channel != channel) run.channel = SeveralChannels;
            runEnd = std::max(runEnd, end);
        };
        const auto endColumn = [&](int64_t end) { return page.column(std::min(end, page.view.to - 1)); };
        std::vector<Note> backwards = notes.backwards;
        std::stable_sort(backwards.begin(), backwards.end(), [](const Note& l, const Note& r) {
            return l.start != r.start ? l.start < r.start : l.on < r.on;
        });
        std::size_t next = 0;
        const auto takeBackwardsBefore = [&](int column, const PitchNotes::Starting* before) {
            for (; next < backwards.size(); ++next) {
                const Note& note = backwards[next];
                const int start = page.column(std::max(note.start, page.view.from));
                if (start > column) break;
                if (start == column && before != nullptr &&
                    std::make_pair(note.start, note.on) > std::make_pair(before->first, before->firstOn))
                    break;
                take(start, endColumn(note.end), 1, note.start, note.end, note.channel);
            }
        };
        for (std::size_t column = 0; column < columns; ++column) {
            const PitchNotes::Starting& starting = notes.starting[column];
            if (starting.count == 0) continue;
            const int at = static_cast<int>(column);
            takeBackwardsBefore(at, &starting);
            take(at, endColumn(starting.last), starting.count, starting.first, starting.last, starting.channel);
        }
        takeBackwardsBefore(static_cast<int>(columns), nullptr);
        flush();
    }
}

void PlotBuilder::State::layMarks(Sided& sided, const std::map<LaneKey, std::size_t>& lanes) {
    for (auto& [placed, mark] : sided.marks) {
        const std::optional<std::size_t> lane = find(lanes, placed.lane);
        if (!lane) continue;
        Mark placedMark = std::move(mark);
        placedMark.lane = *lane;
        placedMark.at.y = valueY(page, page.lanes[*lane], placed.value);
        page.marks.push_back(std::move(placedMark));
    }
    for (std::size_t key = 0; key < sided.bins.size(); ++key) {
        const std::vector<Gathered>& bins = sided.bins[key];
        if (bins.empty()) continue;
        const std::optional<std::size_t> laneAt = find(lanes, static_cast<LaneKey>(key));
        if (!laneAt) continue;
        const Lane& lane = page.lanes[*laneAt];
        for (std::size_t column = 0; column < bins.size(); ++column) {
            const Gathered& bin = bins[column];
            if (bin.count == 0) continue;
            Box box{page.plotLeft + static_cast<double>(column), lane.top + 2, 1, lane.height - 4};
            if (lane.stepped() || lane.kind == LaneKind::Notes) {
                // Notes' values are pitches, whose rows run the other way up from controller values.
                const double y1 = valueY(page, lane, bin.low), y2 = valueY(page, lane, bin.high);
                box.y = std::min(y1, y2) - 1;
                box.height = std::abs(y1 - y2) + 2;
            }
            page.bins.push_back(
                {sided.side, *laneAt, bin.count, bin.first, bin.last, bin.channel < 0 ? 0 : bin.channel, box});
        }
    }
}

// The line of one channel on one step lane: entering at the value held before the view, one step
// per message, or per pixel column when binned, where a column's messages are drawn as one upright
// stroke over the values they took.
void PlotBuilder::State::laySteps(const Sided& sided, const std::map<LaneKey, std::size_t>& lanes) {
    for (std::size_t key = 0; key < sided.steps.size(); ++key) {
        if (!sided.steps[key]) continue;
        const Series& series = *sided.steps[key];
        const std::optional<std::size_t> laneAt = find(lanes, static_cast<LaneKey>(key / 17));
        if (!laneAt) continue;
        const Lane& lane = page.lanes[*laneAt];
        StepLine line{sided.side, *laneAt, static_cast<int>(key % 17), {}};
        std::optional<int> held;
        if (series.held) held = series.heldValue;
        if (held) line.points.push_back({page.plotLeft, valueY(page, lane, *held)});
        const auto step = [&](double x, int low, int high, int last) {
            if (held) line.points.push_back({x, valueY(page, lane, *held)});
            if (binned) {
                line.points.push_back({x, valueY(page, lane, low)});
                line.points.push_back({x, valueY(page, lane, high)});
            }
            line.points.push_back({x, valueY(page, lane, last)});
            held = last;
        };
        if (binned) {
            for (std::size_t column = 0; column < series.columns.size(); ++column) {
                const StepColumn& values = series.columns[column];
                if (values.present)
                    step(page.plotLeft + static_cast<double>(column) + 0.5, values.low, values.high, values.last);
            }
        } else {
            std::vector<std::pair<int64_t, int>> points = series.points;
            std::stable_sort(points.begin(), points.end(),
                             [](const auto& l, const auto& r) { return l.first < r.first; });
            for (const auto& [sample, value] : points)
                step(page.x(sample), value, value, value);
        }
        if (held) line.points.push_back({page.plotLeft + page.plotWidth, valueY(page, lane, *held)});
        page.steps.push_back(std::move(line));
    }
}

// Each differing pair in view, from its place in A to its place in B, on the lane of its message;
// per pixel column when binned. Each message only one log holds, crossed, unless there are more
// than a page can tell apart.
void PlotBuilder::State::layComparison(const std::map<LaneKey, std::size_t>& lanes) {
    page.comparison = comparison;
    const bool notes = find(lanes, laneKey(LaneKind::Notes, 0)).has_value();
    const uint64_t crossed = unpairedCount[1] + (notes ? unpairedCount[0] : 0);
    if (crossed > DefaultBinThreshold) {
        page.unpairedHidden = true;
    } else {
        std::vector<std::pair<Placed, Unpaired>> all;
        for (const auto& group : unpaired)
            for (const auto& entry : group)
                all.push_back(entry);
        std::sort(all.begin(), all.end(), [](const auto& l, const auto& r) {
            return std::make_pair(l.second.side, l.second.index) < std::make_pair(r.second.side, r.second.index);
        });
        for (auto& [placed, only] : all) {
            const std::optional<std::size_t> lane = find(lanes, placed.lane);
            if (!lane) continue;
            only.lane = *lane;
            only.at.y = valueY(page, page.lanes[*lane], placed.value);
            page.unpaired.push_back(std::move(only));
        }
    }

    std::map<std::pair<std::size_t, long>, double> lastLabel; // by lane and row, the x of its label
    const auto clampX = [&](int64_t sample) {
        return std::clamp(page.x(sample), page.plotLeft, page.plotLeft + page.plotWidth);
    };
    for (const logdiff::Pair& pair : differences) {
        const Classified kind = classifyMessage(pair.bytes);
        const std::optional<std::size_t> laneAt = find(lanes, laneKeyOf(kind, pair.bytes));
        if (!laneAt) continue;
        Difference difference{
            *laneAt, pair, clampX(pair.timeA), clampX(pair.timeB), valueY(page, page.lanes[*laneAt], kind.value),
            false};
        const auto key = std::make_pair(*laneAt, std::lround(difference.y));
        const auto previous = lastLabel.find(key);
        const double labelX = std::max(difference.xA, difference.xB);
        if (previous == lastLabel.end() || labelX - previous->second >= LabelRoom) {
            difference.labelled = true;
            lastLabel[key] = labelX;
        }
        page.differences.push_back(std::move(difference));
    }
    for (const auto& [key, bin] : differenceBins) {
        const std::optional<std::size_t> laneAt = find(lanes, key.first);
        if (!laneAt) continue;
        const Lane& lane = page.lanes[*laneAt];
        page.differenceBins.push_back(
            {*laneAt, bin.count, bin.largest, bin.first, bin.last, {page.plotLeft + key.second, lane.top - 5, 1, 5}});
    }
}

namespace {

// ---- time axis and block grid ----

// The samples of the axis' ticks: round seconds, or round samples where a second's steps would be
// under 10 samples; at most MaxTicks, whatever the view.
void layTicks(Layout& page) {
    const ViewRange view = page.view;
    const double span = static_cast<double>(view.to - view.from);
    double step = niceStep(span / page.sampleRate / TargetTicks) * page.sampleRate; // round seconds
    if (!(step >= 10)) step = std::max(1.0, niceStep(span / TargetTicks));          // round samples
    const auto add = [&](int64_t sample) {
        if (sample >= view.from && sample <= view.to && (page.ticks.empty() || sample > page.ticks.back().sample))
            page.ticks.push_back({sample, page.x(sample)});
    };
    if (step == std::floor(step) && step <= static_cast<double>(MaxSample)) {
        // A whole number of samples: counted exactly, since a double far from 0 cannot add it.
        const auto whole = static_cast<int64_t>(step);
        int64_t at = floorDiv(view.from, whole) * whole;
        if (at < view.from) at += whole;
        for (std::size_t i = 0; i < MaxTicks && at <= view.to; ++i, at += whole)
            add(at);
        return;
    }
    const double first = std::ceil(static_cast<double>(view.from) / step);
    for (std::size_t i = 0; i < MaxTicks; ++i) {
        const double at = (first + static_cast<double>(i)) * step;
        if (at > static_cast<double>(view.to)) break;
        add(std::llround(at));
    }
}

// Where blocks are too narrow to draw one by one, every 2nd, 4th, 8th ... block start stays, so
// the grid still shows how the host cuts time and how many lines it takes to fill a second.
void layBlockGrid(Layout& page) {
    const ViewRange view = page.view;
    const double span = static_cast<double>(view.to - view.from);
    const std::vector<int32_t>& sizes = page.blocks.list();
    int64_t cycle = 0;
    for (const int32_t size : sizes)
        cycle += size;
    const double blockPixels = static_cast<double>(cycle) / static_cast<double>(sizes.size()) * page.plotWidth / span;
    while (blockPixels * static_cast<double>(page.blockGridEvery) < MinBlockPixels)
        page.blockGridEvery *= 2;
    const int64_t every = page.blockGridEvery;
    text::BlockPlace first = page.blocks.place(view.from);
    int64_t block = floorDiv(first.block + (first.offset != 0 ? 1 : 0) + every - 1, every) * every;
    // Lines at least MinBlockPixels apart on average fill no more than the page's columns, but a
    // list of very different sizes may crowd some together: the count stays bounded all the same.
    const auto most = static_cast<std::size_t>(page.plotWidth) + 1;
    for (; page.blocks.start(block) <= view.to && page.blockLines.size() < most; block += every)
        page.blockLines.push_back(page.x(page.blocks.start(block)));
}

void layAxis(Layout& page) {
    layTicks(page);
    layBlockGrid(page);
}

} // namespace

PlotBuilder::PlotBuilder(const PlotInput& input, bool binned) : state(std::make_unique<State>()) {
    Layout& page = state->page;
    page.view = input.view;
    page.sampleRate = input.sampleRate > 0 ? input.sampleRate : 48000;
    page.blockSize = input.blockSize > 0 ? input.blockSize : 256;
    page.blocks = BlockCycle(input.blockSizes.empty() ? std::vector<int32_t>{page.blockSize} : input.blockSizes);
    page.blockSize = page.blocks.list().front();
    page.width = PageWidth;
    page.plotLeft = PlotLeft;
    page.plotWidth = PlotWidth;
    page.legendLeft = PlotLeft + PlotWidth + 24;
    state->binned = binned;
    state->comparing = input.comparing;
    state->columns = static_cast<std::size_t>(PlotWidth);
    state->sides[0].side = Side::A;
    state->sides[1].side = Side::B;
    for (State::Sided& sided : state->sides) {
        sided.runs.resize(128);
        sided.bins.resize(LaneKeys);
        sided.steps.resize(LaneKeys * 17);
    }
    if (input.comparing) {
        logdiff::DiffSettings settings;
        settings.window = input.window;
        settings.examples = 0;
        settings.sink = [s = state.get()](const logdiff::Record& record) { s->record(record); };
        state->diff.emplace(std::move(settings));
    }
}

PlotBuilder::~PlotBuilder() = default;

void PlotBuilder::addA(const TimedMessage& message) {
    state->add(state->sides[0], message);
    if (state->diff) state->diff->addA(message);
}

void PlotBuilder::addB(const TimedMessage& message) {
    if (!state->comparing) return;
    state->add(state->sides[1], message);
    state->diff->addB(message);
}

Layout PlotBuilder::finish() {
    State& s = *state;
    for (State::Sided& sided : s.sides) {
        sided.pairer.drain([&](int channel, int pitch, const NotePairer::Sounding& note) {
            s.endNote(sided, {channel, pitch, note.start, std::max(s.page.view.to, note.start), true, note.on, NoIndex},
                      note.velocity, nullptr);
        });
    }
    if (s.diff) {
        const logdiff::DiffResult result = s.diff->finish();
        s.comparison.pairs = result.pairs;
        s.comparison.missing = result.missing;
        s.comparison.extra = result.extra;
    }
    Layout& page = s.page;
    const std::map<LaneKey, std::size_t> lanes = chooseLanes(page, s.use);
    page.inView = s.shown;
    page.binned = s.binned;
    const std::size_t sideCount = s.comparing ? 2 : 1;
    for (std::size_t side = 0; side < sideCount; ++side)
        s.layNotes(s.sides[side]);
    for (std::size_t side = 0; side < sideCount; ++side)
        s.layMarks(s.sides[side], lanes);
    page.severalChannels =
        std::any_of(page.runs.begin(), page.runs.end(),
                    [](const NoteRun& r) { return r.channel == SeveralChannels; }) ||
        std::any_of(page.bins.begin(), page.bins.end(), [](const Bin& b) { return b.channel == SeveralChannels; });
    for (std::size_t side = 0; side < sideCount; ++side)
        s.laySteps(s.sides[side], lanes);
    if (s.comparing) s.layComparison(lanes);
    layAxis(page);
    return std::move(page);
}

Layout layout(const PlotInput& input) {
    std::size_t inView = 0;
    for (std::span<const StoredMessage> log : {input.a, input.comparing ? input.b : std::span<const StoredMessage>()})
        inView += static_cast<std::size_t>(std::count_if(
            log.begin(), log.end(), [&](const StoredMessage& m) { return plot::inView(input.view, m.sample); }));
    PlotBuilder builder(input, inView > input.binThreshold);
    const auto source = [](std::span<const StoredMessage> log) {
        return [log, next = std::size_t{0}](TimedMessage& message) mutable {
            if (next == log.size()) return false;
            message = log[next++].view();
            return true;
        };
    };
    logdiff::feedInTimeOrder(builder, source(input.a),
                             source(input.comparing ? input.b : std::span<const StoredMessage>()));
    return builder.finish();
}

} // namespace plot
