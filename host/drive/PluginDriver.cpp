#include "host/drive/PluginDriver.h"

#include "host/common/HostError.h"

#include <algorithm>
#include <cstring>

PluginDriver::PluginDriver(ovm::IMpPlugin& plugin, StandInHost& host, std::vector<int32_t> blockSizes)
    : plugin(plugin), host(host), sizes(std::move(blockSizes)) {
    if (sizes.empty() || std::any_of(sizes.begin(), sizes.end(), [](int32_t size) { return size <= 0; })) {
        throw HostError("block sizes must be positive");
    }
}

int32_t PluginDriver::nextBlockSize() noexcept {
    const int32_t size = sizes[nextSize];
    if (++nextSize == sizes.size()) nextSize = 0; // no division: this runs once per block
    return size;
}

namespace {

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

void PluginDriver::addEvent(int32_t time, int32_t type, int32_t pinId, const void* data, std::size_t size) {
    // The record is built here, once, in place. Data held outside it is gathered in the payload,
    // which may still move while it grows: its address is set when the block is complete.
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

void PluginDriver::processBlock(int32_t frames) {
    // The payload is complete now, so addresses into it are stable for the call.
    for (const ExternalData& data : external)
        records[data.record].externalData = payload.data() + data.offset;
    for (std::size_t i = 0; i + 1 < recordCount; ++i)
        records[i].next = &records[i + 1];
    if (recordCount != 0) host.wake();
    host.setBlockStart(blockStart);
    if (!host.sleeping()) plugin.processBlock(frames, recordCount == 0 ? nullptr : records.data());
    blockStart += frames;
    recordCount = 0;
    external.clear();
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
            const int64_t time = std::max<int64_t>(message.sample - blockStart, 0);
            addEvent(static_cast<int32_t>(time), EventType::Midi, pinId, message.bytes.data(), message.bytes.size());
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
