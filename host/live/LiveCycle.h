#pragma once

#include "host/live/CallbackTimes.h"
#include "host/live/InputEvents.h"
#include "host/live/JackClient.h"
#include "host/live/OutputEvents.h"
#include "host/live/PluginLane.h"

#include <jack/jack.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

// The work of one server cycle: the logger's block, its events read from the input port, then the
// playback's block, whose sends go out of the output port; both plugins see the same frames.
// Positions count frames from the first cycle after start(). Frames the server skipped (its frame
// time jumping past the end of the previous cycle) reach the plugins first, as blocks without
// events, so that positions keep following the server's frame clock; whatever the playback sends
// in them is already due and goes out at the start of the cycle.
class LiveCycle final : public CycleHandler {
public:
    // The MIDI pin of both plugins: the logger's input, the playback's output.
    static constexpr int32_t MidiPin = 1;

    // What the cycles did, read once they have stopped.
    struct Counts {
        jack_nframes_t firstFrame = 0; // the server's frame time of the first cycle run
        uint64_t cycles = 0;
        int64_t frames = 0;        // frames handed to the plugins, skipped ones included
        uint64_t logged = 0;       // messages handed to the logger
        uint64_t loggedBytes = 0;  // the bytes their records take in the log (LogWriter::recordLength)
        uint64_t droppedIn = 0;    // events of the input port that did not fit a cycle's list
        uint64_t lostUpstream = 0; // events JACK lost before they reached the input port
        uint64_t sent = 0;         // messages written to the output port
        uint64_t unsent = 0;       // messages the output port had no room for, or empty ones
        uint64_t gaps = 0;         // jumps of the server's frame time past a cycle's end
        int64_t skippedFrames = 0; // the frames they skipped
        uint64_t setbacks = 0;     // steps of the frame time back into a cycle already run
        int64_t setbackFrames = 0; // their frames: positions after them lie that much later
    };

    // `logger` reads `input`, `playback` writes `output`; either pair may be null. The lanes and
    // ports outlive the cycle's use; `inputCapacity` bounds the events of one cycle. [main thread]
    LiveCycle(PluginLane* logger, jack_port_t* input, PluginLane* playback, jack_port_t* output,
              std::size_t inputCapacity);

    // Ends the run once `frames` frames have run (at the end of the cycle that reaches them); from
    // then on a cycle only clears the output port. [main thread, before start()]
    void stopAfter(int64_t frames) noexcept { stopAt = frames; }
    // Holds the plugins back until a cycle in which the input port has at least `inputs` connections
    // and the output port at least `outputs`: the peers a person asked for are in place from the
    // first cycle the plugins run, so that nothing of it is missed. [main thread, before start()]
    void awaitConnections(int inputs, int outputs) noexcept {
        connectionsIn = inputs;
        connectionsOut = outputs;
    }
    // Runs the plugins from the next cycle on (once the connections awaited are there); until then a
    // cycle only clears the output port. [main thread]
    void start() noexcept { running.store(true, std::memory_order_release); }

    void runCycle(jack_nframes_t frames, jack_nframes_t frameTime) noexcept NOTEWARDEN_NONBLOCKING override;

    // Frames run so far. [any thread]
    int64_t framesRun() const noexcept { return progress.load(std::memory_order_relaxed); }
    // True once the frames given to stopAfter() have run. [any thread]
    bool finished() const noexcept { return stopAt >= 0 && framesRun() >= stopAt; }
    // [main thread, once no cycle runs]
    Counts counts() const noexcept;
    const CallbackTimes& times() const noexcept { return callbackTimes; }

private:
    bool peersConnected() noexcept NOTEWARDEN_NONBLOCKING;
    void countLogged(const PluginEvent* events) noexcept NOTEWARDEN_NONBLOCKING;
    void followFrameClock(jack_nframes_t frames, jack_nframes_t frameTime,
                          uint32_t ahead) noexcept NOTEWARDEN_NONBLOCKING;
    void handOverSkipped(int64_t skipped, jack_nframes_t frames) noexcept NOTEWARDEN_NONBLOCKING;
    void runBlock(PluginLane* lane, int32_t frames, const PluginEvent* events) noexcept NOTEWARDEN_NONBLOCKING;

    PluginLane* loggerLane;
    PluginLane* playbackLane;
    jack_port_t* inputPort;
    jack_port_t* outputPort;
    InputEvents input;
    OutputEvents output;
    CallbackTimes callbackTimes;
    std::atomic<bool> running{false};
    std::atomic<int64_t> progress{0};
    int64_t stopAt = -1;                       // set before start(); -1 for no end
    int connectionsIn = 0, connectionsOut = 0; // set before start()
    // Written by the cycles only.
    bool connectionsMade = false;
    bool first = true;
    jack_nframes_t expectedFrame = 0; // the frame time the next cycle should begin at
    jack_nframes_t lastFrames = 0;    // the previous cycle's frames, to follow a new period
    int64_t position = 0;             // frames handed to the plugins so far
    Counts tally;
};
