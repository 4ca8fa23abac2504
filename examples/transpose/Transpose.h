#pragma once

#include "pins/MidiPins.h"
#include "pins/MpControlPin.h"
#include "runtime/MpBase.h"

#include <cstdint>
#include <string>

// "OV Transpose": sends every note message arriving on pin 1 out of pin 2 moved by the number of
// semitones on pin 0, at the offset at which it arrived. A note moved outside 0..127 is dropped;
// every other message (polyphonic pressure among them) goes out unchanged.
//
// It answers only to what arrives, so it may sleep whenever nothing does. Nothing it does in the
// block call allocates or blocks. [processing thread]
class Transpose final : public MpBase {
public:
    Transpose();

    // A new number of semitones. [processing thread]
    void onPinsUpdated() override;
    // Sends the message on, moved when it is a note message. [processing thread]
    void handleMidiMessage(int32_t pinId, const uint8_t* bytes, int32_t size) override;

private:
    StringInPin semitonesPin; // pin 0: the number of semitones, as text
    MidiInPin midiInPin;      // pin 1: the messages to move
    MidiOutPin midiOutPin;    // pin 2: where they go
    int32_t semitones = 0;    // from the pin's text; within -128..128
};

// The number of semitones `text` holds: a whole number in decimal, with an optional sign and blanks
// around it. Numbers beyond ±128 count as ±128 (every note then moves out of range); any other text
// counts as 0, so that messages pass unchanged.
int32_t parseSemitones(const std::u16string& text) noexcept;
