#pragma once

#include "runtime/MpPinBase.h"

#include <cstdint>

// Receives MIDI messages from the host. Registered without a handler, it hands each message to
// its plugin's onMidiEvent and so to routeMidiMessage; the dispatcher then takes the message there
// directly. The bytes are never copied.
class MidiInPin : public MpPinBase {
public:
    void attachBuffer(void*) override {}
    PinDatatype dataType() const override { return PinDatatype::Midi; }
    PinDirection direction() const override { return PinDirection::In; }
    PinHandler defaultHandler() const override { return PinOwner::midiMessageHandler(); }
    void announceInitialValue() override {}
    // True with the default handler bound: the passes are MpPinBase's, and the handler routes.
    bool routesMidiDirectly() const override { return boundHandler() == PinOwner::midiMessageHandler(); }
};

// Sends MIDI messages to the host. Events the host addresses to it do nothing.
class MidiOutPin : public MpPinBase {
public:
    void attachBuffer(void*) override {}
    PinDatatype dataType() const override { return PinDatatype::Midi; }
    PinDirection direction() const override { return PinDirection::Out; }
    PinHandler defaultHandler() const override { return nullptr; }
    void announceInitialValue() override {}

    // Sends `size` bytes at `timestamp` frames from the block start, or at the time of the events
    // being dispatched for -1, through the host's sendPinData; returns the host's result, or
    // ResultFailed with no host attached. The host has consumed the bytes when this returns.
    // [processing thread]
    virtual int32_t sendMidi(const void* bytes, int32_t size, int32_t timestamp) {
        return sendToHost(size, bytes, timestamp);
    }
};
