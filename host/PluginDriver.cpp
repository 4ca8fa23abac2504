/*
 * Feeds a plugin its events block by block and keeps the running sample position. Events are
 * queued by addEvent, with their bytes gathered in one payload, and processBlock turns the queue
 * into a linked list of records, hands it over and empties it. The position moves on by the frames
 * of each block, whether or not the plugin was called.
 */
#include "host/PluginDriver.h"

#include "host/HostError.h"

#include <algorithm>
#include <cstring>

PluginDriver::PluginDriver(ovm::IMpPlugin& plugin, StandInHost& host, std::vector<int32_t> blockSizes)
    : plugin(plugin), host(host), sizes(std::move(blockSizes)) {
    // An empty list would make nextBlockSize divide by zero, and a size of 0 could keep runUntil
    // from ever reaching its end.
    if (sizes.empty() || std::any_of(sizes.begin(), sizes.end(), [](int32_t size) { return size <= 0; })) {
        throw HostError("block sizes must be positive");
    }
}

int32_t PluginDriver::nextBlockSize() noexcept {
    const int32_t size = sizes[nextSize];
    nextSize = (nextSize + 1) % sizes.size();
    return size;
}

void PluginDriver::addEvent(int32_t time, int32_t type, int32_t pinId, const void* data, std::size_t size) {
    // An offset is kept, not a pointer, because a later insert may move the payload. The bytes are
    // copied since run reuses its message for the next one.
    const std::size_t offset = payload.size();
    payload.insert(payload.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    pending.push_back({time, type, pinId, offset, size});
}

void PluginDriver::processBlock(int32_t frames) {
    // The payload is complete now, so addresses into it are stable for the call.
    records.resize(pending.size());
    for (std::size_t i = 0; i < pending.size(); ++i) {
        const PendingEvent& source = pending[i];
        PluginEvent& record = records[i];
        std::memset(&record, 0, sizeof record);
        record.time = source.time;
        record.type = source.type;
        record.pinId = source.pinId;
        record.size = static_cast<int32_t>(source.size);
        if (source.size <= sizeof record.inlineData) {
            if (source.size != 0) std::memcpy(record.inlineData, payload.data() + source.offset, source.size);
        } else {
            record.externalData = payload.data() + source.offset;
        }
        // records has its full size before the loop, so the address of the next element stays
        // valid.
        record.next = i + 1 < pending.size() ? &records[i + 1] : nullptr;
    }
    // Waking comes before the sleeping test, so a block with events is not passed over on account
    // of an earlier sleep.
    if (!records.empty()) host.wake();
    host.setBlockStart(blockStart);
    if (!host.sleeping()) plugin.processBlock(frames, records.empty() ? nullptr : records.data());
    blockStart += frames;
    pending.clear();
    payload.clear();
}

void PluginDriver::deliverText(int32_t pinId, const std::u16string& text) {
    addEvent(0, EventType::PinValue, pinId, text.data(), text.size() * sizeof(char16_t));
    processBlock(0);
}

void PluginDriver::run(MessageSource& source, int32_t pinId, int64_t minimumEnd) {
    TimedMessage message;
    bool have = source.next(message);
    while (have) {
        const int32_t frames = nextBlockSize();
        const int64_t blockEnd = blockStart + frames;
        while (have && message.sample < blockEnd) {
            // Times are relative to the block: with blockStart 256 and 256 frames, sample 300
            // becomes 44, and sample 512 waits for the next block. A message from before the block
            // is moved to its start.
            const int64_t time = std::max<int64_t>(message.sample - blockStart, 0);
            addEvent(static_cast<int32_t>(time), EventType::Midi, pinId, message.bytes, message.size);
            have = source.next(message);
        }
        processBlock(frames);
    }
    runUntil(minimumEnd);
}

void PluginDriver::runUntil(int64_t end) {
    while (blockStart < end)
        processBlock(nextBlockSize());
}
