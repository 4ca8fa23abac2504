#include "host/log/DiffReport.h"

#include "host/common/TextFormat.h"

#include <string_view>

namespace logdiff {

namespace {

using text::signedText;

std::string hexBytes(const std::vector<uint8_t>& bytes) { return bytes.empty() ? "(no bytes)" : text::shortHex(bytes); }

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
    const bool anyPairs = result.pairs > 0;
    line("min difference (B - A)", anyPairs ? signedText(result.minDifference) + " samples" : "none");
    line("median difference (B - A)", anyPairs ? signedText(result.medianDifference) + " samples" : "none");
    line("max difference (B - A)", anyPairs ? signedText(result.maxDifference) + " samples" : "none");
    line("tolerance", std::to_string(result.tolerance) + " samples");
    line("pairs outside tolerance", std::to_string(result.outsideTolerance));
    if (result.skippedLinesA != 0) line("lines skipped in A (not compared)", std::to_string(result.skippedLinesA));
    if (result.skippedLinesB != 0) line("lines skipped in B (not compared)", std::to_string(result.skippedLinesB));
    line("verdict", result.agree() ? "agree" : "differ");

    if (!result.firstOutsideTolerance.empty()) {
        text += "first pairs outside tolerance:\n";
        for (const Pair& pair : result.firstOutsideTolerance)
            text += "  A " + std::to_string(pair.timeA) + ", B " + std::to_string(pair.timeB) + " (" +
                    signedText(pair.difference()) + "): " + hexBytes(pair.bytes) + "\n";
    }
    const auto messages = [&](std::string_view heading, const std::vector<StoredMessage>& list) {
        if (list.empty()) return;
        text += heading;
        for (const StoredMessage& message : list)
            text += "  " + std::to_string(message.sample) + ": " + hexBytes(message.bytes) + "\n";
    };
    messages("first missing:\n", result.firstMissing);
    messages("first extra:\n", result.firstExtra);
    return text;
}

int exitStatus(const DiffResult& result) noexcept { return result.agree() ? 0 : 1; }

} // namespace logdiff
