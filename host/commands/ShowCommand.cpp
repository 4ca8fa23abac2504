#include "host/commands/Commands.h"
#include "host/commands/LogInput.h"
#include "host/commands/MessageFilter.h"
#include "host/commands/RecordFormat.h"
#include "host/common/HostError.h"
#include "host/common/OutputBuffer.h"
#include "host/common/TextFormat.h"
#include "host/log/LogFile.h"
#include "host/log/MessageDescription.h"
#include "host/log/MessageFields.h"
#include "host/log/MessageLines.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Summary::count uses the numeric value of a message's kind as the index, so the order here has to
// follow that enumeration. The length of this array also sets the number of counters.
constexpr std::array<const char*, 11> KindNames = {
    "Note On",    "Note Off",         "Poly Pressure", "Control Change", "Program Change", "Channel Pressure",
    "Pitch Bend", "System Exclusive", "System Common", "Real Time",      "Invalid"};

// What the summary says of the whole log, shown or not.
struct Summary {
    std::array<uint64_t, KindNames.size()> counts{};
    uint64_t total = 0, shown = 0;
    int64_t first = INT64_MAX, last = INT64_MIN; // meaningful once total != 0
    int64_t currentBlock = -1, densestBlock = 0;
    uint64_t currentCount = 0, densestCount = 0;

    void count(const describe::Classification& kind, int64_t sample, int64_t block) {
        ++counts[static_cast<std::size_t>(kind.kind)];
        // A log that goes back in time (edited, or out of order) still spans its earliest to latest.
        first = std::min(first, sample);
        last = std::max(last, sample);
        ++total;
        if (block != currentBlock) {
            currentBlock = block;
            currentCount = 0;
        }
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

// Places samples in blocks, remembering the last sample's block: the next message lies mostly in
// the same block, and is then placed without a division.
class LastBlock {
public:
    explicit LastBlock(const BlockCycle& blocks) : blocks(blocks) {}

    text::BlockPlace place(int64_t sample) {
        if (size == 0 || sample < start || sample >= start + size) {
            const text::BlockPlace found = blocks.place(sample);
            block = found.block;
            start = sample - found.offset;
            size = blocks.size(found.block);
        }
        return {block, sample - start};
    }

private:
    const BlockCycle& blocks;
    int64_t block = 0, start = 0, size = 0; // size 0 until the first sample is placed
};

// One message as a CSV or JSON Lines record, appended to `out`.
void appendRecord(std::string& out, Format format, const records::Placed& placed, describe::MiddleC middleC) {
    const TimedMessage& message = placed.message;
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
    if (!(sampleRate > 0) || !std::isfinite(sampleRate)) throw HostError("--sample-rate must be a positive number");
    const BlockCycle& blocks = input.blocks();
    // Kinds and channels select the lines shown; the summary counts all messages in the range.
    filter::Selection range;
    range.from = input.selected().from;
    range.to = input.selected().to;
    const filter::Selection& chosen = input.selected();
    const auto shows = [&](const describe::Classification& kind) {
        return (!chosen.kinds || chosen.kinds->contains(kind.kind)) &&
               (!chosen.channels || chosen.channels->contains(kind.channel));
    };

    if (options.format == Format::Text) {
        std::printf("%s: %g samples per second, blocks of %s\n", log.name().c_str(), sampleRate,
                    text::sizeList(blocks.list()).c_str());
        std::printf("%12s %12s %10s %6s  %-24s %s\n", "sample", "seconds", "block", "offset", "bytes", "message");
    } else if (options.format == Format::Csv) {
        std::fputs(records::csvHeader().c_str(), stdout);
    }

    Summary summary;
    LastBlock places(blocks);
    TimedMessage message;
    OutputBuffer out(stdout);
    MessageLines lines;
    std::string record; // one CSV or JSON Lines record, its capacity kept from one to the next
    int64_t secondsOf = INT64_MIN; // the sample `seconds` is of: none yet (no time lies so far out)
    double seconds = 0;
    while (log.next(message)) {
        if (!range.selects(message)) continue;
        const describe::Classification kind = describe::classify(message.bytes.data(), message.bytes.size());
        const text::BlockPlace place = places.place(message.sample);
        summary.count(kind, message.sample, place.block);
        if (!shows(kind) || (options.limit != 0 && summary.shown >= options.limit)) continue;
        ++summary.shown;
        // Lines at the time of the line before (most of a real log's) spare the division.
        if (message.sample != secondsOf) {
            secondsOf = message.sample;
            seconds = static_cast<double>(message.sample) / sampleRate;
        }
        if (options.format == Format::Text) {
            char* const line = out.room(MessageLines::LineMaxChars);
            out.commit(lines.write(line, message, seconds, place, kind, options.read.middleC));
            continue;
        }
        record.clear();
        appendRecord(record, options.format, {message, seconds, place}, options.read.middleC);
        out.append(record);
    }
    out.flush();
    if (out.failure() != 0) throw HostError("standard output: cannot write (" + std::string(std::strerror(out.failure())) + ")");
    if (options.format == Format::Text) summary.print(log.malformedLines(), sampleRate, blocks);
    std::fflush(stdout);
    log.warnAboutMalformedLines();
    return 0;
}
