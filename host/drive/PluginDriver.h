#pragma once

#include "host/common/TimedMessage.h"
#include "host/drive/BlockGrid.h"
#include "host/drive/StandInHost.h"
#include "runtime/IMpPlugin.h"
#include "runtime/PluginEvent.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

// What a driver delivers to a plugin: messages in non-decreasing sample order.
class MessageSource {
public:
    virtual ~MessageSource() = default;
    virtual bool next(TimedMessage& message) = 0;
};

// Drives one plugin as the host does, on the grid of blocks that the given sizes make (BlockGrid.h).
//
// A block that carries events is handed over as that block of the grid, its events built as one
// list in order (data of up to 8 bytes inline, longer data outside the record). Time without events
// is crossed in as few calls as possible: each call spans whole blocks of the grid, as many as fit
// in `longestEmptyCall` frames, so a stretch of hours costs a handful of calls and a plugin that
// counts frames cannot tell it from the blocks one by one. A block whose events would exceed
// MaxCallEvents or MaxCallBytes is split at an event time into calls that together make the block,
// so what the driver holds is bounded whatever the input. A plugin that asked for sleep is not
// called until a block brings it events.
class PluginDriver {
public:
    // The farthest sample the driver goes to: every position and block end stays far inside 64 bits.
    static constexpr int64_t LastSample = int64_t{1} << 62;
    // What one call carries at most (unless a single message is longer than MaxCallBytes by itself).
    static constexpr std::size_t MaxCallEvents = 65536;
    static constexpr std::size_t MaxCallBytes = 16 * 1024 * 1024;
    // The most frames one call may span: all that processBlock's count can say.
    static constexpr int32_t LongestCall = std::numeric_limits<int32_t>::max();

    // `plugin` and `host` must outlive the driver; `blockSizes` holds at least one positive size
    // (else HostError). Calls across time without events span at most `longestEmptyCall` frames,
    // and at least one block.
    PluginDriver(ovm::IMpPlugin& plugin, StandInHost& host, std::vector<int32_t> blockSizes,
                 int32_t longestEmptyCall = LongestCall);

    // Delivers `text` to pin `pinId` in a call of 0 frames at the current position, before any
    // sample is processed, so that nothing at that position is missed.
    void deliverText(int32_t pinId, const std::u16string& text);

    // Processes blocks, delivering the messages of `source` to pin `pinId` at their samples, until
    // the source is used up; then goes on until at least `minimumEnd` samples are processed.
    // Messages before the current position are delivered at the start of the next call. Throws
    // HostError for a message or an end beyond LastSample.
    void run(MessageSource& source, int32_t pinId, int64_t minimumEnd = 0);

    // Processes blocks without events until at least `end` samples are processed (up to the end of
    // the block that holds sample `end` - 1). Throws HostError for an end beyond LastSample.
    void runUntil(int64_t end);

    // Samples processed so far (the position of the next call).
    int64_t position() const noexcept { return callStart; }

private:
    // A record whose data lies in `payload`, which may move until the call's list is complete.
    struct ExternalData {
        std::size_t record; // index into `records`
        std::size_t offset; // into `payload`
    };

    void addEvent(int32_t time, int32_t type, int32_t pinId, const void* data, std::size_t size);
    // Holds the data of the record added last outside it.
    [[gnu::noinline]] void addExternal(const void* data, std::size_t size);
    // Makes room for more records than any call held before.
    [[gnu::noinline]] void growRecords();
    // Whether an event of `size` data bytes must wait for the next call.
    bool callIsFull(std::size_t size) const noexcept;
    // Hands the events gathered so far to the plugin in a call of `frames` frames.
    void processCall(int64_t frames);
    // Processes the empty blocks from the current position up to `boundary`, a block start.
    void crossTo(int64_t boundary);

    ovm::IMpPlugin& plugin;
    StandInHost& host;
    BlockGrid grid;
    int32_t longestEmptyCall;
    int64_t callStart = 0; // where the next call begins: the current block's start, or a split in it
    // One call's events, kept between calls so steady-state driving allocates nothing.
    std::vector<PluginEvent> records; // the first recordCount are the call's; the rest spare
    std::size_t recordCount = 0;
    std::vector<ExternalData> external;
    std::vector<uint8_t> payload;
};
