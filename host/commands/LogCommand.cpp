#include "host/commands/Commands.h"
#include "host/common/HostError.h"
#include "host/common/OutputFile.h"
#include "host/drive/PluginDriver.h"
#include "host/drive/StandInHost.h"
#include "host/log/LogTimeStep.h"
#include "host/midi/SmfReader.h"
#include "host/module/ModuleLoader.h"
#include "host/module/PluginInstance.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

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

// The MIDI file's messages, merged across tracks, at their nearest samples, with the first gap the
// log cannot hold. `strict` refuses such a gap at once.
class MidiFileSource final : public MessageSource {
public:
    MidiFileSource(midi::SmfReader& reader, const std::filesystem::path& input, bool strict)
        : reader(reader), input(input), strict(strict) {}

    bool next(TimedMessage& out) override {
        if (!reader.next(out)) return false;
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
    midi::SmfReader& reader;
    const std::filesystem::path& input;
    bool strict;
    int64_t previous = 0;
};

} // namespace

int runLog(const DriveOptions& options, const std::filesystem::path& input, const std::filesystem::path& output) {
    const LoadedModule module(options.module);
    midi::SmfReader reader(input, options.sampleRate);
    OutputFile log(output);
    StandInHost host(static_cast<float>(options.sampleRate), options.blockSizes.front());
    MidiFileSource source(reader, input, options.strict);
    {
        PluginInstance logger(module.factory(), u"OV Notewarden", host);
        PluginDriver driver(logger.get(), host, options.blockSizes);
        // The name arrives before the first sample, so messages at sample 0 are logged too.
        driver.deliverText(0, log.temporary().u16string());
        driver.run(source, 1);
    } // the logger closes its log here
    if (!std::filesystem::exists(log.temporary())) {
        throw HostError(output.string() + ": the logger could not create the log");
    }
    log.commit();
    if (source.firstGap) {
        std::fprintf(stderr, "%s: warning: %s; playback, show and diff cannot tell and misplace what follows",
                     input.string().c_str(), gapText(*source.firstGap).c_str());
        if (source.gaps > 1) std::fprintf(stderr, " (%" PRIu64 " such gaps)", source.gaps);
        std::fputc('\n', stderr);
    }
    return 0;
}
