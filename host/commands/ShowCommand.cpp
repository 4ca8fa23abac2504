#include "host/commands/Commands.h"
#include "host/commands/MessageFilter.h"
#include "host/common/HostError.h"
#include "host/common/TextFormat.h"
#include "host/log/LogFile.h"
#include "host/log/MessageDescription.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <string>

namespace {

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

// The messages a person asked to see.
struct Selection {
    std::optional<filter::KindFilter> kinds;
    std::optional<filter::ChannelFilter> channels;
    uint64_t limit = 0;

    bool shows(const describe::Classification& kind, uint64_t shownSoFar) const noexcept {
        if (kinds && !kinds->contains(kind.kind)) return false;
        if (channels && !channels->contains(kind.channel)) return false;
        return limit == 0 || shownSoFar < limit;
    }
};

Selection selectionOf(const ShowOptions& options) {
    Selection selection;
    if (!options.kinds.empty()) {
        selection.kinds = filter::parseKindFilter(options.kinds);
        if (!selection.kinds) throw HostError("--kind: unknown kind list \"" + options.kinds + "\"");
    }
    if (!options.channels.empty()) {
        selection.channels = filter::parseChannelFilter(options.channels);
        if (!selection.channels) throw HostError("--channel: expected channels 1-16, got \"" + options.channels + "\"");
    }
    selection.limit = options.limit;
    return selection;
}

// What the summary says of the whole log, shown or not.
struct Summary {
    std::array<uint64_t, KindNames.size()> counts{};
    uint64_t total = 0, shown = 0;
    int64_t first = 0, last = 0;
    int64_t currentBlock = -1, densestBlock = 0;
    uint64_t currentCount = 0, densestCount = 0;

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
        if (++currentCount > densestCount) {
            densestCount = currentCount;
            densestBlock = block;
        }
    }

    void print(uint64_t malformedLines, double sampleRate, int32_t blockSize) const {
        std::printf("\n%" PRIu64 " messages", total);
        if (shown != total) std::printf(" (%" PRIu64 " shown)", shown);
        std::printf(", %" PRIu64 " malformed lines skipped\n", malformedLines);
        for (std::size_t kind = 0; kind < counts.size(); ++kind) {
            if (counts[kind] != 0) std::printf("  %-17s %" PRIu64 "\n", KindNames[kind], counts[kind]);
        }
        if (total == 0) return;
        std::printf("time span: samples %" PRId64 " to %" PRId64 " (%.6f s)\n", first, last,
                    static_cast<double>(last - first) / sampleRate);
        std::printf("densest block: %" PRId64 " (samples %" PRId64 " to %" PRId64 "), %" PRIu64 " messages\n",
                    densestBlock, densestBlock * blockSize, densestBlock * blockSize + blockSize - 1, densestCount);
    }
};

} // namespace

int runShow(const ShowOptions& options) {
    LogFile log(options.log);
    const double sampleRate = options.sampleRate.value_or(log.sampleRate().value_or(48000.0));
    const int32_t blockSize = options.blockSize.value_or(log.blockSize().value_or(256));
    if (sampleRate <= 0 || blockSize <= 0) throw HostError("sample rate and block size must be positive");
    const Selection selection = selectionOf(options);
    const describe::MiddleC middleC = options.middleCIsC3 ? describe::MiddleC::C3 : describe::MiddleC::C4;

    std::printf("%s: %g samples per second, blocks of %d\n", options.log.string().c_str(), sampleRate, blockSize);
    std::printf("%12s %12s %10s %6s  %-24s %s\n", "sample", "seconds", "block", "offset", "bytes", "message");

    Summary summary;
    TimedMessage message;
    while (log.next(message)) {
        const describe::Classification kind = describe::classify(message.bytes.data(), message.bytes.size());
        const text::BlockPlace place = text::blockPlace(message.sample, blockSize);
        summary.count(kind, message.sample, place.block);
        if (!selection.shows(kind, summary.shown)) continue;
        ++summary.shown;
        const describe::Description words =
            describe::describeMessage(message.bytes.data(), message.bytes.size(), middleC);
        std::printf("%12" PRId64 " %12.6f %10" PRId64 " %6" PRId64 "  %-24s %s\n", message.sample,
                    static_cast<double>(message.sample) / sampleRate, place.block, place.offset,
                    bytesColumn(message.bytes).c_str(), words.text.c_str());
    }
    summary.print(log.malformedLines(), sampleRate, blockSize);
    std::fputs(oversizeRecordsWarning(log).c_str(), stderr);
    return 0;
}
