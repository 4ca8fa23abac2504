#pragma once

#include "host/common/TimedMessage.h"
#include "runtime/Realtime.h"

#include <jack/types.h>

#include <cstdint>

// What a plugin sends during a cycle, written into a JACK MIDI output port's buffer. A message's
// place in the cycle is its sample less the cycle's first sample: one already due (before the
// cycle, or before a message written earlier in it) goes at the earliest offset still open, since
// JACK takes a cycle's events in time order only; one past the cycle's end goes at its last frame.
class OutputEvents {
public:
    // Starts a cycle of `frames` frames whose first sample is `cycleStart` (frames since the first
    // processed cycle): clears `portBuffer` (null: no port, every message counts as not sent).
    // [processing thread]
    void beginCycle(void* portBuffer, jack_nframes_t frames, int64_t cycleStart) noexcept NOTEWARDEN_NONBLOCKING;

    // Writes `message` into the cycle. A message the buffer has no room for, or an empty one, is
    // counted as not sent. [processing thread]
    void write(const TimedMessage& message) noexcept NOTEWARDEN_NONBLOCKING;

    // Since the start. [processing thread; read on the main thread only once the client is stopped]
    uint64_t sent() const noexcept { return sentMessages; }
    uint64_t unsent() const noexcept { return unsentMessages; }

private:
    void* buffer = nullptr;
    jack_nframes_t cycleFrames = 0;
    int64_t firstSample = 0;
    jack_nframes_t earliest = 0; // the offset of the last message written this cycle
    uint64_t sentMessages = 0;
    uint64_t unsentMessages = 0;
};
