#include "host/commands/Commands.h"
#include "host/common/HostError.h"
#include "host/drive/PluginDriver.h"
#include "host/drive/PluginPath.h"
#include "host/drive/StandInHost.h"
#include "host/log/LogFile.h"
#include "host/midi/SmfWriter.h"
#include "host/module/ModuleLoader.h"
#include "host/module/PluginInstance.h"

#include <algorithm>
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

} // namespace

int runPlay(const DriveOptions& options, const std::filesystem::path& input, const std::filesystem::path& output) {
    const LoadedModule module(options.module);
    const std::u16string logPath = pluginPath(input);
    // Where the log ends: playback stops once its last record is due.
    int64_t end = 0;
    // The plugin reads the log with the same reader: what this reading skips, playback skips too.
    std::string skippedWarning;
    {
        LogFile log(input);
        TimedMessage message;
        while (log.next(message))
            end = std::max(end, message.sample + 1);
        skippedWarning = oversizeRecordsWarning(log);
    }

    midi::SmfWriter writer(output, options.sampleRate);
    StandInHost host(static_cast<float>(options.sampleRate), options.blockSizes.front());
    int64_t latest = 0;
    host.setDataSink([&](int32_t pinId, const TimedMessage& message) {
        if (pinId != 1) return;
        // A record whose time had passed goes out at a negative offset; a MIDI file cannot go
        // back in time, so it lands where the file stands.
        latest = std::max(latest, message.sample);
        writer.add(static_cast<uint64_t>(latest), message.bytes);
    });
    {
        PluginInstance playback(module.factory(), u"OV Notewarden Playback", host);
        PluginDriver driver(playback.get(), host, options.blockSizes, LongestPlaybackCall);
        driver.deliverText(0, logPath);
        driver.runUntil(end);
    }
    writer.finish();
    std::fputs(skippedWarning.c_str(), stderr);
    return 0;
}
