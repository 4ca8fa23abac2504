/*
 * Matches equal messages of two logs, A and B, as they are added one at a time, and sums up how
 * far apart in time the matched ones lie. A message is looked up by its bytes: if the other log
 * has one waiting, the oldest is taken as its partner and the difference counted, otherwise the
 * message waits itself. Waiting messages are linked lists through one shared array, whose freed
 * slots are used again. The summary is drawn from the counts and from whatever still waits, so it
 * is complete only once both logs have been added in full. A report text and an exit status are
 * made from that summary.
 */
#include "host/LogDiff.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace logdiff {

namespace {

std::string_view asKey(const uint8_t* bytes, std::size_t size) noexcept {
    // A message without bytes becomes the empty key whatever its pointer is, so empty messages
    // pair with each other like any others.
    return size == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(bytes), size);
}

std::vector<uint8_t> asBytes(std::string_view key) { return {key.begin(), key.end()}; }

} // namespace

// A difference equal to the tolerance still counts as inside, so 0 accepts only equal times.
LogDiff::LogDiff(int64_t tolerance, std::size_t examples)
    : tolerance(tolerance), examples(examples), outsideExamples(examples) {}

void LogDiff::addA(int64_t time, const uint8_t* bytes, std::size_t size) { add(Side::A, time, bytes, size); }

void LogDiff::addB(int64_t time, const uint8_t* bytes, std::size_t size) { add(Side::B, time, bytes, size); }

