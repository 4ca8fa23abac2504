#include "host/commands/Commands.h"
#include "host/commands/MidiFileSource.h"
#include "host/common/HostError.h"
#include "host/common/OutputFile.h"
#include "host/common/RegularInput.h"
#include "host/drive/PluginDriver.h"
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

// The plugins take full paths of at most 499 UTF-16 units.
std::u16string loggerPath(const OutputFile& log) {
    constexpr std::size_t MaxUnits = 499;
    const std::u16string full = std::filesystem::absolute(log.path()).u16string();
    if (full.size() > MaxUnits) {
        throw HostError(log.name() + ": full path too long for the logger (" + std::to_string(full.size()) +
                        " UTF-16 units with its temporary's name, at most " + std::to_string(MaxUnits) + ")");
    }
    return full;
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
    GapWatch source(messages, input, options.strict);
    StandInHost host(static_cast<float>(sampleRate), blockSizes.front());
    {
        PluginInstance logger(module.factory(), u"OV Notewarden", host);
        PluginDriver driver(logger.get(), host, blockSizes);
        // The name arrives before the first sample, so messages at sample 0 are logged too.
        driver.deliverText(0, loggerPath(log));
        driver.run(source, 1);
    } // the logger closes its log here
    std::error_code error;
    if (!std::filesystem::is_regular_file(log.path(), error)) {
        throw HostError(log.name() + ": the logger could not create the log");
    }
    log.commit();
    if (!options.quiet) printReadWarnings(input, reader.warnings());
    if (!options.quiet && source.firstGap) {
        std::fprintf(stderr, "ovhost: %s: warning: %s; playback, show and diff cannot tell and misplace what follows",
                     input.string().c_str(), gapText(*source.firstGap).c_str());
        if (source.gaps > 1) std::fprintf(stderr, " (%" PRIu64 " such gaps)", source.gaps);
        std::fputc('\n', stderr);
    }
    if (!options.quiet) {
        std::fprintf(stderr, "ovhost log: %" PRIu64 " messages, %.6f s, written to %s\n", messages.count,
                     static_cast<double>(messages.last) / sampleRate, log.name().c_str());
    }
    return 0;
}
