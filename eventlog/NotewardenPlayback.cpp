#include "eventlog/NotewardenPlayback.h"

#include "eventlog/ResolvedPath.h"
#include "platform/MessageBox.h"

namespace {

// The log's times and the counter are signed 32-bit values that wrap around.
int32_t wrappingAdd(int32_t a, int32_t b) noexcept {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t wrappingSubtract(int32_t a, int32_t b) noexcept {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

} // namespace

NotewardenPlayback::NotewardenPlayback() {
    registerPin(0, fileNamePin);
    registerPin(1, midiOutPin);
    selectProcessRoutine(processRoutine(&NotewardenPlayback::playbackRoutine));
    allowSleep(false);
}

NotewardenPlayback::~NotewardenPlayback() = default;

void NotewardenPlayback::onPinsUpdated() {
    if (!fileNamePin.isUpdated()) return;
    const ResolvedPath path(hostServices, fileNamePin.current());
    reader.attach(nullptr);
    logFile.reset();
    logFile = openFileForReading(path.text());
    if (logFile) {
        reader.attach(logFile.get());
        reader.skipHeader();
        readNextEvent();
        return;
    }
    // A record of the previous file would never be sent now (playback ends here), and its bytes
    // belong to a reader that has let go of that file.
    eventPending = false;
    showMessageBox(u"NotewardenPlayback: Failed to open input file.", u"debug msg");
    selectProcessRoutine(&MpBase::idleRoutine);
}

void NotewardenPlayback::readNextEvent() {
    LogRecord record{};
    eventPending = reader.readRecord(record);
    if (eventPending) {
        nextEventTime = record.time;
        nextEventSize = record.size;
        nextEventBytes = record.bytes;
        return;
    }
    selectProcessRoutine(&MpBase::idleRoutine);
}

void NotewardenPlayback::playbackRoutine(int32_t, int32_t sampleFrames) {
    const int32_t stretchEnd = wrappingAdd(sampleCounter, sampleFrames);
    // Due when the record's time lies before the stretch end on the 32-bit circle: the logger's
    // times wrap after 2^31 samples, and so does the counter, so playback carries on across the wrap.
    while (eventPending && wrappingSubtract(nextEventTime, stretchEnd) < 0) {
        midiOutPin.sendMidi(nextEventBytes, nextEventSize, wrappingSubtract(nextEventTime, sampleCounter));
        readNextEvent();
    }
    sampleCounter = wrappingAdd(sampleCounter, sampleFrames);
}
