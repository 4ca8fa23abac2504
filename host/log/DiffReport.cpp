/*
 * Turns a finished comparison into text and an exit status. The report is built by appending to
 * one string: first the summary lines, then the lists of example messages. The verdict line and
 * exitStatus() both rest on DiffResult::agree(), so the text and the status cannot contradict each
 * other.
 */
#include "host/log/DiffReport.h"

#include "host/common/TextFormat.h"

#include <string_view>

namespace logdiff {

namespace {

using text::signedText;

// An empty message is shown in words, so that its line still has something after the colon.
std::string hexBytes(const std::vector<uint8_t>& bytes) { return bytes.empty() ? "(no bytes)" : text::shortHex(bytes); }

} // namespace

std::string formatReport(const DiffResult& result, bool all, const BlockCycle* blocksA, const BlockCycle* blocksB) {
    // Each time is formatted with the blocks of its own log, since the two logs may be divided
    // differently; with a null pointer only the sample number is given.
    const auto at = [](int64_t sample, const BlockCycle* blocks) {
        std::string time = std::to_string(sample);
        if (blocks == nullptr) return time;
        const text::BlockPlace place = blocks->place(sample);
        return time + " [block " + std::to_string(place.block) + " +" + std::to_string(place.offset) + "]";
    };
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
    // Without a pair there is no difference to report, and a 0 here would read as perfect timing;
    // "none" keeps the two cases apart.
    const bool anyPairs = result.pairs > 0;
    line("min difference (B - A)", anyPairs ? signedText(result.minDifference) + " samples" : "none");
    line("median difference (B - A)", anyPairs ? signedText(result.medianDifference) + " samples" : "none");
    line("max difference (B - A)", anyPairs ? signedText(result.maxDifference) + " samples" : "none");
    line("window", std::to_string(result.window) + " samples");
    line("tolerance", std::to_string(result.tolerance) + " samples");
    line("pairs outside tolerance", std::to_string(result.outsideTolerance));
    // This line and the two for skipped lines appear only when their counts are not zero, so a
    // reader of the report must find lines by name and not by position.
    if (result.cuts > 0) {
        line("runs cut", std::to_string(result.cuts) + " (over " + std::to_string(RunLimit) +
                             " equal messages close together; the pairing there may not be the best)");
    }
    if (result.skippedLinesA != 0) line("lines skipped in A (not compared)", std::to_string(result.skippedLinesA));
    if (result.skippedLinesB != 0) line("lines skipped in B (not compared)", std::to_string(result.skippedLinesB));
    line("verdict", result.agree() ? "agree" : "differ");

    if (!result.firstOutsideTolerance.empty()) {
        // With `all`, this heading repeats the name of the count line above, but nothing follows
        // its colon.
        text += all ? "pairs outside tolerance:\n" : "first pairs outside tolerance:\n";
        for (const Pair& pair : result.firstOutsideTolerance)
            text += "  A " + at(pair.timeA, blocksA) + ", B " + at(pair.timeB, blocksB) + " (" +
                    signedText(pair.difference()) + "): " + hexBytes(pair.bytes) + "\n";
    }
    // An empty list leaves out its heading too. Missing messages exist only in A and extra ones
    // only in B, which decides the blocks passed with each list below.
    const auto messages = [&](std::string_view heading, const std::vector<StoredMessage>& list,
                              const BlockCycle* blocks) {
        if (list.empty()) return;
        text += heading;
        for (const StoredMessage& message : list)
            text += "  " + at(message.sample, blocks) + ": " + hexBytes(message.bytes) + "\n";
    };
    messages(all ? "missing:\n" : "first missing:\n", result.firstMissing, blocksA);
    messages(all ? "extra:\n" : "first extra:\n", result.firstExtra, blocksB);
    return text;
}

int exitStatus(const DiffResult& result) noexcept { return result.agree() ? 0 : 1; }

} // namespace logdiff
