#pragma once

#include "runtime/MpPinBase.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <string>

// How a value pin's value travels as raw bytes. Text is 16-bit code units in memory order with
// no terminator, two bytes per unit; an odd last byte is ignored.
template <typename Value>
struct PinValueCodec;

template <>
struct PinValueCodec<std::u16string> {
    // Replaces `value` by the units in `bytes`; `value` keeps its old text if memory runs out.
    static bool assign(std::u16string& value, int32_t size, const void* bytes) noexcept {
        const std::size_t units = size > 0 ? static_cast<std::size_t>(size) / 2 : 0;
        if (units <= value.capacity()) { // fits: no allocation, cannot fail
            value.resize(units);
            if (units != 0) std::memmove(value.data(), bytes, units * sizeof(char16_t));
            return true;
        }
        try {
            std::u16string incoming(units, u'\0');
            if (units != 0) std::memcpy(incoming.data(), bytes, units * sizeof(char16_t));
            value.swap(incoming);
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    static int32_t rawSize(const std::u16string& value) noexcept {
        return static_cast<int32_t>(value.size() * sizeof(char16_t));
    }
    static const void* rawData(const std::u16string& value) noexcept { return value.data(); }
};

// A pin holding one current value that the host sets through PinValue events. The plugin reads
// `value` whenever it likes and learns of a new one in onPinsUpdated from `updated`.
template <typename Value, PinDatatype DataType>
class MpControlPinBase : public MpPinBase {
public:
    void attachBuffer(void*) override {}

    // Takes the value of a PinValue event and marks it updated; other event types change nothing.
    // A value that cannot be stored for want of memory leaves the old one, unmarked.
    void beforeEvent(const PluginEvent& event) override {
        if (event.type != EventType::PinValue) return;
        const EventPayload payload = eventPayload(event);
        if (assignRawFromEvent(payload.size, payload.bytes)) updated = true;
    }

    // Clears the mark once the plugin has seen every value of this time.
    void afterEvent(const PluginEvent& event) override {
        if (event.type == EventType::PinValue) updated = false;
    }

    PinDatatype dataType() const override { return DataType; }
    PinHandler defaultHandler() const override { return nullptr; }
    void announceInitialValue() override { sendRaw(rawSize(), rawData(), -1); }

    // Sets the value from `size` raw bytes. Returns false, with the old value kept, when memory
    // runs out.
    virtual bool assignRaw(int32_t size, const void* bytes) { return PinValueCodec<Value>::assign(value, size, bytes); }
    // The entry beforeEvent uses; behaves as assignRaw.
    virtual bool assignRawFromEvent(int32_t size, const void* bytes) {
        return PinValueCodec<Value>::assign(value, size, bytes);
    }
    virtual int32_t rawSize() const { return PinValueCodec<Value>::rawSize(value); }
    // Valid until the value next changes.
    virtual const void* rawData() const { return PinValueCodec<Value>::rawData(value); }

    // Sends `size` bytes to the host at `timestamp`, or at the time of the events being
    // dispatched for -1; returns the host's result, or ResultFailed with no host attached.
    // [processing thread]
    int32_t sendRaw(int32_t size, const void* bytes, int32_t timestamp) { return sendToHost(size, bytes, timestamp); }

    // The current value; for text, followed by a zero unit.
    const Value& current() const noexcept { return value; }
    // True only while the value set at the current time is being dispatched.
    bool isUpdated() const noexcept { return updated; }

protected:
    Value value{};
    bool updated = false;
};

template <typename Value, PinDirection Direction, PinDatatype DataType>
class MpControlPin : public MpControlPinBase<Value, DataType> {
public:
    PinDirection direction() const override { return Direction; }
};

// A text input pin: the plugins' file names arrive on one.
class StringInPin : public MpControlPin<std::u16string, PinDirection::In, PinDatatype::String> {};
