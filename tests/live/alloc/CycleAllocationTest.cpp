// Once running, ovhost's cycle allocates nothing: the JACK process callback, with both plugins
// inside it (the logger logging what the independent sender sends, the playback playing a log into
// the independent receiver), is counted allocation by allocation. The global operator new and the
// C library's malloc family are replaced in this binary; an allocation counts when it is made on
// the server's processing thread, inside the cycle, while the count is armed. The count is armed
// once the logger has handed its file a first buffer (the C library makes the stream's own buffer
// then, as a start may) and the playback has read its longest record (the reader grows its room
// for a record longer than any before).

#include "tests/live/InProcessLive.h"
#include "tests/live/LiveTest.h"
#include "tests/support/AllocationHooks.h"

#include <atomic>
#include <cstdlib>
#include <new>

// --- Counting the allocations of the cycle ---

namespace {
thread_local bool insideCycle = false;
std::atomic<bool> armed{false};
} // namespace

bool countsAllocation() noexcept { return insideCycle && armed.load(std::memory_order_relaxed); }

namespace livetest {
namespace {

// Marks the cycle's thread as inside the cycle for its duration, and counts the armed cycles.
class CountingHandler final : public CycleHandler {
public:
    explicit CountingHandler(LiveCycle& cycle) : cycle(cycle) {}
    void runCycle(jack_nframes_t frames, jack_nframes_t frameTime) noexcept override {
        insideCycle = true;
        cycle.runCycle(frames, frameTime);
        insideCycle = false;
        if (armed.load(std::memory_order_relaxed)) armedCycles.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<uint64_t> armedCycles{0};

private:
    LiveCycle& cycle;
};

class CycleAllocation : public LiveTest {};

TEST_F(CycleAllocation, TheRunningCycleWithBothPluginsAllocatesNothing) {
    const std::vector<Message> traffic = makeTraffic(50000, Period);
    writeLog(folder / "play.txt", traffic, "48000.000000", Period);
    const std::string senderName = uniqueName("sender"), receiverName = uniqueName("receiver");
    ChildProcess& sender = startSender(senderName, traffic, {"--freewheel"});
    ChildProcess& receiver = startReceiver(receiverName, traffic.size());
    const std::filesystem::path log = folder / "live.txt";
    InProcessLive live(server->name(), uniqueName("ovhost"), log, folder / "play.txt");
    CountingHandler handler(*live.cycle);
    live.start(handler, senderName + ":out", receiverName + ":in");

    // The traffic repeats every eight cycles, its longest record (a system exclusive) among them.
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::file_size(log) > 0 && live.cycle->framesRun() >= 64 * Period; },
                          ProgramTimeout));
    armed = true;
    EXPECT_EQ(sender.wait(ProgramTimeout), 0) << outputOf("sender");
    const int64_t framesWhenSent = live.cycle->framesRun();
    EXPECT_EQ(receiver.wait(ProgramTimeout), 0)
        << outputOf("receiver") << "frames run once the sender was done: " << framesWhenSent
        << ", at the receiver's end: " << live.cycle->framesRun() << ", xruns: " << live.jack.xruns();
    armed = false;
    const LiveCycle::Counts counts = live.stop();

    EXPECT_EQ(countedAllocations.load(), 0u);
    EXPECT_GT(handler.armedCycles.load(), 1000u); // most of the run was counted
    EXPECT_EQ(counts.logged, traffic.size());
    EXPECT_EQ(counts.sent, traffic.size());
}

} // namespace
} // namespace livetest
