#pragma once

#include "host/common/TimedMessage.h"
#include "host/log/FirstByIndex.h"
#include "host/log/RunIndex.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <queue>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Comparing the timing of two MIDI event logs, A and B: the pairing engine (its report for a person
// is DiffReport.h). Only messages with equal bytes pair, and only when their times lie within the
// window of each other. For each byte string the pairing keeps both logs' order (the i-th pair's
// messages come after the (i-1)-th's in both logs) and is chosen so that, first, as many messages
// as possible pair, then the sum of the pairs' absolute differences is as small as possible: one
// note dropped from eight equal ones is one missing note and seven pairs of difference 0, wherever
// it was dropped. A message of A left without a partner is missing (in A, not in B), one of B is
// extra (in B, not in A). Each pair's difference is its time in B minus its time in A.
//
// The pairing is found by dynamic programming over the messages of one byte string that lie close
// together ("a run": each within the window of the next, in either log); a run ends once time has
// moved a window past its last message, and is then settled. Memory is bounded by what lies within
// a window of time, not by the logs: a run that grows past RunLimit messages in a log is cut, its
// decisions from before the last two windows settled (or, when all of it lies that close, its first
// half), and the cut counted, since the pairing there may fall short of the best.
//
// The logs agree when nothing is missing, nothing is extra and every |difference| is within the
// tolerance. Times are in samples and must lie within +-2^62, so that no difference overflows.
namespace logdiff {

inline constexpr std::size_t RunLimit = 256;

struct Pair {
    int64_t timeA = 0;
    int64_t timeB = 0;
    std::vector<uint8_t> bytes;
    int64_t difference() const noexcept { return timeB - timeA; }
    bool operator==(const Pair&) const = default;
};

// One settled message or pair, as the record sink receives it.
struct Record {
    enum class Kind : uint8_t { Pair, Missing, Extra };
    Kind kind = Kind::Pair;
    int64_t timeA = 0;   // Pair and Missing
    int64_t timeB = 0;   // Pair and Extra
    uint64_t indexA = 0; // place in its log, from 0 (Pair and Missing)
    uint64_t indexB = 0; // (Pair and Extra)
    std::string_view bytes;
    // The time records are ordered by: A's for pairs and missing messages, B's for extra ones.
    int64_t time() const noexcept { return kind == Kind::Extra ? timeB : timeA; }
    int64_t difference() const noexcept { return timeB - timeA; }
};

struct DiffResult {
    uint64_t pairs = 0;
    uint64_t missing = 0;
    uint64_t extra = 0;
    int64_t window = 0;
    int64_t tolerance = 0;
    uint64_t outsideTolerance = 0; // pairs whose |difference| exceeds the tolerance
    uint64_t cuts = 0;             // runs cut at RunLimit
    // Of all pairs' differences; all 0 when there are no pairs. Of an even count the median is the
    // lower of the two middle differences, so it is always a difference that occurred.
    int64_t minDifference = 0;
    int64_t medianDifference = 0;
    int64_t maxDifference = 0;
    // The first few of each, in log order: pairs by their place in A, missing messages by their
    // place in A, extra ones by their place in B.
    std::vector<Pair> firstOutsideTolerance;
    std::vector<StoredMessage> firstMissing;
    std::vector<StoredMessage> firstExtra;

    // Lines of each log that were not records (set by whoever read the logs): what they held is
    // not compared, so logs with any do not agree.
    uint64_t skippedLinesA = 0;
    uint64_t skippedLinesB = 0;

    bool agree() const noexcept {
        return missing == 0 && extra == 0 && outsideTolerance == 0 && skippedLinesA == 0 && skippedLinesB == 0;
    }
    bool operator==(const DiffResult&) const = default;
};

struct DiffSettings {
    int64_t window = 480;      // >= 0: the largest |difference| at which messages pair
    int64_t tolerance = 0;     // >= 0: the largest |difference| that still agrees
    std::size_t examples = 20; // caps each of the result's three lists (SIZE_MAX keeps all)
    // Called with every settled record, in order of time() (ties: pairs and missing messages by
    // their place in A, then extra ones by their place in B); its bytes are valid during the call.
    std::function<void(const Record&)> sink;
};

// Compares two logs fed message by message, both sides together in time order (feedInTimeOrder).
class LogDiff {
public:
    explicit LogDiff(DiffSettings settings);

