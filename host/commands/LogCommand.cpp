#include "eventlog/LogWriter.h"
#include "host/commands/Commands.h"
#include "host/commands/MidiFileSource.h"
#include "host/common/FileSystem.h"
#include "host/common/HostError.h"
#include "host/common/OutputFile.h"
#include "host/common/RegularInput.h"
#include "host/drive/PluginDriver.h"
#include "host/drive/PluginPath.h"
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

// What the logger is handed, counted in the bytes its record lines take in the log.
class CountedLines final : public MessageSource {
public:
    explicit CountedLines(MessageSource& source) : source(source) {}
    bool next(TimedMessage& out) override {
        if (!source.next(out)) return false;
        // The logger stamps the low 32 bits of its count of frames, which is the message's sample.
        lineBytes += LogWriter::recordLength(static_cast<int32_t>(static_cast<uint32_t>(out.sample)),
                                             static_cast<int32_t>(out.bytes.size()));
        return true;
    }
    uint64_t lineBytes = 0;

private:
    MessageSource& source;
};

// The logger writes without a word when the disk is full (its writer cannot report), so the log is
// checked against what it was given: its size is known exactly. A log cut short is an error, and
// the cause is learnt by trying to write what is missing to the temporary, which is dropped anyway.
void requireWholeLog(const OutputFile& log, uint64_t expected) {
    std::error_code error;
    const uint64_t size = std::filesystem::file_size(log.path(), error);
    // A target written directly gets the log through a private temporary elsewhere, on its own disk.
    const std::string through = log.direct() ? " through the temporary " + log.path().string() : "";
    if (error) throw HostError(log.name() + ": cannot write the log" + through + " (" + error.message() + ")");
    if (size == expected) return;
    std::string cause = size < expected ? fsys::appendProblem(log.path(), expected - size) : "";
    if (cause.empty()) cause = "the logger did not write it whole, and the system gives no reason";
    throw HostError(log.name() + ": cannot write the log" + through + " (" + cause + "): the logger wrote " +
                    std::to_string(size) + " of its " + std::to_string(expected) + " bytes, so no log was written");
}

// A gap between two messages (or from sample 0 to the first) too long for the log's times.
struct LogGap {
    int64_t at = 0;     // where it begins
    int64_t length = 0; // in samples
};

std::string gapText(const LogGap& gap) {
    return "a gap of " + std::to_string(gap.length) + " samples at sample " + std::to_string(gap.at) +
           ": the log's 32-bit times wrap";
}

// The MIDI file's messages as they go to the logger, watched for the first gap the log cannot
// hold. `strict` refuses such a gap at once.
class GapWatch final : public MessageSource {
public:
    GapWatch(MessageSource& messages, const std::filesystem::path& input, bool strict)
        : messages(messages), input(input), strict(strict) {}

    bool next(TimedMessage& out) override {
        if (!messages.next(out)) return false;
        if (out.sample > PluginDriver::LastSample) {
            throw HostError(input.string() + ": a message at sample " + std::to_string(out.sample) +
                            ", beyond sample 2^62, the last the host drives to");
        }
        if (stepWrapsInLog(previous, out.sample)) {
            if (!firstGap) firstGap = LogGap{previous, out.sample - previous};
            ++gaps;
            if (strict) throw HostError(input.string() + ": " + gapText(*firstGap) + " (refused with --strict)");
        }
        previous = out.sample;
        return true;
    }

    std::optional<LogGap> firstGap;
    uint64_t gaps = 0;

private:
    MessageSource& messages;
    const std::filesystem::path& input;
    bool strict;
    int64_t previous = 0;
};

} // namespace

int runLog(const DriveOptions& options, const std::filesystem::path& input, const std::filesystem::path& output) {
    OutputFile::refuseInputs(output, {input});
    const uint32_t sampleRate = options.sampleRate.value_or(48000);
    const std::vector<int32_t> blockSizes = options.blockSizes.empty() ? std::vector<int32_t>{256} : options.blockSizes;
    const LoadedModule module(locateModule(options.module));
    OutputFile log(output);
    const RegularInput file(input);
    midi::SmfReader reader(file.path(), sampleRate, options.strict ? midi::ReadMode::Strict : midi::ReadMode::Lenient);
    MidiFileSource messages(reader);
    GapWatch watched(messages, input, options.strict);
    CountedLines counted(watched);
    StandInHost host(static_cast<float>(sampleRate), blockSizes.front());
    {
        PluginInstance logger(module.factory(), u"OV Notewarden", host);
        PluginDriver driver(logger.get(), host, blockSizes);
        // The name arrives before the first sample, so messages at sample 0 are logged too.
        driver.deliverText(0, pluginPath(log.path(), log.name(), "the logger", " with its temporary's name"));
        driver.run(counted, 1);
    } // the logger closes its log here
    std::error_code error;
    if (!std::filesystem::is_regular_file(log.path(), error)) {
        throw HostError(log.name() + ": the logger could not create the log");
    }
    requireWholeLog(log,
                    LogWriter::headerLength(static_cast<float>(sampleRate), blockSizes.front()) + counted.lineBytes);
    log.commit();
    if (!options.quiet) printReadWarnings(input, reader.warnings());
    if (!options.quiet && watched.firstGap) {
        std::fprintf(stderr, "ovhost: %s: warning: %s; playback, show and diff cannot tell and misplace what follows",
                     input.string().c_str(), gapText(*watched.firstGap).c_str());
        if (watched.gaps > 1) std::fprintf(stderr, " (%" PRIu64 " such gaps)", watched.gaps);
        std::fputc('\n', stderr);
    }
    if (!options.quiet) {
        std::fprintf(stderr, "ovhost log: %" PRIu64 " messages, %.6f s, written to %s\n", messages.count,
                     static_cast<double>(messages.last) / sampleRate, log.name().c_str());
    }
    return 0;
}
