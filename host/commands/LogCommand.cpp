#include "host/commands/Commands.h"
#include "host/common/HostError.h"
#include "host/common/OutputFile.h"
#include "host/drive/PluginDriver.h"
#include "host/drive/StandInHost.h"
#include "host/midi/SmfReader.h"
#include "host/module/ModuleLoader.h"
#include "host/module/ModuleLocation.h"
#include "host/module/PluginInstance.h"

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

} // namespace

int runLog(const DriveOptions& options, const std::filesystem::path& input, const std::filesystem::path& output) {
    const LoadedModule module(locateModule(options.module));
    midi::SmfReader reader(input, options.sampleRate);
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
    return 0;
}
