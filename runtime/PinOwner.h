#pragma once

#include "runtime/PinTypes.h"
#include "runtime/PluginEvent.h"

#include <cstdint>

// What a pin needs of the plugin that registered it, and all it sees of it: a way to send to the
// host, and the plugin's operations that events on the pin notify (its handler, and for a MIDI
// input the plugin's routing of MIDI messages). The plugin base implements it; a pin holds its
// owner from registration on and never owns it. [processing thread]
class PinOwner {
public:
    // Hands `size` bytes of pin `pinId` to the host at `timestamp` frames from the block start, or
    // at the time of the events being dispatched for -1; any other timestamp goes to the host as
    // it is. Returns the host's result, or ResultFailed with no host attached. The host has
    // consumed the bytes when this returns, so the caller may reuse its buffer.
    virtual int32_t sendPinData(int32_t timestamp, int32_t pinId, int32_t size, const void* data) = 0;

    // A MIDI message that arrived on pin `pinId`; `bytes` is valid only during the call.
    virtual void routeMidiMessage(int32_t pinId, const uint8_t* bytes, int32_t size) = 0;

    // The MidiInPin default handler: routes the event's bytes as a MIDI message, whatever the
    // event's type. Not virtual, so that registration can tell a pin bound to it by its handler.
    void onMidiEvent(const PluginEvent& event) {
        const EventPayload payload = eventPayload(event);
        routeMidiMessage(event.pinId, payload.bytes, payload.size);
    }

protected:
    ~PinOwner() = default;
};
