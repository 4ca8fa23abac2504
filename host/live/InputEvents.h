#pragma once

#include "runtime/PluginEvent.h"
#include "runtime/Realtime.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The MIDI events JACK delivered to an input port in one cycle, as the event list a plugin's
// processBlock takes: one Midi record per event, at the event's frame offset in the cycle, for one
// pin. Data of up to 8 bytes is copied into the record, as the offline driver does; longer data (a
// sysex of any length) stays where JACK put it and the record points there, valid for the cycle.
class InputEvents {
public:
    // Room for `capacity` events a cycle, made here so that cycles allocate nothing: the events one
    // port buffer can hold (JackClient::midiBufferBytes() / MinimumEventBytes). [main thread]
    InputEvents(int32_t pinId, std::size_t capacity);

    // The least a JACK MIDI buffer spends on one event (its header and one data byte); dividing the
    // buffer's size by it bounds the events of a cycle.
    static constexpr std::size_t MinimumEventBytes = 8;

    // Builds the list from the port buffer `portBuffer` of the current cycle (null: no events).
    // Returns its head, or null when the cycle brought none. [processing thread]
    const PluginEvent* read(void* portBuffer) noexcept NOTEWARDEN_NONBLOCKING;

    // Events in the list read() returned.
    std::size_t count() const noexcept { return used; }
    // Events left out since the start: beyond the capacity, or empty. [processing thread]
    uint64_t dropped() const noexcept { return droppedEvents; }
    // Events JACK itself lost before they reached the port (its buffer was full). [processing thread]
    uint64_t lostUpstream() const noexcept { return lostEvents; }

private:
    int32_t pin;
    std::vector<PluginEvent> records; // sized once; never grows
    std::size_t used = 0;
    uint64_t droppedEvents = 0;
    uint64_t lostEvents = 0;
};
