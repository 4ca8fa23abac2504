#include "host/HostError.h"
#include "host/LogFile.h"
#include "host/MessageDescription.h"
#include "host/commands/Commands.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <string>

namespace {

constexpr std::array<const char*, 11> KindNames = {
    "Note On",    "Note Off",         "Poly Pressure", "Control Change", "Program Change", "Channel Pressure",
    "Pitch Bend", "System Exclusive", "System Common", "Real Time",      "Invalid"};

std::string hexBytes(const uint8_t* bytes, int32_t size) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    const int32_t shown = size > 16 ? 16 : size;
    for (int32_t i = 0; i < shown; ++i) {
        text += Digits[bytes[i] >> 4];
        text += Digits[bytes[i] & 15];
        text += ' ';
    }
    if (shown < size) text += "... ";
    return text;
}

} // namespace

int runShow(const ShowOptions& options) {
    LogFile log(options.log);
    const double sampleRate = options.sampleRate.value_or(log.sampleRate().value_or(48000.0));
    const int32_t blockSize = options.blockSize.value_or(log.blockSize().value_or(256));
    if (sampleRate <= 0 || blockSize <= 0) throw HostError("sample rate and block size must be positive");

    std::optional<describe::KindFilter> kinds;
    if (!options.kinds.empty()) {
        kinds = describe::parseKindFilter(options.kinds);
        if (!kinds) throw HostError("--kind: unknown kind list \"" + options.kinds + "\"");
    }
    std::optional<describe::ChannelFilter> channels;
    if (!options.channels.empty()) {
        channels = describe::parseChannelFilter(options.channels);
        if (!channels) throw HostError("--channel: expected channels 1-16, got \"" + options.channels + "\"");
    }
    const describe::MiddleC middleC = options.middleCIsC3 ? describe::MiddleC::C3 : describe::MiddleC::C4;

    std::printf("%s: %g samples per second, blocks of %d\n", options.log.string().c_str(), sampleRate, blockSize);
    std::printf("%12s %12s %10s %6s  %-24s %s\n", "sample", "seconds", "block", "offset", "bytes", "message");

    std::array<uint64_t, KindNames.size()> counts{};
    uint64_t total = 0, shown = 0;
    int64_t first = 0, last = 0;
    int64_t currentBlock = -1, densestBlock = 0;
    uint64_t currentCount = 0, densestCount = 0;

    LogFile::Entry entry{};
    while (log.next(entry)) {
        const describe::Classification kind = describe::classify(entry.bytes, static_cast<std::size_t>(entry.size));
        ++counts[static_cast<std::size_t>(kind.kind)];
        // A log that goes back in time (edited, or out of order) still spans its earliest to latest.
        first = total == 0 ? entry.sample : std::min(first, entry.sample);
        last = total == 0 ? entry.sample : std::max(last, entry.sample);
        ++total;
        const int64_t block = entry.sample >= 0 ? entry.sample / blockSize : (entry.sample - blockSize + 1) / blockSize;
        if (block != currentBlock) {
            currentBlock = block;
            currentCount = 0;
        }
        if (++currentCount > densestCount) {
            densestCount = currentCount;
            densestBlock = block;
        }

        if (kinds && !kinds->contains(kind.kind)) continue;
        if (channels && !channels->contains(kind.channel)) continue;
        if (options.limit != 0 && shown >= options.limit) continue;
        ++shown;
        const describe::Description words =
            describe::describeMessage(entry.bytes, static_cast<std::size_t>(entry.size), middleC);
        std::printf("%12" PRId64 " %12.6f %10" PRId64 " %6" PRId64 "  %-24s %s\n", entry.sample,
                    static_cast<double>(entry.sample) / sampleRate, block, entry.sample - block * blockSize,
                    hexBytes(entry.bytes, entry.size).c_str(), words.text.c_str());
    }

    std::printf("\n%" PRIu64 " messages", total);
    if (shown != total) std::printf(" (%" PRIu64 " shown)", shown);
    std::printf(", %" PRIu64 " malformed lines skipped\n", log.malformedLines());
    for (std::size_t kind = 0; kind < counts.size(); ++kind) {
        if (counts[kind] != 0) std::printf("  %-17s %" PRIu64 "\n", KindNames[kind], counts[kind]);
    }
    if (total != 0) {
        std::printf("time span: samples %" PRId64 " to %" PRId64 " (%.6f s)\n", first, last,
                    static_cast<double>(last - first) / sampleRate);
        std::printf("densest block: %" PRId64 " (samples %" PRId64 " to %" PRId64 "), %" PRIu64 " messages\n",
                    densestBlock, densestBlock * blockSize, densestBlock * blockSize + blockSize - 1, densestCount);
    }
    return 0;
}
