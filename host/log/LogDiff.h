#pragma once

#include "host/common/TimedMessage.h"
#include "host/log/FirstByIndex.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Comparing the timing of two MIDI event logs, A and B: the pairing engine (its report for a person
// is DiffReport.h). Messages are paired by their bytes: the
// k-th occurrence of a byte string in A pairs with the k-th occurrence of the same byte string in
// B, whatever the times. A message of A left without a partner is missing (in A, not in B), one of
// B is extra (in B, not in A). Each pair's difference is its time in B minus its time in A.
//
// The logs agree when nothing is missing, nothing is extra and every |difference| is within the
// tolerance. Times are in samples and must lie within +-2^62, so that no difference overflows.
namespace logdiff {

struct Pair {
    int64_t timeA = 0;
    int64_t timeB = 0;
    std::vector<uint8_t> bytes;
    int64_t difference() const noexcept { return timeB - timeA; }
    bool operator==(const Pair&) const = default;
};

struct DiffResult {
    uint64_t pairs = 0;
    uint64_t missing = 0;
    uint64_t extra = 0;
    int64_t tolerance = 0;
    uint64_t outsideTolerance = 0; // pairs whose |difference| exceeds the tolerance
    // Of all pairs' differences; all 0 when there are no pairs. Of an even count the median is the
    // lower of the two middle differences, so it is always a difference that occurred.
    int64_t minDifference = 0;
    int64_t medianDifference = 0;
    int64_t maxDifference = 0;
    // The first few of each, in log order: pairs by their place in A, missing messages by their
    // place in A, extra ones by their place in B. The same whatever order the sides were fed in.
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

// Compares two logs fed message by message. Each side must be fed in its log's order; how the two
// sides interleave does not change the result, only the memory used: a message is held only while
// it waits for its partner. Fed in time order (see feedInTimeOrder), logs that mostly agree hold
// little more than their disagreements, plus one count per distinct difference.
class LogDiff {
public:
    // `tolerance` >= 0 is the largest |difference| that still agrees; `examples` caps each of
    // the result's three lists.
    explicit LogDiff(int64_t tolerance, std::size_t examples = 10);

    // Adds the next message of log A or B. Its bytes need stay valid only during the call: a message
    // that waits for its partner is copied. Throws std::length_error past 2^32 - 1 waiting messages.
    void addA(const TimedMessage& message);
    void addB(const TimedMessage& message);

    // The comparison of everything added so far, as if both logs ended here. Adding more after
    // it is allowed and is reflected by the next call.
    DiffResult finish() const;

private:
    enum class Side : uint8_t { A, B };
    static constexpr uint32_t NoEntry = UINT32_MAX;

    // One unpaired message; the entries pending for one byte string form a queue through `next`.
    struct Entry {
        uint64_t index; // place in its own log, from 0
        int64_t time;
        uint32_t next;
    };
    struct Queue {
        Side side; // all entries of one queue are of one side, or they would have paired
        uint32_t head;
        uint32_t tail;
    };
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
    };

    void add(Side side, const TimedMessage& message);
    void record(uint64_t indexA, int64_t timeA, int64_t timeB, std::string_view bytes);
    uint32_t allocate(uint64_t index, int64_t time);
    void release(uint32_t entry) noexcept;

    int64_t tolerance;
    std::size_t examples;
    uint64_t added[2] = {0, 0};
    uint64_t pending[2] = {0, 0};
    uint64_t pairs = 0;
    uint64_t outside = 0;
    std::unordered_map<std::string, Queue, Hash, std::equal_to<>> queues;
    std::vector<Entry> entries; // pool for all queues; freed slots chain from `freeEntry`
    uint32_t freeEntry = NoEntry;
    std::map<int64_t, uint64_t> differences; // difference -> how many pairs had it
    FirstByIndex<Pair> outsideExamples;      // by the pair's place in A
};

// Feeds two sources into `diff`, always the one whose next message is earlier (A on equal times),
// so that time-ordered logs hold only what has not paired yet. Each source is a callable
// `bool(TimedMessage&)` that fills in its next message, or returns false at its end.
template <class NextA, class NextB>
void feedInTimeOrder(LogDiff& diff, NextA&& nextA, NextB&& nextB) {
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
DiffResult diffLogs(std::span<const StoredMessage> a, std::span<const StoredMessage> b, int64_t tolerance,
                    std::size_t examples = 10);

} // namespace logdiff
