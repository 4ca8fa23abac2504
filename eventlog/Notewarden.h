#pragma once

#include "eventlog/LogWriter.h"
#include "pins/MidiPins.h"
#include "pins/MpControlPin.h"
#include "runtime/MpBase.h"

#include <cstdint>

// "OV Notewarden": writes every MIDI message arriving on pin 1 to the event log named on pin 0,
// stamped with the sample position at which it arrived.
//
// Waiting (from construction): idleRoutine, may sleep, nothing counted or logged. The first
// onPinsUpdated that does not end in a failed open selects countingRoutine and forbids sleep for
// good; from then on every processed frame is counted, across file changes.
//
// The file work (open, header, records, close) happens inside the host's block call
// [processing thread]: the module may start no threads. Records are buffered, never flushed singly.
class Notewarden final : public MpBase {
public:
    Notewarden();
    ~Notewarden() override;

    // A new file name: resolves it through the host, closes the current log, and opens the new one
    // from empty with a header. [processing thread]
    void onPinsUpdated() override;
    // Writes one record with the low 32 bits of the counter; dropped while no log is open.
    void handleMidiMessage(int32_t pinId, const uint8_t* bytes, int32_t size) override;
    // Counts the stretch's frames.
    void countingRoutine(int32_t bufferOffset, int32_t sampleFrames);

private:
    StringInPin fileNamePin;   // pin 0: the log's name, as the host delivers it
    MidiInPin midiInPin;       // pin 1: the messages to log
    int64_t sampleCounter = 0; // frames counted since counting began; never reset
    LogWriter log;             // the log being written, or none open
};
