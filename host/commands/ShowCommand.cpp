/*
 * Reads an event log message by message, prints the selected ones as text, CSV or JSON Lines, and
 * closes the text form with a summary. runShow drives it: it settles the sample rate, splits the
 * selection into a time range and the remaining filters, counts what lies in the range into a
 * Summary, and hands what passes the filters to appendMessage. That function fills a string that
 * is reused from one message to the next and then written to standard output. The count of
 * malformed lines is asked for after the loop, once the log has been read to its end.
 */
#include "host/commands/Commands.h"
#include "host/commands/LogInput.h"
#include "host/commands/MessageFilter.h"
#include "host/commands/RecordFormat.h"
#include "host/common/HostError.h"
#include "host/common/TextFormat.h"
#include "host/log/LogFile.h"
#include "host/log/MessageDescription.h"
#include "host/log/MessageFields.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

// Summary::count uses the numeric value of a message's kind as the index, so the order here has to
// follow that enumeration. The length of this array also sets the number of counters.
constexpr std::array<const char*, 11> KindNames = {
    "Note On",    "Note Off",         "Poly Pressure", "Control Change", "Program Change", "Channel Pressure",
    "Pitch Bend", "System Exclusive", "System Common", "Real Time",      "Invalid"};

// The bytes column: each shown byte followed by a blank, and "... " for a message cut short.
std::string bytesColumn(std::span<const uint8_t> bytes) {
    std::string column = text::hexBytes(bytes, text::ShownBytes);
    if (!column.empty()) column += ' ';
    if (bytes.size() > text::ShownBytes) column += "... ";
    return column;
}

// What the summary says of the whole log, shown or not.
struct Summary {
    // count() leaves `shown` alone; runShow raises it for a message it prints.
    std::array<uint64_t, KindNames.size()> counts{};
    uint64_t total = 0, shown = 0;
    int64_t first = 0, last = 0;
    // -1 says that no block has been entered yet. A first message that did lie in block -1 would
    // still be counted right, since currentCount starts at 0.
    int64_t currentBlock = -1, densestBlock = 0;
    uint64_t currentCount = 0, densestCount = 0;

    // Needs a kind below the number of names. The density is that of messages following one
    // another in the same block: blocks 4, 4, 7 give running counts of 1, 2, 1, so block 4 is the
    // densest with 2.
    void count(const describe::Classification& kind, int64_t sample, int64_t block) {
        ++counts[static_cast<std::size_t>(kind.kind)];
        // A log that goes back in time (edited, or out of order) still spans its earliest to latest.
        first = total == 0 ? sample : std::min(first, sample);
        last = total == 0 ? sample : std::max(last, sample);
        ++total;
        if (block != currentBlock) {
            currentBlock = block;
            currentCount = 0;
        }
        // The strict comparison keeps the first of several equally dense blocks.
        if (++currentCount > densestCount) {
            densestCount = currentCount;
            densestBlock = block;
        }
    }

    void print(uint64_t malformedLines, double sampleRate, const BlockCycle& blocks) const {
        std::printf("\n%" PRIu64 " messages", total);
        if (shown != total) std::printf(" (%" PRIu64 " shown)", shown);
        std::printf(", %" PRIu64 " malformed lines skipped\n", malformedLines);
        for (std::size_t kind = 0; kind < counts.size(); ++kind) {
            if (counts[kind] != 0) std::printf("  %-17s %" PRIu64 "\n", KindNames[kind], counts[kind]);
        }
        // Without messages there is no span and no densest block; the fields hold their initial
        // zeros.
        if (total == 0) return;
        std::printf("time span: samples %" PRId64 " to %" PRId64 " (%.6f s)\n", first, last,
                    static_cast<double>(last - first) / sampleRate);
        // The last sample is inclusive: a block of 256 that starts at 512 is printed as 512 to
        // 767.
        const int64_t start = blocks.start(densestBlock);
        std::printf("densest block: %" PRId64 " (samples %" PRId64 " to %" PRId64 "), %" PRIu64 " messages\n",
                    densestBlock, start, start + blocks.size(densestBlock) - 1, densestCount);
    }
};

