#pragma once

#include "host/common/TimedMessage.h"
#include "host/drive/StandInHost.h"
#include "runtime/IMpPlugin.h"
#include "runtime/PluginEvent.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What a driver delivers to a plugin: messages in non-decreasing sample order.
class MessageSource {
public:
    virtual ~MessageSource() = default;
    virtual bool next(TimedMessage& message) = 0;
};

// Drives one plugin block by block, as the host does: time is cut into blocks of the given sizes
// (repeated in turn, since hosts vary their block sizes), each block's events are built as one
// list in order (data of up to 8 bytes inline, longer data outside the record), and a plugin that
// asked for sleep is not called until a block brings it events.
class PluginDriver {
public:
    // `plugin` and `host` must outlive the driver; `blockSizes` holds at least one positive size.
    PluginDriver(ovm::IMpPlugin& plugin, StandInHost& host, std::vector<int32_t> blockSizes);

    // Delivers `text` to pin `pinId` in a block of 0 frames at the current position, before any
    // sample is processed, so that nothing at that position is missed.
    void deliverText(int32_t pinId, const std::u16string& text);

    // Processes blocks, delivering the messages of `source` to pin `pinId` at their samples, until
    // the source is used up; then goes on until at least `minimumEnd` samples are processed.
    // Messages before the current position are delivered at the start of the next block.
    void run(MessageSource& source, int32_t pinId, int64_t minimumEnd = 0);

    // Processes blocks without events until `end` samples are processed.
    void runUntil(int64_t end);

private:
    // A record whose data lies in `payload`, which may move until the block is complete.
    struct ExternalData {
        std::size_t record; // index into `records`
        std::size_t offset; // into `payload`
    };

    int32_t nextBlockSize() noexcept;
    void addEvent(int32_t time, int32_t type, int32_t pinId, const void* data, std::size_t size);
    // Holds the data of the record added last outside it.
    [[gnu::noinline]] void addExternal(const void* data, std::size_t size);
    // Makes room for more records than any block held before.
    [[gnu::noinline]] void growRecords();
    void processBlock(int32_t frames);

    ovm::IMpPlugin& plugin;
    StandInHost& host;
    std::vector<int32_t> sizes;
    std::size_t nextSize = 0;
    int64_t blockStart = 0;
    // One block's events, kept between blocks so steady-state driving allocates nothing.
    std::vector<PluginEvent> records; // the first recordCount are the block's; the rest spare
    std::size_t recordCount = 0;
    std::vector<ExternalData> external;
    std::vector<uint8_t> payload;
};
