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

} // namespace

PluginDriver::PluginDriver(ovm::IMpPlugin& plugin, StandInHost& host, std::vector<int32_t> blockSizes,
                           int32_t longestEmptyCall)
    : plugin(plugin), host(host), grid(std::move(blockSizes)), longestEmptyCall(std::max(longestEmptyCall, 1)) {}

void PluginDriver::addEvent(int32_t time, int32_t type, int32_t pinId, const void* data, std::size_t size) {
    // The record is built here, once; only data held outside it waits for the list to be complete,
    // since the payload may still move while it grows.
    PluginEvent& record = records.emplace_back();
    std::memset(&record, 0, sizeof record);
    record.time = time;
    record.type = type;
    record.pinId = pinId;
    record.size = static_cast<int32_t>(size);
    if (size <= sizeof record.inlineData) {
        if (size != 0) std::memcpy(record.inlineData, data, size);
        return;
    }
    external.push_back({records.size() - 1, payload.size()});
    payload.insert(payload.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
}

bool PluginDriver::callIsFull(std::size_t size) const noexcept {
    if (records.size() >= MaxCallEvents) return true;
    // Data that fits in the record takes no payload; a message longer than the bound goes alone.
    const std::size_t outside = size > sizeof(PluginEvent::inlineData) ? size : 0;
    return outside != 0 && !payload.empty() && payload.size() + outside > MaxCallBytes;
}

void PluginDriver::processCall(int64_t frames) {
    // The payload is complete now, so addresses into it are stable for the call.
    for (const ExternalData& data : external)
        records[data.record].externalData = payload.data() + data.offset;
    for (std::size_t i = 0; i + 1 < records.size(); ++i)
        records[i].next = &records[i + 1];
    if (!records.empty()) host.wake();
    host.setBlockStart(callStart);
    if (!host.sleeping()) plugin.processBlock(static_cast<int32_t>(frames), records.empty() ? nullptr : records.data());
    callStart += frames;
    records.clear();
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
