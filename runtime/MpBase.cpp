/*
 * Splits each block at its event times, running the active routine over the frames between them
 * and passing the events of one time to their pins in three passes. The routine called is either
 * the plugin's chosen one or countdownToSleep, which wraps it while sleep is possible. Streaming
 * changes and allowSleep install the wrapper; the wrapper removes itself once sleep is ruled out.
 */
#include "runtime/MpBase.h"

#include "pins/MpPinBase.h"

#include <algorithm>

namespace {

bool isPinEvent(int32_t type) noexcept { return type >= EventType::PinValue && type <= EventType::Midi; }

bool isValueOrStreamingEvent(int32_t type) noexcept {
    return type == EventType::PinValue || type == EventType::StreamingStart || type == EventType::StreamingStop;
}

} // namespace

// With count 64 and events at 16 and 40, the routine gets (0, 16), (16, 24) and (40, 24).
void MpBase::processBlock(int32_t count, const PluginEvent* events) {
    count = std::max(count, int32_t{0});
    blockPosition = 0;
    int32_t position = 0;
    int32_t remainder = count;

    const PluginEvent* event = events;
    while (event != nullptr) {
        const bool pastEnd = event->time > count;
        const int32_t time = pastEnd ? count : event->time;
        if (time > position) {
            // Tells the wrapper that an event follows, so it runs this stretch instead of
            // requesting sleep.
            atBlockTail = false;
            runActiveRoutine(position, time - position);
            atBlockTail = true;
            remainder -= time - position;
            // An event at exactly `count` stops here undispatched once frames have run.
            if (remainder == 0) return;
            position = time;
        }
        if (pastEnd) return;

        blockPosition = time;
        const PluginEvent* groupEnd = event->next;
        // Only neighbours are grouped, so events of equal time must be adjacent in the list.
        while (groupEnd != nullptr && groupEnd->time == event->time)
            groupEnd = groupEnd->next;

        bool valuesChanged = false;
        for (const PluginEvent* e = event; e != groupEnd; e = e->next) {
            if (!isPinEvent(e->type)) continue;
            valuesChanged |= isValueOrStreamingEvent(e->type);
            if (MpPinBase* pin = pinTable.find(e->pinId)) pin->beforeEvent(*e);
        }
        for (const PluginEvent* e = event; e != groupEnd; e = e->next) {
            if (isPinEvent(e->type)) {
                if (MpPinBase* pin = pinTable.find(e->pinId)) pin->deliverEvent(*e);
            } else if (e->type == EventType::ProcessingStart) {
                onProcessingStart();
            }
        }
        if (valuesChanged) onPinsUpdated();
        for (const PluginEvent* e = event; e != groupEnd; e = e->next) {
            if (!isPinEvent(e->type)) continue;
            if (MpPinBase* pin = pinTable.find(e->pinId)) pin->afterEvent(*e);
        }
        event = groupEnd;
    }
    runActiveRoutine(position, remainder);
}

bool MpBase::maySleep() const noexcept {
    return (sleepMode == SleepMode::FollowStreaming && streamingCount == 0) || sleepMode == SleepMode::Allowed;
}

void MpBase::countdownToSleep(int32_t bufferOffset, int32_t sampleFrames) {
    for (;;) {
        if (!maySleep()) {
            activeRoutine = selectedRoutine;
            if (sampleFrames > 0) (this->*selectedRoutine)(bufferOffset, sampleFrames);
            return;
        }
        if (sleepCountdown <= 0) {
            // Tested before the zero-length return below, so an empty tail still requests sleep.
            if (atBlockTail) {
                hostServices.requestSleep();
                return;
            }
            // Covers the whole stretch, so the chosen routine runs over all of it and the
            // countdown is back at 0 afterwards.
            sleepCountdown = sampleFrames;
        }
        if (sampleFrames == 0) return;
        const int32_t n = std::min(sleepCountdown, sampleFrames);
        sleepCountdown -= n;
        sampleFrames -= n;
        (this->*selectedRoutine)(bufferOffset, n);
        bufferOffset += n;
    }
}

void MpBase::idleRoutine(int32_t, int32_t) {}

void MpBase::selectProcessRoutine(ProcessRoutine routine) noexcept {
    // Compare before overwriting the selection; afterwards, an installed wrapper could not be told
    // from the old routine.
    if (activeRoutine == selectedRoutine) activeRoutine = routine;
    selectedRoutine = routine;
}

void MpBase::allowSleep(bool allowed) noexcept {
    if (allowed) {
        sleepMode = SleepMode::Allowed;
        activeRoutine = &MpBase::countdownToSleep;
    } else {
        sleepMode = SleepMode::Forbidden;
    }
}

void MpBase::onStreamingChange(bool isStreaming) {
    streamingCount += isStreaming ? 1 : -1;
    // At zero the wrapper goes in even when sleep is forbidden; its next call then restores the
    // chosen routine.
    if (streamingCount == 0 || sleepMode == SleepMode::Allowed) {
        activeRoutine = &MpBase::countdownToSleep;
    } else {
        activeRoutine = selectedRoutine;
    }
}
