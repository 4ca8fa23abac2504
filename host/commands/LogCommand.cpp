#include "eventlog/LogWriter.h"
#include "host/commands/Commands.h"
#include "host/commands/MidiFileSource.h"
#include "host/common/HostError.h"
#include "host/common/OutputFile.h"
#include "host/common/RegularInput.h"
#include "host/common/WholeLog.h"
#include "host/drive/PluginDriver.h"
#include "host/drive/PluginPath.h"
#include "host/drive/StandInHost.h"
#include "host/midi/SmfReader.h"
#include "host/module/ModuleLoader.h"
#include "host/module/ModuleLocation.h"
#include "host/module/PluginInstance.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

// What the logger is handed, counted in the bytes its record lines take in the log.
class CountedLines final : public MessageSource {
public:
    explicit CountedLines(MidiFileSource& source) : source(source) {}
    bool next(TimedMessage& out) override {
        if (!source.next(out)) return false;
        // The logger stamps the low 32 bits of its count of frames, which is the message's sample.
        // Messages often share it: the line's start is counted once for them.
        const auto time = static_cast<int32_t>(static_cast<uint32_t>(out.sample));
        if (time != lastTime || lineStart == 0) {
            lastTime = time;
            lineStart = LogWriter::recordLength(time, 0);
        }
        lineBytes += lineStart + 3 * out.bytes.size();
        return true;
    }
    uint64_t lineBytes = 0;

private:
    MidiFileSource& source; // the class itself, whose next() is then called directly
    int32_t lastTime = 0;      // of the message before
    std::size_t lineStart = 0; // the bytes of a line of no bytes at lastTime; 0 before the first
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
    MidiFileSource source(reader);
    CountedLines counted(source);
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
    if (!options.quiet) {
        std::fprintf(stderr, "ovhost log: %" PRIu64 " messages, %.6f s, written to %s\n", source.count,
                     static_cast<double>(source.last) / sampleRate, log.name().c_str());
    }
    return 0;
}
