/*
 * Hands incoming MIDI to the plugin and outgoing MIDI to the host.
 */
#include "pins/MidiPins.h"

#include "runtime/MpPluginBase.h"

PinHandler MidiInPin::defaultHandler() const { return &MpPluginBase::onMidiEvent; }

int32_t MidiOutPin::sendMidi(const void* bytes, int32_t size, int32_t timestamp) {
    // Needs a registered pin: owner is null until then.
    if (timestamp == -1) timestamp = owner->blockPosition;
    return owner->hostServices.sendPinData(timestamp, id, size, bytes);
}
