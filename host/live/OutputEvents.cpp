/*
 * Puts a plugin's messages into the port buffer of the current cycle: beginCycle() sets the buffer
 * and the frame range that write() then measures each sample against.
 */
#include "host/live/OutputEvents.h"

#include "host/live/JackLibrary.h"

void OutputEvents::beginCycle(void* portBuffer, jack_nframes_t frames,
                              int64_t cycleStart) noexcept NOTEWARDEN_NONBLOCKING {
    buffer = portBuffer;
    cycleFrames = frames;
    firstSample = cycleStart;
    earliest = 0;
    if (buffer != nullptr) jack().midi_clear_buffer(buffer);
}

void OutputEvents::write(const TimedMessage& message) noexcept NOTEWARDEN_NONBLOCKING {
    if (buffer == nullptr || cycleFrames == 0 || message.bytes.empty()) {
        ++unsentMessages;
        return;
    }
    const int64_t place = message.sample - firstSample;
    // With 256 frames from sample 1000, sample 990 gets offset 0, 1010 gets 10 and 1300 gets 255.
    // Empty cycles returned above, so cycleFrames - 1 cannot wrap.
    jack_nframes_t offset = place <= 0             ? 0
                            : place >= cycleFrames ? cycleFrames - 1
                                                   : static_cast<jack_nframes_t>(place);
    if (offset < earliest) offset = earliest;
    if (jack().midi_event_write(buffer, offset, message.bytes.data(), message.bytes.size()) != 0) {
        ++unsentMessages;
        return;
    }
    // Moved only after a successful write, so a refused message does not hold later ones back.
    earliest = offset;
    ++sentMessages;
}
