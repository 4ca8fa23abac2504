#pragma once

#include "pins/MpPinBase.h"

#include <cstdint>

// Receives MIDI messages from the host. Registered without a handler, it hands each message to
// its plugin's onMidiEvent and so to routeMidiMessage. The bytes are never copied.
class MidiInPin : public MpPinBase {
public:
    void attachBuffer(void*) override {}
    PinDatatype dataType() const override { return PinDatatype::Midi; }
    PinDirection direction() const override { return PinDirection::In; }
    PinHandler defaultHandler() const override;
    void announceInitialValue() override {}
};

// Sends MIDI messages to the host. Events the host addresses to it do nothing.
class MidiOutPin : public MidiInPin {
public:
    PinDirection direction() const override { return PinDirection::Out; }
    PinHandler defaultHandler() const override { return nullptr; }

    // Sends `size` bytes at `timestamp` frames from the block start, or at the plugin's
    // blockPosition for -1, through the host's sendPinData; returns the host's result, or
    // ResultFailed with no host attached. The host has consumed the bytes when this returns.
    // [processing thread]
    virtual int32_t sendMidi(const void* bytes, int32_t size, int32_t timestamp);
};
