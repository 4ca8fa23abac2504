#include "host/plot/PlotLayout.h"

#include "host/common/TextFormat.h"
#include "host/log/MessageDescription.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <map>
#include <tuple>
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

Classified classifyMessage(const StoredMessage& message) {
    const uint8_t* bytes = message.bytes.data();
    const describe::Classification kind = describe::classify(bytes, message.bytes.size());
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

// Lanes by kind, and controller lanes by controller number.
struct LaneIndex {
    static constexpr std::size_t None = SIZE_MAX;
    std::array<std::size_t, LaneKindCount> byKind;
    std::array<std::size_t, 128> byController;
    LaneIndex() {
        byKind.fill(None);
        byController.fill(None);
    }
    std::size_t& slot(LaneKind kind, int controller) {
        return kind == LaneKind::Controller ? byController[static_cast<std::size_t>(controller & 127)]
                                            : byKind[static_cast<std::size_t>(kind)];
    }
    std::size_t find(LaneKind kind, int controller) const {
        return kind == LaneKind::Controller ? byController[static_cast<std::size_t>(controller & 127)]
                                            : byKind[static_cast<std::size_t>(kind)];
    }
};

// One log, classified and paired once.
struct Sided {
    Side side;
    std::span<const StoredMessage> log;
    std::vector<Classified> kinds;
    NotePairing pairing;
    std::vector<bool> stray; // by index: a Note Off that ended no note
};

Sided prepare(Side side, std::span<const StoredMessage> log, int64_t viewEnd) {
    Sided sided{side, log, {}, pairNotes(log, viewEnd), std::vector<bool>(log.size(), false)};
    sided.kinds.reserve(log.size());
    for (const StoredMessage& message : log)
        sided.kinds.push_back(classifyMessage(message));
    for (std::size_t index : sided.pairing.strayOffs)
        sided.stray[index] = true;
    return sided;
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

std::optional<ViewRange> viewRange(std::span<const StoredMessage> a, std::span<const StoredMessage> b,
                                   int32_t blockSize, std::optional<int64_t> from, std::optional<int64_t> to) {
    const int64_t block = blockSize > 0 ? blockSize : 1;
    bool any = false;
    int64_t first = 0, last = 0;
    for (std::span<const StoredMessage> log : {a, b}) {
        for (const StoredMessage& message : log) {
            first = any ? std::min(first, message.sample) : message.sample;
            last = any ? std::max(last, message.sample) : message.sample;
            any = true;
        }
    }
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

NotePairing pairNotes(std::span<const StoredMessage> log, int64_t viewEnd) {
    NotePairing pairing;
    // Sounding notes by channel and pitch, earliest first, as indices into `pairing.notes`.
    std::map<int, std::deque<std::size_t>> sounding;
    for (std::size_t index = 0; index < log.size(); ++index) {
        const StoredMessage& message = log[index];
        const describe::Classification kind = describe::classify(message.bytes.data(), message.bytes.size());
        if (!isNote(kind.kind)) continue;
        const int pitch = message.bytes[1];
        const int key = (kind.channel << 7) | pitch;
        if (kind.kind == MessageKind::NoteOn) {
            sounding[key].push_back(pairing.notes.size());
            pairing.notes.push_back({kind.channel, pitch, message.sample, message.sample, true, index, NoIndex});
            continue;
        }
        const auto found = sounding.find(key);
        if (found == sounding.end() || found->second.empty()) {
            pairing.strayOffs.push_back(index);
            continue;
        }
        Note& note = pairing.notes[found->second.front()];
        found->second.pop_front();
        note.end = message.sample;
        note.open = false;
        note.off = index;
    }
    for (Note& note : pairing.notes)
        if (note.open) note.end = std::max(viewEnd, note.start);
    return pairing;
}

Comparison compareLogs(std::span<const StoredMessage> a, std::span<const StoredMessage> b, int64_t window) {
    Comparison comparison;
    logdiff::DiffSettings settings;
    settings.window = window;
    settings.examples = 0;
    settings.sink = [&](const logdiff::Record& record) {
        switch (record.kind) {
            case logdiff::Record::Kind::Pair:
                if (record.timeA != record.timeB)
                    comparison.differing.push_back(
                        {record.timeA, record.timeB, {record.bytes.begin(), record.bytes.end()}});
                break;
            case logdiff::Record::Kind::Missing:
                comparison.onlyInA.push_back(static_cast<std::size_t>(record.indexA));
                break;
            case logdiff::Record::Kind::Extra:
                comparison.onlyInB.push_back(static_cast<std::size_t>(record.indexB));
                break;
        }
    };
    const logdiff::DiffResult result = logdiff::diffLogs(a, b, std::move(settings));
    // Records come in time order; the lists are by place in their logs.
    std::sort(comparison.onlyInA.begin(), comparison.onlyInA.end());
    std::sort(comparison.onlyInB.begin(), comparison.onlyInB.end());
    comparison.pairs = result.pairs;
    comparison.missing = result.missing;
    comparison.extra = result.extra;
    for (const logdiff::Pair& pair : comparison.differing) {
        const int64_t difference = pair.difference();
        const int64_t magnitude = difference < 0 ? -difference : difference;
        const int64_t best = comparison.largest < 0 ? -comparison.largest : comparison.largest;
        if (magnitude >= best) {
            comparison.largest = difference;
            comparison.largestAt = pair.timeA;
        }
    }
    return comparison;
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

// ---- choosing the lanes ----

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

// Also widens the page's pitch range to the notes and stray Note Offs in view.
LaneUse findLaneUse(Layout& page, std::span<const Sided> sides) {
    const ViewRange view = page.view;
    LaneUse use;
    for (const Sided& sided : sides) {
        for (const Note& note : sided.pairing.notes) {
            if (!noteInView(view, note)) continue;
            use.kinds[static_cast<std::size_t>(LaneKind::Notes)] = true;
            widenPitches(page, note.pitch);
            use.channels[note.channel] = true;
        }
        for (std::size_t index = 0; index < sided.log.size(); ++index) {
            const Classified& kind = sided.kinds[index];
            const int64_t time = sided.log[index].sample;
            const LaneKind lane = laneKindOf(kind.kind.kind);
            if (lane == LaneKind::Notes) {
                if (!sided.stray[index] || !inView(view, time)) continue;
                widenPitches(page, sided.log[index].bytes[1]);
            } else {
                // A step lane shows a value set before the view, since it holds into the view.
                const bool shown = inView(view, time) || (stepped(lane) && time < view.from);
                if (!shown) continue;
                if (lane == LaneKind::Controller) use.controllers[sided.log[index].bytes[1]] = true;
            }
            use.kinds[static_cast<std::size_t>(lane)] = true;
            if (inView(view, time)) use.channels[kind.kind.channel] = true;
        }
    }
    return use;
}

// Lanes from the top: the notes, controllers by number, the other step lanes, then the mark lanes.
LaneIndex placeLanes(Layout& page, const LaneUse& use) {
    LaneIndex index;
    double top = HeaderHeight;
    const auto addLane = [&](LaneKind kind, int controller, double height) {
        index.slot(kind, controller) = page.lanes.size();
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

LaneIndex chooseLanes(Layout& page, std::span<const Sided> sides) {
    const LaneUse use = findLaneUse(page, sides);
    for (int channel = 1; channel <= 16; ++channel)
        if (use.channels[channel]) page.channels.push_back(channel);
    const LaneIndex index = placeLanes(page, use);
    const double legendBottom = HeaderHeight + LegendRowHeight * (static_cast<double>(page.channels.size()) + 7);
    page.height = std::ceil(std::max(page.plotBottom + AxisHeight, legendBottom) + 8);
    return index;
}

// ---- where a message goes ----

std::size_t laneFor(const LaneIndex& index, const Sided& sided, std::size_t at) {
    const LaneKind lane = laneKindOf(sided.kinds[at].kind.kind);
    return index.find(lane, lane == LaneKind::Controller ? sided.log[at].bytes[1] : 0);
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

std::size_t countInView(const ViewRange& view, std::span<const Sided> sides) {
    std::size_t count = 0;
    for (const Sided& sided : sides) {
        count += static_cast<std::size_t>(std::count_if(
            sided.log.begin(), sided.log.end(), [&](const StoredMessage& m) { return inView(view, m.sample); }));
    }
    return count;
}

// ---- notes ----

// One side's notes of one pitch gathered into runs over adjoining pixel columns.
void gatherNoteRuns(Layout& page, const Sided& sided) {
    const ViewRange view = page.view;
    std::vector<const Note*> shown;
    for (const Note& note : sided.pairing.notes)
        if (noteInView(view, note)) shown.push_back(&note);
    std::stable_sort(shown.begin(), shown.end(), [](const Note* l, const Note* r) {
        return l->pitch != r->pitch ? l->pitch > r->pitch : l->start < r->start;
    });
    NoteRun run;
    int runEnd = -2; // last column of the open run
    const auto flush = [&] {
        if (run.count == 0) return;
        run.box.width = page.plotLeft + runEnd + 1 - run.box.x;
        page.runs.push_back(run);
        run = {};
    };
    for (const Note* note : shown) {
        const int start = page.column(std::max(note->start, view.from));
        const int end = page.column(std::min(note->end, view.to - 1));
        if (run.count != 0 && (note->pitch != run.pitch || start > runEnd + 1)) flush();
        if (run.count == 0) {
            run = {sided.side, note->pitch, 0, note->start, note->end, note->channel, {}};
            run.box = {page.plotLeft + start, page.rowTop(note->pitch) + 0.5, 1, std::max(page.rowHeight - 1, 1.0)};
            runEnd = end;
        }
        ++run.count;
        run.first = std::min(run.first, note->start);
        run.last = std::max(run.last, note->end);
        if (run.channel != note->channel) run.channel = SeveralChannels;
        runEnd = std::max(runEnd, end);
    }
    flush();
}

void layNotes(Layout& page, std::span<const Sided> sides) {
    for (const Sided& sided : sides) {
        if (page.binned) {
            gatherNoteRuns(page, sided);
            continue;
        }
        for (const Note& note : sided.pairing.notes)
            if (noteInView(page.view, note)) page.bars.push_back({sided.side, note, noteBox(page, note)});
    }
}

// ---- marks, or their bins ----

// The messages of one side, lane and pixel column, while they are gathered.
struct Gathered {
    uint64_t count = 0;
    int64_t first = 0, last = 0;
    int channel = 0;
    int low = 0, high = 0;
};
using GatheredBins = std::map<std::tuple<int, std::size_t, int>, Gathered>; // by side, lane, column

void gather(Gathered& bin, const Classified& kind, int64_t time) {
    if (bin.count == 0) bin = {0, time, time, kind.kind.channel, kind.value, kind.value};
    ++bin.count;
    bin.first = std::min(bin.first, time);
    bin.last = std::max(bin.last, time);
    if (bin.channel != kind.kind.channel) bin.channel = SeveralChannels;
    bin.low = std::min(bin.low, kind.value);
    bin.high = std::max(bin.high, kind.value);
}

void placeBins(Layout& page, const GatheredBins& gathered) {
    for (const auto& [key, bin] : gathered) {
        const auto& [side, laneAt, column] = key;
        const Lane& lane = page.lanes[laneAt];
        Box box{page.plotLeft + column, lane.top + 2, 1, lane.height - 4};
        if (lane.stepped() || lane.kind == LaneKind::Notes) {
            // Notes' values are pitches, whose rows run the other way up from controller values.
            const double y1 = valueY(page, lane, bin.low), y2 = valueY(page, lane, bin.high);
            box.y = std::min(y1, y2) - 1;
            box.height = std::abs(y1 - y2) + 2;
        }
        page.bins.push_back(
            {static_cast<Side>(side), laneAt, bin.count, bin.first, bin.last, bin.channel < 0 ? 0 : bin.channel, box});
    }
}

// Every message in view that is not part of a note bar: a mark each, or gathered per column.
void layMarks(Layout& page, std::span<const Sided> sides, const LaneIndex& index) {
    GatheredBins gathered;
    for (const Sided& sided : sides) {
        for (std::size_t at = 0; at < sided.log.size(); ++at) {
            const Classified& kind = sided.kinds[at];
            const int64_t time = sided.log[at].sample;
            if (!inView(page.view, time) || (isNote(kind.kind.kind) && !sided.stray[at])) continue;
            const std::size_t lane = laneFor(index, sided, at);
            if (lane == LaneIndex::None) continue;
            if (page.binned) {
                gather(gathered[{static_cast<int>(sided.side), lane, page.column(time)}], kind, time);
                continue;
            }
            page.marks.push_back(
                {sided.side, lane, at, kind.kind.channel, {page.x(time), valueY(page, page.lanes[lane], kind.value)}});
        }
    }
    placeBins(page, gathered);
    page.severalChannels =
        std::any_of(page.runs.begin(), page.runs.end(),
                    [](const NoteRun& r) { return r.channel == SeveralChannels; }) ||
        std::any_of(page.bins.begin(), page.bins.end(), [](const Bin& b) { return b.channel == SeveralChannels; });
}

// ---- step lines ----

// The line of one channel on one step lane through `messages` (indices into the side's log, in time
// order): entering at the value held before the view, one step per message, or per pixel column
// when binned, where a column's messages are drawn as one upright stroke over the values they took.
StepLine stepLine(const Layout& page, const Sided& sided, std::size_t laneAt, int channel,
                  const std::vector<std::size_t>& messages) {
    const Lane& lane = page.lanes[laneAt];
    const auto sample = [&](std::size_t next) { return sided.log[messages[next]].sample; };
    const auto value = [&](std::size_t next) { return sided.kinds[messages[next]].value; };
    StepLine line{sided.side, laneAt, channel, {}};
    std::optional<int> held;
    std::size_t next = 0;
    for (; next < messages.size() && sample(next) < page.view.from; ++next)
        held = value(next);
    if (held) line.points.push_back({page.plotLeft, valueY(page, lane, *held)});
    while (next < messages.size()) {
        const int column = page.column(sample(next));
        const double x = page.binned ? page.plotLeft + column + 0.5 : page.x(sample(next));
        int low = value(next), high = low, last = low;
        ++next;
        while (page.binned && next < messages.size() && page.column(sample(next)) == column) {
            last = value(next);
            low = std::min(low, last);
            high = std::max(high, last);
            ++next;
        }
        if (held) line.points.push_back({x, valueY(page, lane, *held)});
        if (page.binned) {
            line.points.push_back({x, valueY(page, lane, low)});
            line.points.push_back({x, valueY(page, lane, high)});
        }
        line.points.push_back({x, valueY(page, lane, last)});
        held = last;
    }
    if (held) line.points.push_back({page.plotLeft + page.plotWidth, valueY(page, lane, *held)});
    return line;
}

void laySteps(Layout& page, std::span<const Sided> sides, const LaneIndex& index) {
    for (const Sided& sided : sides) {
        // Each (lane, channel)'s messages in time order.
        std::map<std::pair<std::size_t, int>, std::vector<std::size_t>> series;
        for (std::size_t at = 0; at < sided.log.size(); ++at) {
            const std::size_t lane = laneFor(index, sided, at);
            if (lane == LaneIndex::None || !page.lanes[lane].stepped() || sided.log[at].sample >= page.view.to)
                continue;
            series[{lane, sided.kinds[at].kind.channel}].push_back(at);
        }
        for (auto& [key, messages] : series) {
            std::stable_sort(messages.begin(), messages.end(),
                             [&](std::size_t l, std::size_t r) { return sided.log[l].sample < sided.log[r].sample; });
            page.steps.push_back(stepLine(page, sided, key.first, key.second, messages));
        }
    }
}

// ---- the comparison ----

void gatherDifference(Layout& page, std::map<std::pair<std::size_t, int>, DifferenceBin>& binned,
                      const logdiff::Pair& pair, std::size_t laneAt) {
    const Lane& lane = page.lanes[laneAt];
    const int column = page.column(inView(page.view, pair.timeA) ? pair.timeA : pair.timeB);
    DifferenceBin& bin = binned[{laneAt, column}];
    const int64_t difference = pair.difference();
    if (bin.count == 0)
        bin = {laneAt, 0, difference, pair.timeA, pair.timeA, {page.plotLeft + column, lane.top - 5, 1, 5}};
    ++bin.count;
    if (std::abs(difference) > std::abs(bin.largest)) bin.largest = difference;
    bin.first = std::min(bin.first, pair.timeA);
    bin.last = std::max(bin.last, pair.timeA);
}

// Each differing pair in view, from its place in A to its place in B, on the lane of its message;
// per pixel column when binned.
void layUnpaired(Layout& page, std::span<const Sided> sides, const LaneIndex& index) {
    const std::vector<std::size_t>* lists[2] = {&page.comparison->onlyInA, &page.comparison->onlyInB};
    for (const Sided& sided : sides) {
        for (const std::size_t at : *lists[static_cast<int>(sided.side)]) {
            const int64_t time = sided.log[at].sample;
            if (!inView(page.view, time)) continue;
            const std::size_t lane = laneFor(index, sided, at);
            if (lane == LaneIndex::None) continue;
            page.unpaired.push_back(
                {sided.side, lane, at, {page.x(time), valueY(page, page.lanes[lane], sided.kinds[at].value)}});
        }
    }
    // Crosses beyond what a page can tell apart would only cover it.
    if (page.unpaired.size() > DefaultBinThreshold) {
        page.unpaired.clear();
        page.unpairedHidden = true;
    }
}

void layComparison(Layout& page, const PlotInput& input, const LaneIndex& index, std::span<const Sided> sides) {
    page.comparison = compareLogs(input.a, input.b, input.window);
    layUnpaired(page, sides, index);
    std::map<std::pair<std::size_t, long>, double> lastLabel; // by lane and row, the x of its label
    std::map<std::pair<std::size_t, int>, DifferenceBin> binned;
    const auto clampX = [&](int64_t sample) {
        return std::clamp(page.x(sample), page.plotLeft, page.plotLeft + page.plotWidth);
    };
    for (const logdiff::Pair& pair : page.comparison->differing) {
        if (!inView(page.view, pair.timeA) && !inView(page.view, pair.timeB)) continue;
        const Classified kind = classifyMessage(StoredMessage{pair.timeA, pair.bytes});
        const LaneKind laneKind = laneKindOf(kind.kind.kind);
        const std::size_t laneAt = index.find(laneKind, laneKind == LaneKind::Controller ? pair.bytes[1] : 0);
        if (laneAt == LaneIndex::None) continue;
        if (page.binned) {
            gatherDifference(page, binned, pair, laneAt);
            continue;
        }
        Difference difference{
            laneAt, pair, clampX(pair.timeA), clampX(pair.timeB), valueY(page, page.lanes[laneAt], kind.value), false};
        const auto key = std::make_pair(laneAt, std::lround(difference.y));
        const auto previous = lastLabel.find(key);
        const double labelX = std::max(difference.xA, difference.xB);
        if (previous == lastLabel.end() || labelX - previous->second >= LabelRoom) {
            difference.labelled = true;
            lastLabel[key] = labelX;
        }
        page.differences.push_back(std::move(difference));
    }
    for (const auto& entry : binned)
        page.differenceBins.push_back(entry.second);
}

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

Layout layout(const PlotInput& input) {
    Layout page;
    page.view = input.view;
    page.sampleRate = input.sampleRate > 0 ? input.sampleRate : 48000;
    page.blockSize = input.blockSize > 0 ? input.blockSize : 256;
    page.blocks = BlockCycle(input.blockSizes.empty() ? std::vector<int32_t>{page.blockSize} : input.blockSizes);
    page.blockSize = page.blocks.list().front();
    page.width = PageWidth;
    page.plotLeft = PlotLeft;
    page.plotWidth = PlotWidth;
    page.legendLeft = PlotLeft + PlotWidth + 24;

    std::vector<Sided> sides;
    sides.push_back(prepare(Side::A, input.a, page.view.to));
    if (input.comparing) sides.push_back(prepare(Side::B, input.b, page.view.to));

    const LaneIndex index = chooseLanes(page, sides);
    page.inView = countInView(page.view, sides);
    page.binned = page.inView > input.binThreshold;
    layNotes(page, sides);
    layMarks(page, sides, index);
    laySteps(page, sides, index);
    if (input.comparing) layComparison(page, input, index, sides);
    layAxis(page);
    return page;
}

} // namespace plot
