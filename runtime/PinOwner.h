#pragma once

#include "runtime/PinTypes.h"
#include "runtime/PluginEvent.h"

#include <cstdint>

// What a pin needs of the plugin that registered it, and all it sees of it: sending the pin's data
// to the host, and being handed the events that call for the plugin. The plugin base implements
// it; a pin holds its owner from registration on and never owns it. [processing thread]
class PinOwner {
public:
    // Hands `size` bytes of pin `pinId` to the host at `timestamp` frames from the block start, or
    // at the time of the events being dispatched for -1; any other timestamp goes to the host as
    // it is. Returns the host's result, or ResultFailed with no host attached. The host has
    // consumed the bytes when this returns, so the caller may reuse its buffer.
    virtual int32_t sendPinData(int32_t timestamp, int32_t pinId, int32_t size, const void* data) = 0;
    // Invokes `handler`, an operation of the plugin and never null, with the host's event record.
    virtual void notify(PinHandler handler, const PluginEvent& event) = 0;

    // The plugin's onMidiEvent, which routes an event's bytes as a MIDI message: MidiInPin's
    // default handler.
    static PinHandler midiMessageHandler() noexcept;

protected:
    ~PinOwner() = default;
};
