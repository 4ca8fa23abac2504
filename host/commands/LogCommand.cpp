#include "eventlog/LogWriter.h"
#include "host/commands/Commands.h"
#include "host/commands/MidiFileSource.h"
#include "host/common/HostError.h"
#include "host/common/OutputFile.h"
#include "host/common/RegularInput.h"
#include "host/common/WholeLog.h"
#include "host/drive/PluginDriver.h"
#include "host/drive/PluginPath.h"
#include "host/drive/ReadAhead.h"
#include "host/drive/StandInHost.h"
#include "host/log/LogTimeStep.h"
#include "host/midi/SmfReader.h"
#include "host/module/ModuleLoader.h"
#include "host/module/ModuleLocation.h"
#include "host/module/PluginInstance.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace {

// A gap between two messages (or from sample 0 to the first) too long for the log's times.
struct LogGap {
    int64_t at = 0;     // where it begins
    int64_t length = 0; // in samples
};

std::string gapText(const LogGap& gap) {
    return "a gap of " + std::to_string(gap.length) + " samples at sample " + std::to_string(gap.at) +
           ": the log's 32-bit times wrap";
}

// What the checks of the messages found: the bytes their record lines take in the log, and the
// gaps the log's times cannot hold.
struct LineCounts {
    uint64_t lineBytes = 0;
    std::optional<LogGap> firstGap;
    uint64_t gaps = 0;
};

// What the logger is handed, counted in the bytes its record lines take in the log, and watched for
// the first gap the log cannot hold; `strict` refuses such a gap at once. `Source` is the class
// itself, whose next() is then called directly.
template <class Source>
class CountedLines final : public MessageSource {
public:
    CountedLines(Source& source, const std::filesystem::path& input, bool strict)
        : source(source), input(input), strict(strict) {}
    bool next(TimedMessage& out) override {
        if (!source.next(out)) return false;
        if (out.sample > PluginDriver::LastSample) {
            throw HostError(input.string() + ": a message at sample " + std::to_string(out.sample) +
                            ", beyond sample 2^62, the last the host drives to");
        }
        if (stepWrapsInLog(previous, out.sample)) [[unlikely]]
            noteGap(out.sample);
        previous = out.sample;
        // The logger stamps the low 32 bits of its count of frames, which is the message's sample.
        // A line's start is as long for every time of as many digits and the same sign: it is
        // counted again only when the times leave that range, which they seldom do.
        const auto time = static_cast<int32_t>(static_cast<uint32_t>(out.sample));
        if (time < widthFrom || time > widthTo) [[unlikely]]
            startWidth(time);
        counts.lineBytes += lineStart + 3 * out.bytes.size();
        return true;
    }
    LineCounts counts;

private:
    // Counts the line start of `time` and the times that share its length.
    void startWidth(int32_t time) {
        lineStart = LogWriter::recordLength(time, 0);
        const int64_t magnitude = time < 0 ? -int64_t{time} : int64_t{time};
        int64_t low = 1; // the least magnitude of as many digits as `magnitude`
        while (low <= magnitude / 10) low *= 10;
        const int64_t high = low * 10 - 1;
        if (lineStart == LogWriter::recordLength(0, 0)) {
            // Padded to the least width: every time as short, of either sign.
            widthFrom = -9'999'999;
            widthTo = 99'999'999;
        } else if (time < 0) {
            widthFrom = -high;
            widthTo = -low;
        } else {
            widthFrom = low;
            widthTo = high;
        }
    }
    void noteGap(int64_t sample) {
        if (!counts.firstGap) counts.firstGap = LogGap{previous, sample - previous};
        ++counts.gaps;
        if (strict) throw HostError(input.string() + ": " + gapText(*counts.firstGap) + " (refused with --strict)");
    }

    Source& source;
    const std::filesystem::path& input;
    bool strict;
    int64_t previous = 0;      // the sample of the message before
    // The times, as the log stamps them, whose line of no bytes takes lineStart bytes; none at first.
    int64_t widthFrom = 1;
    int64_t widthTo = 0;
    std::size_t lineStart = 0;
};

// Hands the messages of `source` to the logger that `driver` drives, checked and counted.
template <class Source>
LineCounts logMessages(PluginDriver& driver, Source& source, const std::filesystem::path& input, bool strict) {
    CountedLines<Source> counted(source, input, strict);
    driver.run(counted, 1);
    return counted.counts;
}

} // namespace

int runLog(const DriveOptions& options, const std::filesystem::path& input, const std::filesystem::path& output) {
    OutputFile::refuseInputs(output, {input});
    const uint32_t sampleRate = options.sampleRate.value_or(48000);
    const std::vector<int32_t> blockSizes = options.blockSizes.empty() ? std::vector<int32_t>{256} : options.blockSizes;
    const LoadedModule module(locateModule(options.module));
    OutputFile log(output);
    const RegularInput file(input);
    midi::SmfReader reader(file.path(), sampleRate, options.strict ? midi::ReadMode::Strict : midi::ReadMode::Lenient);
    MidiFileSource source(reader);
    StandInHost host(static_cast<float>(sampleRate), blockSizes.front());
    LineCounts counts;
    {
        // A long file is read on a thread of its own while this one checks and counts its messages
        // and drives the logger. The reader's state (its counts, its warnings) is read only once
        // that thread has ended, with this block.
        std::optional<ReadAhead> ahead;
        if (reader.fileBytes() >= ReadAhead::LeastInputBytes) ahead.emplace(source);
        PluginInstance logger(module.factory(), u"OV Notewarden", host);
        PluginDriver driver(logger.get(), host, blockSizes);
        // The name arrives before the first sample, so messages at sample 0 are logged too.
        driver.deliverText(0, pluginPath(log.path(), log.name(), "the logger", " with its temporary's name"));
        counts = ahead ? logMessages(driver, *ahead, input, options.strict)
                       : logMessages(driver, source, input, options.strict);
    } // the logger closes its log here
    std::error_code error;
    if (!std::filesystem::is_regular_file(log.path(), error)) {
        throw HostError(log.name() + ": the logger could not create the log");
    }
    requireWholeLog(log,
                    LogWriter::headerLength(static_cast<float>(sampleRate), blockSizes.front()) + counts.lineBytes);
    log.commit();
    if (!options.quiet) printReadWarnings(input, reader.warnings());
    if (!options.quiet && counts.firstGap) {
        std::fprintf(stderr, "ovhost: %s: warning: %s; playback, show and diff cannot tell and misplace what follows",
                     input.string().c_str(), gapText(*counts.firstGap).c_str());
        if (counts.gaps > 1) std::fprintf(stderr, " (%" PRIu64 " such gaps)", counts.gaps);
        std::fputc('\n', stderr);
    }
    if (!options.quiet) {
        std::fprintf(stderr, "ovhost log: %" PRIu64 " messages, %.6f s, written to %s\n", source.count,
                     static_cast<double>(source.last) / sampleRate, log.name().c_str());
    }
    return 0;
}
