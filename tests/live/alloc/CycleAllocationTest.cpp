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

#include <atomic>
#include <cstdlib>
#include <new>

// --- Counting the allocations of the cycle ---

// AddressSanitizer brings its own malloc family, which must stay in place: under it only the global
// operator new is counted, forwarding to that malloc.
#if defined(__SANITIZE_ADDRESS__)
#define NOTEWARDEN_COUNT_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NOTEWARDEN_COUNT_MALLOC 0
#endif
#endif
#ifndef NOTEWARDEN_COUNT_MALLOC
#define NOTEWARDEN_COUNT_MALLOC 1
#endif

namespace {
thread_local bool insideCycle = false;
std::atomic<bool> armed{false};
std::atomic<uint64_t> allocations{0};

void noteAllocation() noexcept {
    if (insideCycle && armed.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

#if NOTEWARDEN_COUNT_MALLOC
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);

void* malloc(std::size_t size) {
    noteAllocation();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    noteAllocation();
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) {
    noteAllocation();
    return __libc_realloc(pointer, size);
}
void free(void* pointer) { __libc_free(pointer); }
}
namespace {
void* rawAllocate(std::size_t size) noexcept { return __libc_malloc(size); }
void* rawAllocateAligned(std::size_t alignment, std::size_t size) noexcept { return __libc_memalign(alignment, size); }
void rawFree(void* pointer) noexcept { __libc_free(pointer); }
} // namespace
#else
namespace {
void* rawAllocate(std::size_t size) noexcept { return std::malloc(size); }
void* rawAllocateAligned(std::size_t alignment, std::size_t size) noexcept {
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}
void rawFree(void* pointer) noexcept { std::free(pointer); }
} // namespace
#endif

void* operator new(std::size_t size) {
    noteAllocation();
    if (void* p = rawAllocate(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    noteAllocation();
    return rawAllocate(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    noteAllocation();
    if (void* p = rawAllocateAligned(static_cast<std::size_t>(alignment), size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) { return operator new(size, alignment); }
void operator delete(void* pointer) noexcept { rawFree(pointer); }
void operator delete[](void* pointer) noexcept { rawFree(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { rawFree(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { rawFree(pointer); }
void operator delete(void* pointer, std::align_val_t) noexcept { rawFree(pointer); }
void operator delete[](void* pointer, std::align_val_t) noexcept { rawFree(pointer); }
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept { rawFree(pointer); }
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept { rawFree(pointer); }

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

    EXPECT_EQ(allocations.load(), 0u);
    EXPECT_GT(handler.armedCycles.load(), 1000u); // most of the run was counted
    EXPECT_EQ(counts.logged, traffic.size());
    EXPECT_EQ(counts.sent, traffic.size());
}

} // namespace
} // namespace livetest
