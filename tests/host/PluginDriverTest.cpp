// The block driver, seen from a plugin: every call it makes begins and ends on the grid of the
// given block sizes, a block with events is that block of the grid (or calls that together make
// it), time without events costs few calls however long, and a message lands at its sample.

#include "host/common/HostError.h"
#include "host/drive/PluginDriver.h"
#include "host/drive/StandInHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// One processBlock call as the plugin saw it, with where it began (the frames of all calls before).
struct Call {
    int64_t start;
    int32_t frames;
    std::vector<int32_t> times;
    std::size_t dataBytes = 0;
};

// A plugin that records its calls and hands every MIDI message straight back to the host at its
// offset, so that the host tells where it landed. Asks for sleep in every call while `sleepy`.
class CallRecorder final : public ovm::IMpPlugin {
public:
    explicit CallRecorder(StandInHost& host) : host(host) {}

    int32_t queryInterface(const MpGuid&, void** object) override {
        *object = nullptr;
        return ResultUnsupported;
    }
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
    int32_t open() override { return ResultOk; }
    int32_t attachBuffer(int32_t, void*) override { return ResultOk; }
    int32_t receiveMessage(int32_t, int32_t, void*) override { return ResultOk; }
    void processBlock(int32_t count, const PluginEvent* events) override {
        Call call{position, count, {}};
        for (const PluginEvent* event = events; event != nullptr; event = event->next) {
            call.times.push_back(event->time);
            call.dataBytes += static_cast<std::size_t>(event->size);
            const EventPayload payload = eventPayload(*event);
            host.sendPinData(event->time, event->pinId, payload.size, payload.bytes);
        }
        calls.push_back(std::move(call));
        position += count;
        if (sleepy) host.requestSleep();
    }

    StandInHost& host;
    bool sleepy = false;
    int64_t position = 0; // frames this plugin was handed
    std::vector<Call> calls;
};

class ListSource final : public MessageSource {
public:
    explicit ListSource(std::vector<StoredMessage> list) : list(std::move(list)) {}
    bool next(TimedMessage& message) override {
        if (at == list.size()) return false;
        message = list[at++].view();
        return true;
    }

private:
    std::vector<StoredMessage> list;
    std::size_t at = 0;
};

// The grid worked out the plain way: whether a block of `sizes`, repeated from 0, begins at `sample`,
// and the length of the block that begins there.
struct Grid {
    std::vector<int32_t> sizes;

    int64_t round() const { return std::accumulate(sizes.begin(), sizes.end(), int64_t{0}); }
    std::optional<int32_t> blockAt(int64_t sample) const {
        int64_t offset = sample % round();
        for (const int32_t size : sizes) {
            if (offset == 0) return size;
            offset -= size;
            if (offset < 0) return std::nullopt;
        }
        return std::nullopt;
    }
};

const std::vector<int32_t> mixedSizes = {64, 100, 256, 17};

// Every call begins on the grid; a call that carries events is one block of the grid, or a part
// of one that the calls after it complete; a call without events spans whole blocks.
void expectCallsOnTheGrid(const std::vector<Call>& calls, const Grid& grid) {
    int64_t blockEnd = -1; // the end of the block a split call began, while its parts go on
    for (const Call& call : calls) {
        SCOPED_TRACE("call at " + std::to_string(call.start) + " of " + std::to_string(call.frames));
        const int64_t end = call.start + call.frames;
        if (blockEnd < 0) {
            const std::optional<int32_t> block = grid.blockAt(call.start);
            ASSERT_TRUE(block) << "begins off the grid";
            if (!call.times.empty() && call.start + *block != end) blockEnd = call.start + *block;
        }
        if (blockEnd >= 0) {
            ASSERT_LE(end, blockEnd);
            if (end == blockEnd) blockEnd = -1;
            continue;
        }
        EXPECT_TRUE(call.frames == 0 || grid.blockAt(end)) << "ends off the grid";
    }
    EXPECT_EQ(blockEnd, -1) << "a block was left unfinished";
}

struct Driven {
    std::vector<Call> calls;
    std::vector<StoredMessage> messages; // where the host saw them
    int64_t position;
};

Driven drive(const std::vector<int32_t>& sizes, std::vector<StoredMessage> messages, int64_t end = 0,
             int32_t longestEmptyCall = PluginDriver::LongestCall, bool sleepy = false) {
    StandInHost host(48000.0f, sizes.front());
    Driven driven;
    host.setDataSink([&](int32_t, const TimedMessage& message) { driven.messages.emplace_back(message); });
    CallRecorder plugin(host);
    plugin.sleepy = sleepy;
    PluginDriver driver(plugin, host, sizes, longestEmptyCall);
    ListSource source(std::move(messages));
    driver.run(source, 1, end);
    if (!sleepy) {
        EXPECT_EQ(driver.position(), plugin.position);
    }
    driven.calls = std::move(plugin.calls);
    driven.position = driver.position();
    return driven;
}

std::size_t callsWithEvents(const std::vector<Call>& calls) {
    return static_cast<std::size_t>(
        std::count_if(calls.begin(), calls.end(), [](const Call& call) { return !call.times.empty(); }));
}

} // namespace