    // The next message of log A or B, at or after the time of every message fed before. Its bytes
    // need stay valid only during the call.
    void addA(const TimedMessage& message) { add(0, message); }
    void addB(const TimedMessage& message) { add(1, message); }

    // Settles everything still open, as both logs end here, and gives the comparison. Call once.
    DiffResult finish();

private:
    struct Event {
        int64_t time;
        uint64_t index;
    };
    // A place in a list of runs linked through the runs themselves, by number.
    struct Links {
        uint32_t previous = RunIndex::None;
        uint32_t next = RunIndex::None;
    };
    struct Run {
        std::string key;
        std::vector<Event> events[2];
        int64_t first = 0; // earliest time in it
        int64_t last = 0;  // latest time in it
        int64_t start = 0; // `first` when it opened or was last cut: where its records may begin
        Links byLast, byStart;
        bool open = false;
    };
    // The open runs in order of one of their times, ascending (runs of equal times in any order).
    struct Order {
        uint32_t first = RunIndex::None;
        uint32_t last = RunIndex::None;
    };
    struct Held {
        Record record;
        std::string bytes;
        uint64_t order; // ties of time
    };
    struct HeldLater {
        bool operator()(const Held& left, const Held& right) const noexcept;
    };

    void add(int side, const TimedMessage& message);
    void advance(int64_t now);
    uint32_t openRun(std::string_view key, int64_t time);
    void settle(uint32_t run, bool all);
    void solve(const Run& run);
    void commit(Run& run, std::size_t steps);
    // Takes run `number` out of an order, or puts it in its place there by its time `key`, looking
    // from the end (where a run that opens or grows belongs, messages coming in time order).
    void unlink(Order& order, Links Run::*links, uint32_t number) noexcept;
    void place(Order& order, Links Run::*links, int64_t Run::*key, uint32_t number) noexcept;
    int64_t watermark() const noexcept;
    void emit(const Record& record);
    void flush(int64_t watermark);

    DiffSettings settings;
    int64_t now = INT64_MIN;
    uint64_t added[2] = {0, 0};
    uint64_t pairs = 0, missing = 0, extra = 0, outside = 0, cuts = 0;
    RunIndex open;         // byte string -> its open run
    std::vector<Run> runs; // by number; closed ones are reused
    std::vector<uint32_t> spare;
    // The open runs by their last message (the first is the next to settle, a window after it),
    // and by their start (the first says how far records may be handed on).
    Order byLast;
    Order byStart;
    // The dynamic programme of one run: (count, sum) per cell and the step taken into it.
    struct Cell {
        uint32_t count;
        uint8_t step; // 0 pair, 1 skip A, 2 skip B
        int64_t sum;
    };
    std::vector<Cell> table;
    std::vector<uint8_t> path; // the steps from the start, in order
    std::priority_queue<Held, std::vector<Held>, HeldLater> held;
    uint64_t heldOrder = 0;
    // How many pairs had each difference: by difference + window in a vector when the window is
    // narrow enough (every pair's difference lies within it), else in a map.
    static constexpr int64_t CountedWindow = 1 << 14;
    std::vector<uint64_t> differenceCounts;
    std::map<int64_t, uint64_t> differences;
    FirstByIndex<Pair> outsideExamples;
    FirstByIndex<StoredMessage> missingExamples;
    FirstByIndex<StoredMessage> extraExamples;
};

// Feeds two sources into `diff` (a LogDiff, or anything with its addA and addB), always the one
// whose next message is earlier (A on equal times). Each source is a callable `bool(TimedMessage&)`
// that fills in its next message, or returns false at its end. (A log that goes back in time is
// compared at its own times, but its records may then reach the sink out of order.)
template <class Diff, class NextA, class NextB>
void feedInTimeOrder(Diff& diff, NextA&& nextA, NextB&& nextB) {
    TimedMessage a;
    TimedMessage b;
    bool haveA = nextA(a);
    bool haveB = nextB(b);
    while (haveA || haveB) {
        if (haveA && (!haveB || a.sample <= b.sample)) {
            diff.addA(a);
            haveA = nextA(a);
        } else {
            diff.addB(b);
            haveB = nextB(b);
        }
    }
}

// The whole comparison of two logs held in memory.
DiffResult diffLogs(std::span<const StoredMessage> a, std::span<const StoredMessage> b, DiffSettings settings);

} // namespace logdiff
