#include "runtime/MpEventDispatcher.h"

#include "runtime/MpPinBase.h"

#include <algorithm>

namespace {

bool isPinEvent(int32_t type) noexcept { return type >= EventType::PinValue && type <= EventType::Midi; }

bool isValueOrStreamingEvent(int32_t type) noexcept {
    return type == EventType::PinValue || type == EventType::StreamingStart || type == EventType::StreamingStop;
}

} // namespace

void MpEventDispatcher::processBlock(int32_t count, const PluginEvent* events) NOTEWARDEN_NONBLOCKING {
    blockPosition = 0;
    // Most blocks bring no events: one stretch, and nothing else to do.
    if (events == nullptr) {
        runActiveRoutine(0, std::max(count, int32_t{0}));
        return;
    }
    count = std::max(count, int32_t{0});
    int32_t position = 0;
    int32_t remainder = count;

    const PluginEvent* event = events;
    while (event != nullptr) {
        const bool pastEnd = event->time > count;
        const int32_t time = pastEnd ? count : event->time;
        if (time > position) {
            atBlockTail = false;
            runActiveRoutine(position, time - position);
            atBlockTail = true;
            remainder -= time - position;
            if (remainder == 0) return;
            position = time;
        }
        if (pastEnd) return;

        blockPosition = time;
        const PluginEvent* const groupEnd = event->next;
        if (groupEnd == nullptr || groupEnd->time != event->time) {
            dispatchAlone(*event);
            event = groupEnd;
            continue;
        }
        event = dispatchGroup(event);
    }
    runActiveRoutine(position, remainder);
}

// The three passes over one event are its three steps in a row, with its pin found once.
void MpEventDispatcher::dispatchAlone(const PluginEvent& event) NOTEWARDEN_NONBLOCKING {
    if (!isPinEvent(event.type)) {
        if (event.type == EventType::ProcessingStart) onProcessingStart();
        return;
    }
    const PinTable::Entry* const entry = pins().entry(event.pinId);
    // A MIDI message for a pin that routes MIDI directly (a plain MIDI input), the bulk of all
    // traffic, skips the pin's empty first and third passes and its handler's indirection.
    if (entry != nullptr && entry->routesMidiDirectly && event.type == EventType::Midi) {
        const EventPayload payload = eventPayload(event);
        routeMidiMessage(event.pinId, payload.bytes, payload.size);
        return;
    }
    MpPinBase* const pin = entry != nullptr ? entry->pin : nullptr;
    if (pin != nullptr) {
        pin->beforeEvent(event);
        pin->deliverEvent(event);
    }
    if (isValueOrStreamingEvent(event.type)) onPinsUpdated();
    if (pin != nullptr) pin->afterEvent(event);
}

const PluginEvent* MpEventDispatcher::dispatchGroup(const PluginEvent* group) NOTEWARDEN_NONBLOCKING {
    // A MIDI message for a pin that routes MIDI directly has nothing to do in the first and third
    // passes. When every event of the time is one, the second pass alone hands them on, in list
    // order, with each pin found once: in real logs about half the messages share their sample. One
    // event that needs the passes sends the whole group through them, since every event of a time
    // takes its first pass before any handler runs.
    bool direct = true;
    const PluginEvent* groupEnd = group;
    do {
        direct = direct && routesDirectly(*groupEnd);
        groupEnd = groupEnd->next;
    } while (groupEnd != nullptr && groupEnd->time == group->time);
    if (direct) {
        for (const PluginEvent* e = group; e != groupEnd; e = e->next) {
            const EventPayload payload = eventPayload(*e);
            routeMidiMessage(e->pinId, payload.bytes, payload.size);
        }
        return groupEnd;
    }

    bool valuesChanged = false;
    for (const PluginEvent* e = group; e != groupEnd; e = e->next) {
        if (!isPinEvent(e->type)) continue;
        valuesChanged |= isValueOrStreamingEvent(e->type);
        if (MpPinBase* pin = pins().find(e->pinId)) pin->beforeEvent(*e);
    }
    for (const PluginEvent* e = group; e != groupEnd; e = e->next) {
        if (isPinEvent(e->type)) {
            if (MpPinBase* pin = pins().find(e->pinId)) pin->deliverEvent(*e);
        } else if (e->type == EventType::ProcessingStart) {
            onProcessingStart();
        }
    }
    if (valuesChanged) onPinsUpdated();
    for (const PluginEvent* e = group; e != groupEnd; e = e->next) {
        if (!isPinEvent(e->type)) continue;
        if (MpPinBase* pin = pins().find(e->pinId)) pin->afterEvent(*e);
    }
    return groupEnd;
}

bool MpEventDispatcher::routesDirectly(const PluginEvent& event) const noexcept {
    if (event.type != EventType::Midi) return false;
    const PinTable::Entry* const entry = pins().entry(event.pinId);
    return entry != nullptr && entry->routesMidiDirectly;
}

bool MpEventDispatcher::maySleep() const noexcept {
    return (sleepMode == SleepMode::FollowStreaming && streamingCount == 0) || sleepMode == SleepMode::Allowed;
}

void MpEventDispatcher::countdownToSleep(int32_t bufferOffset, int32_t sampleFrames) NOTEWARDEN_NONBLOCKING {
    for (;;) {
        if (!maySleep()) {
            activeRoutine = selectedRoutine;
            if (sampleFrames > 0) (this->*selectedRoutine)(bufferOffset, sampleFrames);
            return;
        }
        if (sleepCountdown <= 0) {
            if (atBlockTail) {
                hostServices.requestSleep();
                return;
            }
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

void MpEventDispatcher::idleRoutine(int32_t, int32_t) NOTEWARDEN_NONBLOCKING {}

void MpEventDispatcher::selectProcessRoutine(ProcessRoutine routine) noexcept {
    if (activeRoutine == selectedRoutine) activeRoutine = routine;
    selectedRoutine = routine;
}

void MpEventDispatcher::allowSleep(bool allowed) noexcept {
    if (allowed) {
        sleepMode = SleepMode::Allowed;
        activeRoutine = &MpEventDispatcher::countdownToSleep;
    } else {
        sleepMode = SleepMode::Forbidden;
    }
}

void MpEventDispatcher::onStreamingChange(bool isStreaming) {
    streamingCount += isStreaming ? 1 : -1;
    if (streamingCount == 0 || sleepMode == SleepMode::Allowed) {
        activeRoutine = &MpEventDispatcher::countdownToSleep;
    } else {
        activeRoutine = selectedRoutine;
    }
}
