#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

// What happened at one sample of a block. The host builds the records, links them through `next`
// in non-decreasing `time`, and owns them; a plugin reads them only during the processBlock call
// that hands them over, and pins receive the host's record itself, never a copy.
struct PluginEvent {
    int32_t time;             // frames from the start of the block
    int32_t type;             // an EventType code
    int32_t pinId;            // the pin the event is for; not read for ProcessingStart
    int32_t size;             // data bytes
    uint8_t inlineData[8];    // the data itself when externalData is null
    const void* externalData; // the data when held outside the record, else null
    const PluginEvent* next;  // null after the last event of the block
};

static_assert(sizeof(void*) == 8, "the event record's layout assumes 64-bit addresses");
static_assert(offsetof(PluginEvent, time) == 0);
static_assert(offsetof(PluginEvent, type) == 4);
static_assert(offsetof(PluginEvent, pinId) == 8);
static_assert(offsetof(PluginEvent, size) == 12);
static_assert(offsetof(PluginEvent, inlineData) == 16);
static_assert(offsetof(PluginEvent, externalData) == 24);
static_assert(offsetof(PluginEvent, next) == 32);
static_assert(sizeof(PluginEvent) == 40);

namespace EventType {
inline constexpr int32_t PinValue = 100;
inline constexpr int32_t StreamingStart = 101;
inline constexpr int32_t StreamingStop = 102;
inline constexpr int32_t Midi = 103;
inline constexpr int32_t ProcessingStart = 104;
} // namespace EventType

// The bytes an event carries. A record without external data can carry no more than its 8 inline
// bytes whatever its size says, and a negative size carries nothing.
struct EventPayload {
    const uint8_t* bytes;
    int32_t size;
};

inline EventPayload eventPayload(const PluginEvent& event) noexcept {
    const int32_t size = std::max(event.size, int32_t{0});
    if (event.externalData != nullptr) {
        return {static_cast<const uint8_t*>(event.externalData), size};
    }
    return {event.inlineData, std::min(size, int32_t{sizeof event.inlineData})};
}
