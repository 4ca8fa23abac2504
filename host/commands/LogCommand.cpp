#include "host/commands/Commands.h"
#include "host/common/HostError.h"
#include "host/common/OutputFile.h"
#include "host/drive/PluginDriver.h"
#include "host/drive/StandInHost.h"
#include "host/midi/SmfReader.h"
#include "host/module/ModuleLoader.h"
#include "host/module/PluginInstance.h"

#include <cstdio>
#include <filesystem>

namespace {

// The MIDI file's messages, merged across tracks, at their nearest samples.
class MidiFileSource final : public MessageSource {
public:
    explicit MidiFileSource(midi::SmfReader& reader) : reader(reader) {}
    bool next(TimedMessage& out) override { return reader.next(out); }

private:
    midi::SmfReader& reader;
};

// One line for each kind of repair the reader made, so that nothing read differently from the file's
// bytes goes unsaid.
void printWarnings(const std::filesystem::path& input, const midi::ReadWarnings& warnings) {
    for (const midi::ReadWarnings::Warning& warning : warnings.all())
        std::fprintf(stderr, "ovhost: %s: warning: %s\n", input.string().c_str(), warning.line().c_str());
}

} // namespace

int runLog(const DriveOptions& options, const std::filesystem::path& input, const std::filesystem::path& output) {
    const LoadedModule module(options.module);
    midi::SmfReader reader(input, options.sampleRate,
                           options.strict ? midi::ReadMode::Strict : midi::ReadMode::Lenient);
    OutputFile log(output);
    StandInHost host(static_cast<float>(options.sampleRate), options.blockSizes.front());
    {
        PluginInstance logger(module.factory(), u"OV Notewarden", host);
        PluginDriver driver(logger.get(), host, options.blockSizes);
        // The name arrives before the first sample, so messages at sample 0 are logged too.
        driver.deliverText(0, log.temporary().u16string());
        MidiFileSource source(reader);
        driver.run(source, 1);
    } // the logger closes its log here
    if (!std::filesystem::exists(log.temporary())) {
        throw HostError(output.string() + ": the logger could not create the log");
    }
    log.commit();
    if (!options.quiet) printWarnings(input, reader.warnings());
    return 0;
}
