#pragma once

// A plugin of the fuzz targets' own, derived from the module's dispatcher (MpBase), that checks
// what the dispatcher hands it: its routine never runs before the end of the stretch before, nor
// past the end of the block, and every MIDI message it is given is the payload of an event of the
// current block for that pin. It reads every byte it is given, so an over-read shows.

#include "fuzz/FuzzSupport.h"
#include "pins/MidiPins.h"
#include "pins/MpControlPin.h"
#include "runtime/MpBase.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace fuzz {

class TextOutPin : public MpControlPin<std::u16string, PinDirection::Out, PinDatatype::String> {};

// A MIDI input with a handler of the plugin's own, so the dispatcher takes its general road.
class HandledMidiInPin : public MidiInPin {};

class ProbePlugin final : public MpBase {
public:
    static inline int destroyed = 0; // destructions since the process started

    ProbePlugin() {
        registerPin(0, textIn);
        registerPin(1, midiIn);
        registerPin(2, midiOut);
        registerPin(3, handledMidiIn, static_cast<PinHandler>(&ProbePlugin::onHandledMidi));
        registerPin(4, textOut);
        selectProcessRoutine(processRoutine(&ProbePlugin::probeRoutine));
    }
    ~ProbePlugin() override { ++destroyed; }

    // Called by the target before each processBlock with the block's arguments.
    void beginBlock(int32_t count, const PluginEvent* events) {
        blockFrames = std::max(count, int32_t{0});
        blockEvents = events;
        stretchEnd = 0;
    }

    void probeRoutine(int32_t bufferOffset, int32_t sampleFrames) {
        FUZZ_CHECK(bufferOffset >= stretchEnd);
        FUZZ_CHECK(sampleFrames >= 0);
        FUZZ_CHECK(int64_t{bufferOffset} + sampleFrames <= blockFrames);
        stretchEnd = bufferOffset + sampleFrames;
        framesRun += sampleFrames;
    }

    void handleMidiMessage(int32_t pinId, const uint8_t* bytes, int32_t size) override {
        FUZZ_CHECK(pinId == 1);
        check(pinId, bytes, size);
    }

    // The first unit of a new text on pin 0 steers the dispatcher's state: sleep allowed or
    // forbidden, the idle routine, or the probe again. Pin 4 echoes the text on processing start.
    void onPinsUpdated() override {
        if (!textIn.isUpdated()) return;
        const std::u16string& text = textIn.current();
        textOut.assignRaw(static_cast<int32_t>(text.size() * 2), text.data());
        if (text.empty()) return;
        switch (text[0] % 4) {
            case 0:
                allowSleep(true);
                break;
            case 1:
                allowSleep(false);
                break;
            case 2:
                selectProcessRoutine(&MpBase::idleRoutine);
                break;
            default:
                selectProcessRoutine(processRoutine(&ProbePlugin::probeRoutine));
        }
    }

    int64_t framesRun = 0;
    uint32_t checksum = 0;

private:
    void onHandledMidi(const PluginEvent& event) {
        FUZZ_CHECK(event.pinId == 3);
        const EventPayload payload = eventPayload(event);
        check(event.pinId, payload.bytes, payload.size);
    }

    // The message must be the payload of one of the block's events for `pinId`; every byte is read.
    void check(int32_t pinId, const uint8_t* bytes, int32_t size) {
        FUZZ_CHECK(size >= 0);
        bool found = false;
        for (const PluginEvent* e = blockEvents; e != nullptr && !found; e = e->next) {
            const EventPayload payload = eventPayload(*e);
            found = e->pinId == pinId && payload.bytes == bytes && payload.size == size;
        }
        FUZZ_CHECK(found);
        for (int32_t i = 0; i < size; ++i)
            checksum = checksum * 31 + bytes[i];
    }

    StringInPin textIn;
    MidiInPin midiIn;
    MidiOutPin midiOut;
    HandledMidiInPin handledMidiIn;
    TextOutPin textOut;

    int32_t blockFrames = 0;
    const PluginEvent* blockEvents = nullptr;
    int32_t stretchEnd = 0;
};

} // namespace fuzz
