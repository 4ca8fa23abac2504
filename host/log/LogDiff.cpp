/*
 * Pairs equal messages of two logs whose times lie within a window, and counts those left without
 * a partner. Messages of the same bytes gather in a run; once the run's last message is more than
 * a window old, advance() settles it: solve() finds the best pairing as a path of steps, and
 * commit() turns the path into records. Two linked lists through the runs, by last time and by
 * start time, tell which run to settle next and how early a record may still come. emit() counts
 * records and holds them for flush(), which feeds the sink in time order. Messages must reach
 * add() in time order across both sides.
 */
#include "host/log/LogDiff.h"

#include <algorithm>
#include <limits>

namespace logdiff {

namespace {

// Borrows the message's bytes, so a run has to copy the key to keep it. An empty span may have a
// null data(), hence the separate case.
std::string_view asKey(std::span<const uint8_t> bytes) noexcept {
    return bytes.empty() ? std::string_view()
                         : std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::vector<uint8_t> asBytes(std::string_view key) { return {key.begin(), key.end()}; }

int64_t magnitude(int64_t value) noexcept { return value < 0 ? -value : value; }

// How a path uses up the two sides: PairStep takes one message of each, SkipA leaves one of A
// unpaired (a Missing record), SkipB one of B (an Extra record).
enum Step : uint8_t { PairStep = 0, SkipA = 1, SkipB = 2 };

} // namespace

// Orders the heap so that its top is the earliest record. At equal times, pairs and missing
// messages come before extras: at time 500, a missing one of index 7 precedes an extra one of
// index 2.
bool LogDiff::HeldLater::operator()(const Held& left, const Held& right) const noexcept {
    const auto rank = [](const Held& held) {
        const bool extra = held.record.kind == Record::Kind::Extra;
        return std::make_tuple(held.record.time(), extra ? 1 : 0, extra ? held.record.indexB : held.record.indexA,
                               held.order);
    };
    return rank(left) > rank(right);
}

// The lists read this->settings because the parameter of the same name has been moved from; the
// settings member must therefore be declared before them.
LogDiff::LogDiff(DiffSettings settings)
    : settings(std::move(settings)),
      outsideExamples(this->settings.examples),
      missingExamples(this->settings.examples),
      extraExamples(this->settings.examples) {
    // A small window gets one counter per possible difference, at index difference + window: a
    // window of 3 needs 7 counters, with -3 at 0 and +3 at 6. Otherwise the array stays empty and
    // emit() counts in the map.
    if (this->settings.window >= 0 && this->settings.window <= CountedWindow)
        differenceCounts.assign(static_cast<std::size_t>(2 * this->settings.window + 1), 0);
}

void LogDiff::add(int side, const TimedMessage& message) {
    // Must come before the lookup, since it may settle the very run this key has. With a window of
    // 10 and a last message at 100, a message at 110 joins that run, while one at 111 opens a new
    // one.
    advance(message.sample);
    const std::string_view key = asKey(message.bytes);
    uint32_t number = open.find(key);
    if (number == RunIndex::None) number = openRun(key, message.sample);
    Run& run = runs[number];
    run.events[side].push_back({message.sample, added[side]++});
    run.first = std::min(run.first, message.sample);
    if (message.sample > run.last) {
        run.last = message.sample;
        unlink(byLast, &Run::byLast, number);
        place(byLast, &Run::byLast, &Run::last, number);
    }
    // solve() fills a table as large as the product of the two sides' lengths, so a long run is
    // cut before it grows further.
    if (run.events[side].size() >= RunLimit) settle(number, false);
}

uint32_t LogDiff::openRun(std::string_view key, int64_t time) {
    uint32_t number = 0;
    // A spare slot has no events and no links left: settling a run whole commits its entire path
    // and unlinks it from both lists.
    if (!spare.empty()) {
        number = spare.back();
        spare.pop_back();
    } else {
        number = static_cast<uint32_t>(runs.size());
        runs.emplace_back();
    }
    Run& run = runs[number];
    run.key.assign(key);
    run.first = run.last = run.start = time;
    run.open = true;
    open.insert(run.key, number);
    place(byLast, &Run::byLast, &Run::last, number);
    place(byStart, &Run::byStart, &Run::start, number);
    return number;
}

// Takes a run out of one list, where a missing neighbour means that the list's own end is moved
// instead. Only links are read, so the caller may change the run's sort key beforehand.
void LogDiff::unlink(Order& order, Links Run::*links, uint32_t number) noexcept {
    Links& own = runs[number].*links;
    (own.previous == RunIndex::None ? order.first : (runs[own.previous].*links).next) = own.next;
    (own.next == RunIndex::None ? order.last : (runs[own.next].*links).previous) = own.previous;
    own = {};
}

// Inserts by ascending key, behind runs of the same key. The search starts at the end, as a run
// with a new message usually belongs there.
void LogDiff::place(Order& order, Links Run::*links, int64_t Run::*key, uint32_t number) noexcept {
    const int64_t time = runs[number].*key;
    uint32_t after = order.last;
    while (after != RunIndex::None && runs[after].*key > time)
        after = (runs[after].*links).previous;
    Links& own = runs[number].*links;
    own.previous = after;
    uint32_t& before = after == RunIndex::None ? order.first : (runs[after].*links).next;
    own.next = before;
    before = number;
    (own.next == RunIndex::None ? order.last : (runs[own.next].*links).previous) = number;
}

void LogDiff::advance(int64_t time) {
    if (time <= now) return;
    now = time;
    // A run whose last message lies more than a window back can take no more partners.
    while (byLast.first != RunIndex::None && runs[byLast.first].last + settings.window < now)
        settle(byLast.first, true);
    flush(watermark());
}

// No open run can still yield a record before the earliest start, so records held from before that
// time are final in their order.
int64_t LogDiff::watermark() const noexcept {
    return byStart.first == RunIndex::None ? now : runs[byStart.first].start;
}

// Leaves in `path` the pairing with the most pairs and, among those, the smallest sum of
// differences; pairs never cross. With a window of 5, A at 100 and 104 and B at 103, either A
// message could pair (3 or 1 apart), so the one at 104 does and the path is SkipA, PairStep.
void LogDiff::solve(const Run& run) {
    const std::vector<Event>& a = run.events[0];
    const std::vector<Event>& b = run.events[1];
    path.clear();
    if (a.size() == 1 && b.size() == 1 && magnitude(b[0].time - a[0].time) <= settings.window) {
        path.push_back(PairStep); // the common case: a message and its partner
        return;
    }
    // Cell (i, j) scores the first i messages of A against the first j of B; row and column 0
    // stand for an empty side.
    const std::size_t width = b.size() + 1;
    table.assign((a.size() + 1) * width, Cell{0, 0, 0});
    const auto better = [](uint32_t count, int64_t sum, const Cell& than) {
        return count > than.count || (count == than.count && sum < than.sum);
    };
    for (std::size_t i = 0; i <= a.size(); ++i) {
        for (std::size_t j = 0; j <= b.size(); ++j) {
            if (i == 0 && j == 0) continue;
            Cell& cell = table[i * width + j];
            // On equal scores the later message stays unpaired, so that the first ones pair first.
            if (j > 0) {
                cell = table[i * width + j - 1];
                cell.step = SkipB;
            } else {
                cell = table[(i - 1) * width];
                cell.step = SkipA;
            }
            if (i > 0 && j > 0) {
                const Cell& up = table[(i - 1) * width + j];
                if (better(up.count, up.sum, cell)) cell = {up.count, SkipA, up.sum};
                const int64_t difference = magnitude(b[j - 1].time - a[i - 1].time);
                if (difference <= settings.window) {
                    const Cell& diagonal = table[(i - 1) * width + j - 1];
                    if (better(diagonal.count + 1, diagonal.sum + difference, cell))
                        cell = {diagonal.count + 1, PairStep, diagonal.sum + difference};
                }
            }
        }
    }
    // Walks back from the full lengths by the step stored in each cell, which gives the path in
    // reverse.
    for (std::size_t i = a.size(), j = b.size(); i > 0 || j > 0;) {
        const uint8_t step = table[i * width + j].step;
        path.push_back(step);
        if (step != SkipB) --i;
        if (step != SkipA) --j;
    }
    std::reverse(path.begin(), path.end());
}

void LogDiff::settle(uint32_t number, bool all) {
    Run& run = runs[number];
    solve(run);
    if (all) {
        commit(run, path.size());
        run.open = false;
        open.erase(run.key);
        unlink(byLast, &Run::byLast, number);
        unlink(byStart, &Run::byStart, number);
        spare.push_back(number);
        return;
    }
    // A cut: what lies two windows back has seen every partner it could pair with in the runs's
    // last stretch; at least half the run goes, so that the cut makes room.
    ++cuts;
    // With a window of 10 and a last message at 1000 the frontier is 980: the walk stops at the
    // first step that uses a message at 980 or later.
    const int64_t frontier = run.last - 2 * settings.window;
    std::size_t steps = 0;
    for (std::size_t i = 0, j = 0; steps < path.size(); ++steps) {
        const uint8_t step = path[steps];
        if (step != SkipB && run.events[0][i].time >= frontier) break;
        if (step != SkipA && run.events[1][j].time >= frontier) break;
        if (step != SkipB) ++i;
        if (step != SkipA) ++j;
    }
    // A path of 8 steps with 3 before the frontier still commits 4; the fourth is then decided
    // without the messages to come.
    commit(run, std::max(steps, path.size() / 2));
    // The run stays open with what is left, or with its last time if nothing is. Its later start
    // moves it back in the list by start, which lets the watermark rise.
    run.first = std::numeric_limits<int64_t>::max();
    for (const auto& side : run.events)
        for (const Event& event : side)
            run.first = std::min(run.first, event.time);
    if (run.first == std::numeric_limits<int64_t>::max()) run.first = run.last;
    run.start = run.first;
    unlink(byStart, &Run::byStart, number);
    place(byStart, &Run::byStart, &Run::start, number);
}

// Relies on `path` from the solve() just made for this run. The events used are erased from the
// front, so those left stay in time order.
void LogDiff::commit(Run& run, std::size_t steps) {
    std::size_t i = 0, j = 0;
    for (std::size_t k = 0; k < steps; ++k) {
        Record record;
        record.bytes = run.key;
        const uint8_t step = path[k];
        if (step != SkipB) {
            record.timeA = run.events[0][i].time;
            record.indexA = run.events[0][i++].index;
        }
        if (step != SkipA) {
            record.timeB = run.events[1][j].time;
            record.indexB = run.events[1][j++].index;
        }
        record.kind = step == PairStep ? Record::Kind::Pair
                      : step == SkipA  ? Record::Kind::Missing
                                       : Record::Kind::Extra;
        emit(record);
    }
    run.events[0].erase(run.events[0].begin(), run.events[0].begin() + static_cast<std::ptrdiff_t>(i));
    run.events[1].erase(run.events[1].begin(), run.events[1].begin() + static_cast<std::ptrdiff_t>(j));
}

void LogDiff::emit(const Record& record) {
    switch (record.kind) {
        case Record::Kind::Pair: {
            ++pairs;
            const int64_t difference = record.difference();
            // solve() pairs only within the window, so the index cannot leave the array.
            if (!differenceCounts.empty())
                ++differenceCounts[static_cast<std::size_t>(difference + settings.window)];
            else
                ++differences[difference];
            if (magnitude(difference) > settings.tolerance) {
                ++outside;
                if (outsideExamples.wants(record.indexA))
                    outsideExamples.offer(record.indexA, Pair{record.timeA, record.timeB, asBytes(record.bytes)});
            }
            break;
        }
        case Record::Kind::Missing:
            ++missing;
            if (missingExamples.wants(record.indexA))
                missingExamples.offer(record.indexA, StoredMessage{record.timeA, asBytes(record.bytes)});
            break;
        case Record::Kind::Extra:
            ++extra;
            if (extraExamples.wants(record.indexB))
                extraExamples.offer(record.indexB, StoredMessage{record.timeB, asBytes(record.bytes)});
            break;
    }
    // The bytes are copied because the record only views the run's key, which is overwritten when
    // the slot is reused.
    if (settings.sink) held.push({record, std::string(record.bytes), heldOrder++});
}

void LogDiff::flush(int64_t before) {
    // Strictly before: another record at the same time may still come and rank ahead of the held
    // one.
    while (!held.empty() && held.top().record.time() < before) {
        Record record = held.top().record;
        // Points the view at the held copy, which lasts until the pop; a sink that keeps the bytes
        // longer must copy them.
        record.bytes = held.top().bytes;
        settings.sink(record);
        held.pop();
    }
}

DiffResult LogDiff::finish() {
    for (uint32_t number = 0; number < runs.size(); ++number)
        if (runs[number].open) settle(number, true);
    flush(std::numeric_limits<int64_t>::max());
    if (!held.empty()) { // a record at the very largest time
        while (!held.empty()) {
            Record record = held.top().record;
            record.bytes = held.top().bytes;
            settings.sink(record);
            held.pop();
        }
    }

    DiffResult result;
    result.pairs = pairs;
    result.missing = missing;
    result.extra = extra;
    result.window = settings.window;
    result.tolerance = settings.tolerance;
    result.outsideTolerance = outside;
    result.cuts = cuts;
    for (std::size_t at = 0; at < differenceCounts.size(); ++at) {
        if (differenceCounts[at] != 0)
            differences.emplace(static_cast<int64_t>(at) - settings.window, differenceCounts[at]);
    }
    if (!differences.empty()) {
        result.minDifference = differences.begin()->first;
        result.maxDifference = differences.rbegin()->first;
        // The lower of the two middles for an even count: differences -1, 0, 0, 5 give place 1,
        // and the running count first exceeds 1 at 0. A non-empty map means at least one pair, so
        // the subtraction cannot wrap.
        const uint64_t lowerMiddle = (pairs - 1) / 2; // place from 0 in sorted order
        uint64_t seen = 0;
        for (const auto& [difference, count] : differences) {
            seen += count;
            if (seen > lowerMiddle) {
                result.medianDifference = difference;
                break;
            }
        }
    }
    result.firstOutsideTolerance = outsideExamples.sorted();
    result.firstMissing = missingExamples.sorted();
    result.firstExtra = extraExamples.sorted();
    return result;
}

DiffResult diffLogs(std::span<const StoredMessage> a, std::span<const StoredMessage> b, DiffSettings settings) {
    LogDiff diff(std::move(settings));
    const auto source = [](std::span<const StoredMessage> log) {
        // Each source keeps its own cursor in the closure, hence `mutable`, and returns false once
        // its log is used up.
        return [log, next = std::size_t{0}](TimedMessage& message) mutable {
            if (next == log.size()) return false;
            message = log[next++].view();
            return true;
        };
    };
    feedInTimeOrder(diff, source(a), source(b));
    return diff.finish();
}

} // namespace logdiff