std::string blockList(const BlockCycle& blocks) {
    std::string list;
    for (const int32_t size : blocks.list())
        list += (list.empty() ? "" : ",") + std::to_string(size);
    return list;
}

// One message in the format asked for, appended to `out`.
void appendMessage(std::string& out, Format format, const records::Placed& placed, describe::MiddleC middleC) {
    const TimedMessage& message = placed.message;
    if (format == Format::Text) {
        const describe::Description words =
            describe::describeMessage(message.bytes.data(), message.bytes.size(), middleC);
        // The columns come to 70 characters at their least widths. The description, whose length
        // has no such bound, is appended to `out` directly and does not pass through this buffer.
        char line[128];
        std::snprintf(line, sizeof line, "%12" PRId64 " %12.6f %10" PRId64 " %6" PRId64 "  %-24s ", message.sample,
                      placed.seconds, placed.place.block, placed.place.offset, bytesColumn(message.bytes).c_str());
        out += line;
        out += words.text;
        out += '\n';
        return;
    }
    const describe::MessageFields fields = describe::messageFields(message.bytes.data(), message.bytes.size(), middleC);
    if (format == Format::Csv) {
        records::appendCsv(out, placed, fields);
        return;
    }
    records::JsonRecord record(out);
    records::addTiming(record, placed);
    records::addMeaning(record, message.bytes, fields);
    record.end();
}

} // namespace

int runShow(const ShowOptions& options) {
    LogInput input(options.log, options.read);
    LogFile& log = input.file();
    const double sampleRate = options.sampleRate.value_or(log.sampleRate().value());
    // Written as !(rate > 0) so that a NaN is refused too, since it fails every comparison. The
    // rate divides the sample positions below, so zero must not get through.
    if (!(sampleRate > 0) || !std::isfinite(sampleRate)) throw HostError("--sample-rate must be a positive number");
    const BlockCycle& blocks = input.blocks();
    // Kinds and channels select the lines shown; the summary counts all messages in the range.
    filter::Selection range;
    range.from = input.selected().from;
    range.to = input.selected().to;
    filter::Selection shown = input.selected();
    // The times are cleared because the range has been tested by the time this selection is asked.
    shown.from = shown.to = std::nullopt;

    if (options.format == Format::Text) {
        std::printf("%s: %g samples per second, blocks of %s\n", log.name().c_str(), sampleRate,
                    blockList(blocks).c_str());
        std::printf("%12s %12s %10s %6s  %-24s %s\n", "sample", "seconds", "block", "offset", "bytes", "message");
    } else if (options.format == Format::Csv) {
        std::fputs(records::csvHeader().c_str(), stdout);
    }

    Summary summary;
    TimedMessage message;
    std::string out;
    while (log.next(message)) {
        if (!range.selects(message)) continue;
        const describe::Classification kind = describe::classify(message.bytes.data(), message.bytes.size());
        const text::BlockPlace place = blocks.place(message.sample);
        summary.count(kind, message.sample, place.block);
        // The loop goes on past the limit so that the summary still counts the rest: with a limit
        // of 2 and five messages it says "5 messages (2 shown)".
        if (!shown.selects(message) || (options.limit != 0 && summary.shown >= options.limit)) continue;
        ++summary.shown;
        out.clear();
        appendMessage(out, options.format, {message, static_cast<double>(message.sample) / sampleRate, place},
                      options.read.middleC);
        std::fwrite(out.data(), 1, out.size(), stdout);
    }
    // CSV and JSON Lines go without the summary, which would be lines their readers cannot parse.
    if (options.format == Format::Text) summary.print(log.malformedLines(), sampleRate, blocks);
    // Puts the messages out before the warning. A write that fails here is not looked at;
    // checkedStandardOutput finds it from the stream's error flag after this returns.
    std::fflush(stdout);
    log.warnAboutMalformedLines();
    return 0;
}
