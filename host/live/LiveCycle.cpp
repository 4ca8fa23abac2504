#include "host/live/LiveCycle.h"

#include "eventlog/LogWriter.h"
#include "host/live/JackLibrary.h"

#include <algorithm>
#include <chrono>

#if defined(__has_feature) && defined(__has_include)
#if __has_feature(realtime_sanitizer) && __has_include(<sanitizer/rtsan_interface.h>)
#include <sanitizer/rtsan_interface.h>
#define NOTEWARDEN_RTSAN_SCOPES 1
#endif
#endif

namespace {

// The plugins' block calls are theirs: the logger hands its buffer to its file inside them, by
// design. A RealtimeSanitizer build checks ovhost's side of the cycle, so it steps aside for the
// plugin's call (PluginCall) and checks again when the plugin calls back into ovhost (HostCall).
#ifdef NOTEWARDEN_RTSAN_SCOPES
struct PluginCall {
    PluginCall() noexcept { __rtsan_disable(); }
    ~PluginCall() { __rtsan_enable(); }
};
struct HostCall {
    HostCall() noexcept { __rtsan_enable(); }
    ~HostCall() { __rtsan_disable(); }
};
#else
struct PluginCall {};
struct HostCall {};
#endif

// A frame-time difference read on the 32-bit circle: forward up to half of it.
constexpr uint32_t HalfCircle = uint32_t{1} << 31;

// Skipped frames go to the plugins in blocks of the period, or in at most this many larger ones:
// a long stall must not make one cycle run a million blocks.
constexpr int64_t MostSkippedBlocks = 1024;

} // namespace

LiveCycle::LiveCycle(PluginLane* logger, jack_port_t* input, PluginLane* playback, jack_port_t* output,
                     std::size_t inputCapacity)
    : loggerLane(logger), playbackLane(playback), inputPort(input), outputPort(output), input(MidiPin, inputCapacity) {
    if (playbackLane != nullptr) {
        playbackLane->host().setDataSink([this](int32_t pinId, const TimedMessage& message) {
            if (pinId != MidiPin) return;
            [[maybe_unused]] const HostCall checked;
            this->output.write(message);
        });
    }
}

void LiveCycle::runCycle(jack_nframes_t frames, jack_nframes_t frameTime) noexcept NOTEWARDEN_NONBLOCKING {
    const auto began = std::chrono::steady_clock::now();
    void* outputBuffer = outputPort != nullptr ? jack().port_get_buffer(outputPort, frames) : nullptr;
    if (!running.load(std::memory_order_acquire) || !peersConnected() || (stopAt >= 0 && position >= stopAt)) {
        output.beginCycle(outputBuffer, frames, 0);
        return;
    }
    // How far the server's frame time lies past the end of the previous cycle, on its 32-bit circle.
    const uint32_t ahead = first ? 0 : frameTime - expectedFrame;
    const int64_t skipped = ahead < HalfCircle ? ahead : 0;
    output.beginCycle(outputBuffer, frames, position + skipped);
    followFrameClock(frames, frameTime, ahead);

    const PluginEvent* events = nullptr;
    if (loggerLane != nullptr) {
        events = input.read(jack().port_get_buffer(inputPort, frames));
        countLogged(events);
    }
    runBlock(loggerLane, static_cast<int32_t>(frames), events);
    runBlock(playbackLane, static_cast<int32_t>(frames), nullptr);
    position += frames;
    progress.store(position, std::memory_order_relaxed);
    ++tally.cycles;
    const auto took = std::chrono::steady_clock::now() - began;
    callbackTimes.record(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count()));
}

// The logger stamps a record with the low 32 bits of its count of frames: the event's position.
void LiveCycle::countLogged(const PluginEvent* events) noexcept NOTEWARDEN_NONBLOCKING {
    for (const PluginEvent* event = events; event != nullptr; event = event->next) {
        const auto stamp = static_cast<int32_t>(static_cast<uint32_t>(position + event->time));
        tally.loggedBytes += LogWriter::recordLength(stamp, event->size);
        ++tally.logged;
    }
}

bool LiveCycle::peersConnected() noexcept NOTEWARDEN_NONBLOCKING {
    if (!connectionsMade) {
        connectionsMade = (inputPort == nullptr || jack().port_connected(inputPort) >= connectionsIn) &&
                          (outputPort == nullptr || jack().port_connected(outputPort) >= connectionsOut);
    }
    return connectionsMade;
}

void LiveCycle::followFrameClock(jack_nframes_t frames, jack_nframes_t frameTime,
                                 uint32_t ahead) noexcept NOTEWARDEN_NONBLOCKING {
    if (first) {
        first = false;
        tally.firstFrame = frameTime;
    } else if (ahead != 0 && ahead < HalfCircle) {
        handOverSkipped(ahead, frames);
    } else if (ahead != 0) {
        // The server's clock went back (JACK counts the first cycle of a new period with the new
        // size): the plugins have run those frames already and cannot run them again.
        ++tally.setbacks;
        tally.setbackFrames += static_cast<int64_t>(uint32_t{0} - ahead);
    }
    expectedFrame = frameTime + frames;
    if (frames != lastFrames) {
        lastFrames = frames;
        if (loggerLane != nullptr) loggerLane->host().setBlockSize(static_cast<int32_t>(frames));
        if (playbackLane != nullptr) playbackLane->host().setBlockSize(static_cast<int32_t>(frames));
    }
}

void LiveCycle::handOverSkipped(int64_t skipped, jack_nframes_t frames) noexcept NOTEWARDEN_NONBLOCKING {
    ++tally.gaps;
    tally.skippedFrames += skipped;
    const int64_t step = std::max<int64_t>({frames, 1, (skipped + MostSkippedBlocks - 1) / MostSkippedBlocks});
    for (int64_t left = skipped; left > 0;) {
        const auto block = static_cast<int32_t>(std::min(step, left));
        runBlock(loggerLane, block, nullptr);
        runBlock(playbackLane, block, nullptr);
        position += block;
        left -= block;
    }
}

void LiveCycle::runBlock(PluginLane* lane, int32_t frames, const PluginEvent* events) noexcept NOTEWARDEN_NONBLOCKING {
    if (lane == nullptr) return;
    StandInHost& host = lane->host();
    host.setBlockStart(position);
    if (events != nullptr) host.wake();
    if (host.sleeping()) return;
    [[maybe_unused]] const PluginCall plugin;
    lane->plugin().processBlock(frames, events);
}

LiveCycle::Counts LiveCycle::counts() const noexcept {
    Counts counts = tally;
    counts.frames = position;
    counts.droppedIn = input.dropped();
    counts.lostUpstream = input.lostUpstream();
    counts.sent = output.sent();
    counts.unsent = output.unsent();
    return counts;
}