// A queue only ever holds messages of one side, since one from the other side takes the head
// instead of joining. Equal messages therefore pair first with first, in the order they were
// added.
void LogDiff::add(Side side, int64_t time, const uint8_t* bytes, std::size_t size) {
    const int s = side == Side::A ? 0 : 1;
    // Counts every message of its own log from 0, paired or not, so it gives the message's place
    // in that log.
    const uint64_t index = added[s]++;
    const std::string_view key = asKey(bytes, size);
    const auto found = queues.find(key);
    if (found == queues.end()) {
        const uint32_t entry = allocate(index, time);
        // The key is copied here because the view points at the caller's bytes, while the queue
        // outlives this call.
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
    // A copy, because releasing the slot overwrites its link, and the link is still needed below
    // to find the new head.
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

// Pairs need not complete in the order of A's indices, so the examples are chosen by index and not
// by arrival.
void LogDiff::record(uint64_t indexA, int64_t timeA, int64_t timeB, std::string_view bytes) {
    const int64_t difference = timeB - timeA;
    ++pairs;
    ++differences[difference];
    if (difference <= tolerance && difference >= -tolerance) return;
    ++outside;
    // Asking first saves copying the bytes of a pair that would not be kept.
    if (outsideExamples.wants(indexA)) outsideExamples.offer(indexA, Pair{timeA, timeB, asBytes(bytes)});
}

// Slots are named by index and not by pointer, so the links survive when the array grows.
uint32_t LogDiff::allocate(uint64_t index, int64_t time) {
    if (freeEntry != NoEntry) {
        const uint32_t entry = freeEntry;
        freeEntry = entries[entry].next;
        entries[entry] = {index, time, NoEntry};
        return entry;
    }
    // Keeps every index below NoEntry, which marks the end of a list and must never name a slot.
    if (entries.size() >= NoEntry) throw std::length_error("LogDiff: too many unpaired messages");
    entries.push_back({index, time, NoEntry});
    return static_cast<uint32_t>(entries.size() - 1);
}

void LogDiff::release(uint32_t entry) noexcept {
    // A free slot's link serves the free list, so the last slot released is the first reused.
    entries[entry].next = freeEntry;
    freeEntry = entry;
}

// Changes nothing in the object; missing messages are those of A still waiting, extra ones those
// of B.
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
        // With an even number of pairs this picks the lower of the two middle ones. For
        // differences -2, 0, 3, 3 the place is 1: after -2 one pair is seen, after 0 two are, so
        // the median is 0.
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
    detail::FirstByIndex<Message> unpaired[2] = {detail::FirstByIndex<Message>(examples),
                                                 detail::FirstByIndex<Message>(examples)};
    for (const auto& [key, queue] : queues) {
        detail::FirstByIndex<Message>& chosen = unpaired[queue.side == Side::A ? 0 : 1];
        for (uint32_t entry = queue.head; entry != NoEntry; entry = entries[entry].next) {
            // A queue's entries rise in index, so once one is refused so are the rest.
            if (!chosen.wants(entries[entry].index)) break;
            chosen.offer(entries[entry].index, Message{entries[entry].time, asBytes(key)});
        }
    }
    result.firstMissing = unpaired[0].sorted();
    result.firstExtra = unpaired[1].sorted();
    return result;
}

DiffResult diffLogs(std::span<const Message> a, std::span<const Message> b, int64_t tolerance, std::size_t examples) {
    LogDiff diff(tolerance, examples);
    const auto source = [](std::span<const Message> log) {
        // Each source keeps its own position and hands out views into the caller's messages,
        // without copying their bytes.
        return [log, next = std::size_t{0}](MessageView& view) mutable {
            if (next == log.size()) return false;
            const Message& message = log[next++];
            view = {message.time, message.bytes.data(), message.bytes.size()};
            return true;
        };
    };
    feedInTimeOrder(diff, source(a), source(b));
    return diff.finish();
}

namespace {

// Enough bytes to recognise a message by; longer ones are cut short with their length.
constexpr std::size_t ShownBytes = 16;

std::string hexBytes(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return "(no bytes)";
    std::string text;
    // Room for a space, two digits and the terminating zero.
    char hex[4];
    for (std::size_t i = 0; i < bytes.size() && i < ShownBytes; ++i) {
        std::snprintf(hex, sizeof hex, i == 0 ? "%02x" : " %02x", bytes[i]);
        text += hex;
    }
    // A message of 20 bytes shows its first 16 and then " ... (20 bytes)".
    if (bytes.size() > ShownBytes) text += " ... (" + std::to_string(bytes.size()) + " bytes)";
    return text;
}

std::string signedText(int64_t value) {
    std::string text = std::to_string(value);
    if (value > 0) text.insert(text.begin(), '+');
    return text;
}

} // namespace

std::string formatReport(const DiffResult& result) {
    std::string text;
    const auto line = [&](std::string_view name, const std::string& value) {
        text += name;
        text += ": ";
        text += value;
        text += '\n';
    };
    line("pairs", std::to_string(result.pairs));
    line("missing (in A, not in B)", std::to_string(result.missing));
    line("extra (in B, not in A)", std::to_string(result.extra));
    // Without pairs there is no difference to report, and a 0 would read as a perfect match.
    const bool anyPairs = result.pairs > 0;
    line("min difference (B - A)", anyPairs ? signedText(result.minDifference) + " samples" : "none");
    line("median difference (B - A)", anyPairs ? signedText(result.medianDifference) + " samples" : "none");
    line("max difference (B - A)", anyPairs ? signedText(result.maxDifference) + " samples" : "none");
    line("tolerance", std::to_string(result.tolerance) + " samples");
    line("pairs outside tolerance", std::to_string(result.outsideTolerance));
    line("verdict", result.agree() ? "agree" : "differ");

    if (!result.firstOutsideTolerance.empty()) {
        text += "first pairs outside tolerance:\n";
        for (const Pair& pair : result.firstOutsideTolerance)
            text += "  A " + std::to_string(pair.timeA) + ", B " + std::to_string(pair.timeB) + " (" +
                    signedText(pair.difference()) + "): " + hexBytes(pair.bytes) + "\n";
    }
    const auto messages = [&](std::string_view heading, const std::vector<Message>& list) {
        if (list.empty()) return;
        text += heading;
        for (const Message& message : list)
            text += "  " + std::to_string(message.time) + ": " + hexBytes(message.bytes) + "\n";
    };
    messages("first missing:\n", result.firstMissing);
    messages("first extra:\n", result.firstExtra);
    return text;
}

int exitStatus(const DiffResult& result) noexcept { return result.agree() ? 0 : 1; }

} // namespace logdiff
