#include "host/log/LogDiff.h"

#include <algorithm>
#include <stdexcept>

namespace logdiff {

namespace {

std::string_view asKey(std::span<const uint8_t> bytes) noexcept {
    return bytes.empty() ? std::string_view()
                         : std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::vector<uint8_t> asBytes(std::string_view key) { return {key.begin(), key.end()}; }

} // namespace

LogDiff::LogDiff(int64_t tolerance, std::size_t examples)
    : tolerance(tolerance), examples(examples), outsideExamples(examples) {}

void LogDiff::addA(const TimedMessage& message) { add(Side::A, message); }

void LogDiff::addB(const TimedMessage& message) { add(Side::B, message); }

void LogDiff::add(Side side, const TimedMessage& message) {
    const int s = side == Side::A ? 0 : 1;
    const uint64_t index = added[s]++;
    const int64_t time = message.sample;
    const std::string_view key = asKey(message.bytes);
    const auto found = queues.find(key);
    if (found == queues.end()) {
        const uint32_t entry = allocate(index, time);
        queues.emplace(std::string(key), Queue{side, entry, entry});
        ++pending[s];
        return;
    }
    Queue& queue = found->second;
    if (queue.side == side) {
        const uint32_t entry = allocate(index, time);
        entries[queue.tail].next = entry;
        queue.tail = entry;
        ++pending[s];
        return;
    }
    const uint32_t partner = queue.head;
    const Entry waiting = entries[partner];
    --pending[1 - s];
    if (side == Side::B)
        record(waiting.index, waiting.time, time, key);
    else
        record(index, time, waiting.time, key);
    release(partner);
    // Dropping emptied queues keeps the table as small as what is pending, whatever the number of
    // distinct messages in the logs.
    if (waiting.next == NoEntry)
        queues.erase(found);
    else
        queue.head = waiting.next;
}

void LogDiff::record(uint64_t indexA, int64_t timeA, int64_t timeB, std::string_view bytes) {
    const int64_t difference = timeB - timeA;
    ++pairs;
    ++differences[difference];
    if (difference <= tolerance && difference >= -tolerance) return;
    ++outside;
    if (outsideExamples.wants(indexA)) outsideExamples.offer(indexA, Pair{timeA, timeB, asBytes(bytes)});
}

uint32_t LogDiff::allocate(uint64_t index, int64_t time) {
    if (freeEntry != NoEntry) {
        const uint32_t entry = freeEntry;
        freeEntry = entries[entry].next;
        entries[entry] = {index, time, NoEntry};
        return entry;
    }
    if (entries.size() >= NoEntry) throw std::length_error("LogDiff: too many unpaired messages");
    entries.push_back({index, time, NoEntry});
    return static_cast<uint32_t>(entries.size() - 1);
}

void LogDiff::release(uint32_t entry) noexcept {
    entries[entry].next = freeEntry;
    freeEntry = entry;
}

DiffResult LogDiff::finish() const {
    DiffResult result;
    result.pairs = pairs;
    result.missing = pending[0];
    result.extra = pending[1];
    result.tolerance = tolerance;
    result.outsideTolerance = outside;
    if (!differences.empty()) {
        result.minDifference = differences.begin()->first;
        result.maxDifference = differences.rbegin()->first;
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

    // Unpaired messages are known only at the end, so they are chosen here from the queues.
    FirstByIndex<StoredMessage> unpaired[2] = {FirstByIndex<StoredMessage>(examples),
                                               FirstByIndex<StoredMessage>(examples)};
    for (const auto& [key, queue] : queues) {
        FirstByIndex<StoredMessage>& chosen = unpaired[queue.side == Side::A ? 0 : 1];
        for (uint32_t entry = queue.head; entry != NoEntry; entry = entries[entry].next) {
            // A queue's entries rise in index, so once one is refused so are the rest.
            if (!chosen.wants(entries[entry].index)) break;
            chosen.offer(entries[entry].index, StoredMessage{entries[entry].time, asBytes(key)});
        }
    }
    result.firstMissing = unpaired[0].sorted();
    result.firstExtra = unpaired[1].sorted();
    return result;
}

DiffResult diffLogs(std::span<const StoredMessage> a, std::span<const StoredMessage> b, int64_t tolerance,
                    std::size_t examples) {
    LogDiff diff(tolerance, examples);
    const auto source = [](std::span<const StoredMessage> log) {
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
