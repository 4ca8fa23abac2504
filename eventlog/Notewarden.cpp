#include "eventlog/Notewarden.h"

#include "eventlog/LogWriter.h"
#include "eventlog/ResolvedPath.h"

Notewarden::Notewarden() {
    registerPin(0, fileNamePin);
    registerPin(1, midiInPin);
}

// Closing the log writes out every record still buffered.
Notewarden::~Notewarden() = default;

void Notewarden::onPinsUpdated() {
    if (fileNamePin.isUpdated()) {
        const ResolvedPath path(hostServices, fileNamePin.current());
        log.close();
        FileHandle file = openFileForWriting(path.text());
        if (!file) return;
        log.open(std::move(file));
        float sampleRate = 0.0f;
        int32_t blockSize = 0;
        hostServices.querySampleRate(&sampleRate);
        hostServices.queryBlockSize(&blockSize);
        log.writeHeader(sampleRate, blockSize);
    }
    selectProcessRoutine(processRoutine(&Notewarden::countingRoutine));
    allowSleep(false);
}

void Notewarden::handleMidiMessage(int32_t, const uint8_t* bytes, int32_t size) {
    if (!log.isOpen()) return;
    // The log's times are 32-bit: the count wraps there while the counter goes on.
    log.writeRecord(static_cast<int32_t>(static_cast<uint32_t>(sampleCounter)), bytes, size);
}

void Notewarden::countingRoutine(int32_t, int32_t sampleFrames) { sampleCounter += sampleFrames; }
