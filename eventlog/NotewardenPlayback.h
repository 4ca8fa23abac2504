#pragma once

#include "eventlog/LogReader.h"
#include "pins/MidiPins.h"
#include "pins/MpControlPin.h"
#include "platform/File16.h"
#include "runtime/MpBase.h"

#include <cstdint>

// "OV Notewarden Playback": reads the event log named on pin 0 and sends each record's bytes out
// of pin 1 when its own sample counter reaches the record's time, at the offset time − counter
// from the start of the stretch being processed.
//
// Playing from construction (playbackRoutine, never sleeps): the counter advances with every
// stretch, file or not. The first end of input or failed open makes it Idle for the rest of its
// life. It reads one record ahead and holds no more than that one.
//
// The file work happens inside the host's block call [processing thread]: the module may start no
// threads. A record longer than any read before grows the reader's buffer there too (LogReader.h):
// steady playback allocates nothing, and a long system exclusive still goes out whole.
class NotewardenPlayback final : public MpBase {
public:
    NotewardenPlayback();
    ~NotewardenPlayback() override;

    // A new file name: resolves it, closes the current log, opens the new one, skips its header
    // and reads its first record. A file that cannot be opened shows a message box and ends
    // playback. [processing thread]
    void onPinsUpdated() override;
    // Sends every record due before the end of this stretch, then advances the counter.
    void playbackRoutine(int32_t bufferOffset, int32_t sampleFrames);

private:
    // Reads the next record ahead; at the end of input nothing is pending and playback ends.
    void readNextEvent();

    StringInPin fileNamePin;                 // pin 0: the log's name, as the host delivers it
    MidiOutPin midiOutPin;                   // pin 1: where the records go
    int32_t sampleCounter = 0;               // frames played; wraps with 32-bit arithmetic, never reset
    FileHandle logFile;                      // the log being read, or none
    bool eventPending = false;               // a record is read ahead and not yet sent
    int32_t nextEventTime = 0;               // its time: any 32-bit value, so no time can stand for none
    int32_t nextEventSize = 0;               // its byte count
    const uint8_t* nextEventBytes = nullptr; // its bytes, in the reader's buffer
    LogReader reader;
};
