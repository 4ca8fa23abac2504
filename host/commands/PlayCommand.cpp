#include "host/commands/Commands.h"
#include "host/common/HostError.h"
#include "host/drive/PluginDriver.h"
#include "host/drive/PluginPath.h"
#include "host/drive/StandInHost.h"
#include "host/log/LogFile.h"
#include "host/midi/SmfWriter.h"
#include "host/module/ModuleLoader.h"
#include "host/module/ModuleLocation.h"
#include "host/module/PluginInstance.h"

#include <algorithm>
#include <filesystem>

int runPlay(const DriveOptions& options, const std::filesystem::path& input, const std::filesystem::path& output) {
    const LoadedModule module(locateModule(options.module));
    const std::u16string logPath = pluginPath(input);
    // Where the log ends: playback stops once its last record is due.
    int64_t end = 0;
    {
        LogFile log(input);
        TimedMessage message;
        while (log.next(message))
            end = std::max(end, message.sample + 1);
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
        PluginDriver driver(playback.get(), host, options.blockSizes);
        driver.deliverText(0, logPath);
        driver.runUntil(end);
    }
    writer.finish();
    return 0;
}
