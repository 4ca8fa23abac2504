/*
 * Turns one JACK port buffer into a linked list laid over a fixed array of records. Each read()
 * overwrites the list the previous one returned, while the dropped and lost totals keep growing.
 */
#include "host/live/InputEvents.h"

#include "host/live/JackLibrary.h"

#include <cstring>

InputEvents::InputEvents(int32_t pinId, std::size_t capacity) : pin(pinId), records(capacity == 0 ? 1 : capacity) {}

const PluginEvent* InputEvents::read(void* portBuffer) noexcept NOTEWARDEN_NONBLOCKING {
    used = 0;
    if (portBuffer == nullptr) return nullptr;
    lostEvents += jack().midi_get_lost_event_count(portBuffer);
    const uint32_t available = jack().midi_get_event_count(portBuffer);
    for (uint32_t i = 0; i < available; ++i) {
        jack_midi_event_t event;
        // A full array does not end the loop: the remaining events are still visited, so that each
        // is counted as dropped.
        if (jack().midi_event_get(&event, portBuffer, i) != 0 || event.size == 0 || used == records.size()) {
            ++droppedEvents;
            continue;
        }
        PluginEvent& record = records[used];
        record.time = static_cast<int32_t>(event.time);
        record.type = EventType::Midi;
        record.pinId = pin;
        record.size = static_cast<int32_t>(event.size);
        if (event.size <= sizeof record.inlineData) {
            std::memcpy(record.inlineData, event.buffer, event.size);
            record.externalData = nullptr;
        } else {
            record.externalData = event.buffer;
        }
        record.next = nullptr;
        // Links follow the kept records, not i, so a skipped event leaves no hole in the list.
        if (used > 0) records[used - 1].next = &record;
        ++used;
    }
    return used == 0 ? nullptr : records.data();
}
