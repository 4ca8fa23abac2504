#include "host/commands/Commands.h"
#include "host/common/HostError.h"
#include "host/common/OutputFile.h"
#include "host/common/RegularInput.h"
#include "host/common/StandardStreams.h"
#include "host/common/TextFormat.h"
#include "host/drive/PluginDriver.h"
#include "host/drive/PluginPath.h"
#include "host/drive/StandInHost.h"
#include "host/log/LogFile.h"
#include "host/log/LogLineCounter.h"
#include "host/midi/SmfWriter.h"
#include "host/module/ModuleLoader.h"
#include "host/module/ModuleLocation.h"
#include "host/module/PluginInstance.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <exception>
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
                         text::sizeList(options.blockSizes).c_str(), log.blockSize());
        }
    }
    return timing;
}

// How far playback has come, as the host sees what the plugin sends.
struct Progress {
    uint64_t handedOver = 0;    // messages the plugin sent: one for each record it has read
    int64_t latest = 0;         // where the file stands: the latest sample a message went out at
    uint64_t written = 0;       // messages written to the file (empty ones are not)
    std::exception_ptr failure; // the writer's first failure; nothing is written after it
};

// Samples driven between two looks at the progress: many blocks, so that looking costs nothing.
int64_t stepFor(const std::vector<int32_t>& blockSizes) {
    int64_t round = 0;
    for (const int32_t size : blockSizes)
        round += size;
    return 256 * round;
}

// Drives the playback plugin until it has sent the last record of the log. The plugin reads the
// log one record ahead and sends its records in the file's order, each one once, so it is done when
// it has sent as many messages as the log has lines that are not blank; those are counted as it
// goes, a piece ahead of its sending. Should it fall silent short of that count, either some lines
// are no records or its next record lies far ahead: only then is the log read through here, to
// play it as far as its last record and to say how many lines were skipped (unless `quiet`).
void playToTheEnd(PluginDriver& driver, const Progress& progress, LogFile& log, LogLineCounter& lines,
                  const std::vector<int32_t>& blockSizes, bool quiet) {
    const int64_t step = stepFor(blockSizes);
    // Long enough that a log without gaps of 87 s at 48 kHz never needs the read through.
    const int64_t silence = std::max<int64_t>(int64_t{1} << 22, 16 * step);
    int64_t position = 0;  // the driver has processed at least this many samples
    int64_t stride = step; // doubled while the plugin is silent, so that a gap costs few looks
    int64_t lastHeard = 0;
    uint64_t heard = 0;
    for (;;) {
        position += stride;
        driver.runUntil(position);
        if (progress.failure) return;
        if (progress.handedOver != heard) {
            heard = progress.handedOver;
            lastHeard = position;
            stride = step;
        } else {
            stride = std::min(2 * stride, silence);
        }
        while (!lines.complete() && lines.lines() <= heard)
            lines.readPiece();
        if (lines.complete() && heard >= lines.lines()) return;
        if (position - lastHeard >= silence) break;
    }
    lines.readToEnd();
    if (heard >= lines.lines()) return;
    int64_t end = 0;
    TimedMessage message;
    while (log.next(message))
        end = std::max(end, message.sample + 1);
    driver.runUntil(end);
    if (!quiet) log.warnAboutMalformedLines();
}

} // namespace

int runPlay(const DriveOptions& options, const std::filesystem::path& input, const std::filesystem::path& output) {
    OutputFile::refuseInputs(output, {input});
    const LoadedModule module(locateModule(options.module));
    const RegularInput file(input);
    const std::u16string logPath = pluginPath(file.path(), file.name(), "the playback plugin");
    // The header here; the records only if playback leaves a doubt (playToTheEnd).
    LogFile log(file.path(), file.name());
    const Timing timing = timingFor(options, log);
    LogLineCounter lines(file.path(), file.name());

    midi::SmfWriter writer(output, timing.sampleRate);
    StandInHost host(static_cast<float>(timing.sampleRate), timing.blockSizes.front());
    Progress progress;
    host.setDataSink([&](int32_t pinId, const TimedMessage& message) {
        if (pinId != 1) return;
        ++progress.handedOver;
        if (progress.failure) return;
        // A record whose time had passed goes out at a negative offset; a MIDI file cannot go
        // back in time, so it lands where the file stands.
        progress.latest = std::max(progress.latest, message.sample);
        // Nothing is thrown back through the plugin: the failure waits for its call to return.
        try {
            if (writer.add(static_cast<uint64_t>(progress.latest), message.bytes)) ++progress.written;
        } catch (...) {
            progress.failure = std::current_exception();
        }
    });
    {
        PluginInstance playback(module.factory(), u"OV Notewarden Playback", host);
        PluginDriver driver(playback.get(), host, timing.blockSizes, LongestPlaybackCall);
        driver.deliverText(0, logPath);
        playToTheEnd(driver, progress, log, lines, timing.blockSizes, options.quiet);
    }
    if (progress.failure) std::rethrow_exception(progress.failure);
    writer.finish();
    if (!options.quiet) {
        std::fprintf(stderr, "ovhost play: %" PRIu64 " messages, %.6f s, written to %s\n", progress.written,
                     static_cast<double>(progress.latest) / timing.sampleRate, outputName(output).c_str());
    }
    return 0;
}
