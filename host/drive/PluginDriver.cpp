#include "host/drive/PluginDriver.h"

#include "host/common/HostError.h"

#include <algorithm>
#include <cstring>

namespace {

void checkReach(int64_t sample) {
    if (sample > PluginDriver::LastSample) {
        throw HostError("sample " + std::to_string(sample) + " lies beyond sample 2^62, the last the host drives to");
    }
}

// Copies 1 to 8 bytes in a few fixed-size moves, not a library call: a MIDI message is 1 to 3.
void copyShort(uint8_t* out, const uint8_t* in, std::size_t size) noexcept {
    if (size >= 4) {
        std::memcpy(out, in, 4);
        std::memcpy(out + size - 4, in + size - 4, 4);
        return;
    }
    out[0] = in[0];
    out[size / 2] = in[size / 2];
    out[size - 1] = in[size - 1];
}

} // namespace

PluginDriver::PluginDriver(ovm::IMpPlugin& plugin, StandInHost& host, std::vector<int32_t> blockSizes,
                           int32_t longestEmptyCall)
    : plugin(plugin), host(host), grid(std::move(blockSizes)), longestEmptyCall(std::max(longestEmptyCall, 1)) {}

void PluginDriver::addEvent(int32_t time, int32_t type, int32_t pinId, const void* data, std::size_t size) {
    // The record is built here, once, in place. Data held outside it is gathered in the payload,
    // which may still move while it grows: its address is set when the call is complete.
    if (recordCount == records.size()) growRecords();
    PluginEvent& record = records[recordCount++];
    record.time = time;
    record.type = type;
    record.pinId = pinId;
    record.size = static_cast<int32_t>(size);
    std::memset(record.inlineData, 0, sizeof record.inlineData);
    record.externalData = nullptr;
    record.next = nullptr;
    if (size - 1 < sizeof record.inlineData) { // 1 to 8 bytes, the usual case
        copyShort(record.inlineData, static_cast<const uint8_t*>(data), size);
    } else if (size != 0) {
        addExternal(data, size);
    }
}

void PluginDriver::growRecords() { records.resize(std::max<std::size_t>(2 * records.size(), 64)); }

void PluginDriver::addExternal(const void* data, std::size_t size) {
    external.push_back({recordCount - 1, payload.size()});
    payload.insert(payload.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
}

bool PluginDriver::callIsFull(std::size_t size) const noexcept {
    if (recordCount >= MaxCallEvents) return true;
    // Data that fits in the record takes no payload; a message longer than the bound goes alone.
    const std::size_t outside = size > sizeof(PluginEvent::inlineData) ? size : 0;
    return outside != 0 && !payload.empty() && payload.size() + outside > MaxCallBytes;
}

void PluginDriver::processCall(int64_t frames) {
    // The payload is complete now, so addresses into it are stable for the call.
    for (const ExternalData& data : external)
        records[data.record].externalData = payload.data() + data.offset;
    for (std::size_t i = 0; i + 1 < recordCount; ++i)
        records[i].next = &records[i + 1];
    if (recordCount != 0) host.wake();
    host.setBlockStart(callStart);
    if (!host.sleeping()) plugin.processBlock(static_cast<int32_t>(frames), recordCount == 0 ? nullptr : records.data());
    callStart += frames;
    recordCount = 0;
    external.clear();
    payload.clear();
}

void PluginDriver::crossTo(int64_t boundary) {
    // Whole rounds of the sizes, as many as a call holds: each such call ends where a block begins,
    // without any arithmetic of the grid. (None when a round is longer than a call.)
    const int64_t leap = longestEmptyCall / grid.roundLength() * grid.roundLength();
    while (callStart < boundary) {
        // A plugin asleep is not called: the grid moves on without it, in one step.
        if (host.sleeping()) {
            callStart = boundary;
            break;
        }
        if (leap != 0 && boundary - callStart >= leap) {
            // The bulk of a long crossing: nothing to build, only calls (and no event can wake a
            // plugin that falls asleep on the way).
            for (int64_t leaps = (boundary - callStart) / leap; leaps != 0 && !host.sleeping(); --leaps) {
                host.setBlockStart(callStart);
                plugin.processBlock(static_cast<int32_t>(leap), nullptr);
                callStart += leap;
            }
            continue;
        }
        // The rest: whole blocks, as many as fit in the longest call, and at least the current one.
        grid.moveToBlockHolding(callStart);
        const int64_t reach = std::min(boundary, callStart + longestEmptyCall);
        processCall(std::max(grid.startOfBlockHolding(reach), grid.blockEnd()) - callStart);
    }
    grid.moveToBlockHolding(callStart);
}

void PluginDriver::deliverText(int32_t pinId, const std::u16string& text) {
    addEvent(0, EventType::PinValue, pinId, text.data(), text.size() * sizeof(char16_t));
    processCall(0);
}

void PluginDriver::run(MessageSource& source, int32_t pinId, int64_t minimumEnd) {
    TimedMessage message;
    bool have = source.next(message);
    while (have) {
        checkReach(message.sample);
        if (message.sample >= grid.blockEnd()) crossTo(grid.startOfBlockHolding(message.sample));
        const int64_t blockEnd = grid.blockEnd();
        while (have && message.sample < blockEnd) {
            const int64_t at = std::max(message.sample, callStart);
            // Split at this message's time: the calls before and after it still make the block.
            if (callIsFull(message.bytes.size())) processCall(at - callStart);
            addEvent(static_cast<int32_t>(at - callStart), EventType::Midi, pinId, message.bytes.data(),
                     message.bytes.size());
            have = source.next(message);
        }
        processCall(blockEnd - callStart);
        grid.advance();
    }
    runUntil(minimumEnd);
}

void PluginDriver::runUntil(int64_t end) {
    checkReach(end);
    if (end <= callStart) return;
    crossTo(grid.startOfBlockHolding(end - 1));
    processCall(grid.blockEnd() - callStart);
    grid.advance();
}
