#include "host/commands/Commands.h"
#include "host/common/HostError.h"
#include "host/common/OutputFile.h"
#include "host/common/RegularInput.h"
#include "host/common/StandardStreams.h"
#include "host/drive/PluginDriver.h"
#include "host/drive/PluginPath.h"
#include "host/drive/StandInHost.h"
#include "host/log/LogFile.h"
#include "host/midi/SmfWriter.h"
#include "host/module/ModuleLoader.h"
#include "host/module/ModuleLocation.h"
#include "host/module/PluginInstance.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>

namespace {

// The playback plugin tells whether a record is due by where its 32-bit time lies from the end of
// the stretch it is processing: up to 2^31 samples ahead of that end it waits, anywhere else it
// counts as passed and goes out at once. So a record behind the counter (a log that goes back)
// goes out at once only while it lies less than 2^31 minus the stretch's length behind, nearly
// half the circle in the host's own blocks. Calls across empty time of at most 2^24 frames keep
// that for records up to 2^31 - 2^24 samples behind, and still cross a leap of 2^31 samples in
// 128 calls.
constexpr int32_t LongestPlaybackCall = 1 << 24;

std::string sizeList(const std::vector<int32_t>& sizes) {
    std::string list;
    for (const int32_t size : sizes)
        list += (list.empty() ? "" : ",") + std::to_string(size);
    return list;
}

// The rate and blocks to play at: the log's own unless the options say otherwise, which is said.
struct Timing {
    uint32_t sampleRate = 48000;
    std::vector<int32_t> blockSizes;
};

Timing timingFor(const DriveOptions& options, const LogFile& log) {
    Timing timing;
    const std::optional<uint64_t> header = log.sampleRate().whole();
    char rate[64];
    std::snprintf(rate, sizeof rate, "%.9g", log.sampleRate().value());
    if (options.sampleRate) {
        timing.sampleRate = *options.sampleRate;
        if (!options.quiet && header != *options.sampleRate) {
            std::fprintf(stderr,
                         "ovhost play: --sample-rate %u differs from the log's header (%s samples per second)\n",
                         *options.sampleRate, rate);
        }
    } else {
        if (!header || *header > 10'000'000) {
            throw HostError(log.name() + ": the header's sample rate " + rate +
                            " is not a whole number up to 10000000; give --sample-rate");
        }
        timing.sampleRate = static_cast<uint32_t>(*header);
    }
    if (options.blockSizes.empty()) {
        timing.blockSizes = {log.blockSize()};
    } else {
        timing.blockSizes = options.blockSizes;
        if (!options.quiet && options.blockSizes.front() != log.blockSize()) {
            std::fprintf(stderr, "ovhost play: --block-sizes %s differs from the log's header (blocks of %d)\n",
                         sizeList(options.blockSizes).c_str(), log.blockSize());
        }
    }
    return timing;
}

} // namespace

int runPlay(const DriveOptions& options, const std::filesystem::path& input, const std::filesystem::path& output) {
    OutputFile::refuseInputs(output, {input});
    const LoadedModule module(locateModule(options.module));
    const RegularInput file(input);
    const std::u16string logPath = pluginPath(file.path());
    // Where the log ends: playback stops once its last record is due.
    int64_t end = 0;
    Timing timing;
    {
        LogFile log(file.path(), file.name());
        timing = timingFor(options, log);
        TimedMessage message;
        while (log.next(message))
            end = std::max(end, message.sample + 1);
        if (!options.quiet) log.warnAboutMalformedLines();
    }

    midi::SmfWriter writer(output, timing.sampleRate);
    StandInHost host(static_cast<float>(timing.sampleRate), timing.blockSizes.front());
    int64_t latest = 0;
    uint64_t count = 0;
    host.setDataSink([&](int32_t pinId, const TimedMessage& message) {
        if (pinId != 1) return;
        // A record whose time had passed goes out at a negative offset; a MIDI file cannot go
        // back in time, so it lands where the file stands.
        latest = std::max(latest, message.sample);
        if (writer.add(static_cast<uint64_t>(latest), message.bytes)) ++count;
    });
    {
        PluginInstance playback(module.factory(), u"OV Notewarden Playback", host);
        PluginDriver driver(playback.get(), host, timing.blockSizes, LongestPlaybackCall);
        driver.deliverText(0, logPath);
        driver.runUntil(end);
    }
    writer.finish();
    if (!options.quiet) {
        std::fprintf(stderr, "ovhost play: %" PRIu64 " messages, %.6f s, written to %s\n", count,
                     static_cast<double>(latest) / timing.sampleRate, outputName(output).c_str());
    }
    return 0;
}