TEST(PluginDriver, CrossesHoursWithoutEventsInFewCallsAndKeepsEveryMessageInItsBlock) {
    const Bytes note = {0x90, 0x3C, 0x64};
    // Far apart, and one more than 2^31 past the one before, where 32-bit counts would wrap.
    const std::vector<StoredMessage> far = {{5, note},
                                            {300, note},
                                            {1'000'000'007, note},
                                            {1'000'000'500, note},
                                            {3'147'483'700, note},
                                            {216'172'768'423'576, note}};
    const std::vector<StoredMessage> hours(far.begin(), far.end() - 1);
    const std::vector<StoredMessage> near = {{5, note}, {300, note}, {100'007, note}, {100'500, note}};
    struct Case {
        int32_t longestEmptyCall;
        const std::vector<StoredMessage>& messages;
        std::size_t mostCalls;
    };
    // 2.2e14 samples are about 100,000 calls of 2^31 frames; block by block they were 8e11.
    for (const Case& c :
         {Case{PluginDriver::LongestCall, far, 110'000}, Case{int32_t{1} << 24, hours, 200}, Case{1000, near, 200}}) {
        SCOPED_TRACE("longest empty call " + std::to_string(c.longestEmptyCall));
        for (const std::vector<int32_t>& sizes : {std::vector<int32_t>{256}, mixedSizes}) {
            SCOPED_TRACE("sizes from " + std::to_string(sizes.front()));
            const Driven run = drive(sizes, c.messages, 0, c.longestEmptyCall);
            expectCallsOnTheGrid(run.calls, Grid{sizes});
            EXPECT_EQ(run.messages, c.messages);
            EXPECT_EQ(callsWithEvents(run.calls), c.messages.size()) << "each in a block of its own";
            for (const Call& call : run.calls) {
                if (call.times.empty()) {
                    EXPECT_LE(call.frames, c.longestEmptyCall);
                }
            }
            EXPECT_LE(run.calls.size(), c.mostCalls);
        }
    }
}

TEST(PluginDriver, GoesOnToTheEndOfTheBlockThatHoldsTheLastSampleAsked) {
    const Grid grid{mixedSizes};
    for (const int64_t end : {int64_t{1}, int64_t{64}, int64_t{65}, int64_t{437}, int64_t{10'000'000'000}}) {
        SCOPED_TRACE(end);
        const Driven run = drive(mixedSizes, {}, end);
        expectCallsOnTheGrid(run.calls, grid);
        ASSERT_FALSE(run.calls.empty());
        EXPECT_GE(run.position, end);
        EXPECT_LT(run.calls.back().start, end);
        EXPECT_EQ(grid.blockAt(run.calls.back().start), run.calls.back().frames) << "the last block is a whole one";
        EXPECT_LT(run.calls.size(), 10u);
    }
}

TEST(PluginDriver, SplitsABlockOfTooManyEventsAtEventTimesIntoCallsThatMakeTheBlock) {
    const Bytes note = {0x90, 0x3C, 0x64};
    const Bytes sysex(3 * 1024 * 1024, 0x7F); // outside the record: six of them pass the bound on bytes
    std::vector<StoredMessage> messages;
    for (std::size_t i = 0; i < PluginDriver::MaxCallEvents * 2 + 10; ++i)
        messages.push_back({0, note}); // all at one time, the start of the first block
    for (int i = 0; i < 3; ++i)
        messages.push_back({300 + i, note}); // later in the second block of 256
    for (int i = 0; i < 7; ++i)
        messages.push_back({600, sysex});                                   // in the third
    messages.push_back({601, Bytes(PluginDriver::MaxCallBytes + 1, 0x7F)}); // longer than the bound: alone
    const Driven run = drive({256}, messages);
    expectCallsOnTheGrid(run.calls, Grid{{256}});
    EXPECT_EQ(run.messages, messages);
    for (const Call& call : run.calls) {
        EXPECT_LE(call.times.size(), PluginDriver::MaxCallEvents);
        if (call.times.size() > 1) {
            EXPECT_LE(call.dataBytes, PluginDriver::MaxCallBytes);
        }
    }
    // The first block: calls of 0 frames that end at the time of the events they carry, then the rest.
    ASSERT_GE(run.calls.size(), 4u);
    EXPECT_EQ(run.calls[0].frames, 0);
    EXPECT_EQ(run.calls[0].times.size(), PluginDriver::MaxCallEvents);
    EXPECT_EQ(run.calls[1].frames, 0);
    EXPECT_EQ(run.calls[2].frames, 256);
    EXPECT_EQ(run.calls[2].times.size(), 10u);
    EXPECT_EQ(run.position, 768);
}

TEST(PluginDriver, DoesNotCallASleepingPluginAcrossEmptyTimeAndWakesItWhereEventsAre) {
    const Bytes note = {0x90, 0x3C, 0x64};
    const std::vector<StoredMessage> messages = {{10, note}, {5'000'000'000'000, note}};
    const Driven run = drive(mixedSizes, messages, 9'000'000'000'000, PluginDriver::LongestCall, true);
    // One call for each block with events, none for the hours between or after them.
    ASSERT_EQ(run.calls.size(), 2u);
    EXPECT_EQ(run.calls[0].times, std::vector<int32_t>{10});
    EXPECT_EQ(run.calls[0].frames, 64);
    EXPECT_EQ(run.calls[1].frames, Grid{mixedSizes}.blockAt(5'000'000'000'000 - run.calls[1].times[0]));
    EXPECT_EQ(run.messages, messages);
    EXPECT_GE(run.position, 9'000'000'000'000);
}

TEST(PluginDriver, RefusesASampleBeyondWhereItDrives) {
    StandInHost host(48000.0f, 256);
    CallRecorder plugin(host);
    PluginDriver driver(plugin, host, {256});
    ListSource source({{PluginDriver::LastSample + 1, {0xF8}}});
    EXPECT_THROW(driver.run(source, 1), HostError);
    EXPECT_THROW(driver.runUntil(PluginDriver::LastSample + 1), HostError);
}
