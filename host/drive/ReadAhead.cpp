#include "host/drive/ReadAhead.h"

#include "host/common/Temporaries.h"

#include <cstring>
#include <system_error>

namespace {

// What a batch's storage holds when it is made, and again after a long message grew it: the
// usual batch, whose last message starts below BatchBytes, fits without growing.
constexpr std::size_t UsualCapacity = ReadAhead::BatchBytes + 256;

} // namespace

ReadAhead::ReadAhead(void* upstream, Filler filler) : upstream(upstream), fill(filler) {
    for (Batch& batch : ring) {
        // Left unwritten, so that the reading thread, not this one, first touches their pages.
        batch.entries = std::make_unique_for_overwrite<Entry[]>(BatchMessages);
        batch.storage = std::make_unique_for_overwrite<std::uint8_t[]>(UsualCapacity);
        batch.capacity = UsualCapacity;
    }
    // The thread starts with the signals held off, and keeps them so.
    const temporaries::SignalsHeld held;
    try {
        reader = std::thread(&ReadAhead::read, this);
    } catch (const std::system_error&) {
        // No thread to be had: takeBatch() then fills each batch itself, in turn.
    }
}

ReadAhead::~ReadAhead() {
    if (!reader.joinable()) return;
    {
        const std::lock_guard guard(lock);
        stopping = true;
    }
    changed.notify_all();
    reader.join();
}

void ReadAhead::read() noexcept {
    for (std::size_t slot = 0;; slot = (slot + 1) % Batches) {
        {
            std::unique_lock guard(lock);
            // A full ring is let drain to half before this goes on, so that a driver about as fast
            // as the reader wakes it once every few batches, not at each.
            if (filled == Batches) {
                readerWaiting = true;
                changed.wait(guard, [this] { return filled <= Batches / 2 || stopping; });
            }
            if (stopping) return;
        }
        // The batch at `slot` is free: those filled begin at `taken` and end just before it.
        Batch& batch = ring[slot];
        fill(upstream, batch);
        publish();
        bool wake = false;
        {
            const std::lock_guard guard(lock);
            ++filled;
            done = batch.last;
            // Only what ends the driver's wait wakes it: a wake-up per batch would cost as much as
            // the wait saves.
            wake = driverWaiting && (filled >= DriverWakeBatches || done);
            if (wake) driverWaiting = false;
        }
        if (wake) {
            changed.notify_all();
            // The thread that ends the other's wait yields once. The scheduler often starts this
            // thread on the driver's processor and may put the two together later: the driver,
            // woken, would then wait for this one to block (at the start, for the ring's whole
            // first fill), and a yield lets it run and be moved to a processor of its own.
            std::this_thread::yield();
        }
        if (batch.last) return;
    }
}

void ReadAhead::restart(Batch& batch) {
    batch.count = 0;
    batch.last = false;
    batch.error = nullptr;
    if (batch.capacity != UsualCapacity) {
        batch.storage = std::make_unique_for_overwrite<std::uint8_t[]>(UsualCapacity);
        batch.capacity = UsualCapacity;
    }
}

void ReadAhead::grow(Batch& batch, std::size_t used, std::size_t size) {
    auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(used + size);
    std::memcpy(grown.get(), batch.storage.get(), used);
    batch.storage = std::move(grown);
    batch.capacity = used + size;
}

bool ReadAhead::takeBatch() {
    for (;;) {
        if (ended) return false;
        if (holding) {
            // Used up. A last batch stays held: the reader has stopped.
            const Batch& used = ring[taken];
            if (used.last) {
                ended = true;
                if (used.error) std::rethrow_exception(used.error);
                return false;
            }
        }
        if (!reader.joinable()) {
            // Without a thread: one batch, filled here when it is wanted.
            fill(upstream, ring[0]);
            holding = true;
        } else {
            std::unique_lock guard(lock);
            if (holding) {
                --filled;
                taken = (taken + 1) % Batches;
                if (readerWaiting && filled <= Batches / 2) {
                    // As above, for the reader's wait, and the yield likewise.
                    readerWaiting = false;
                    guard.unlock();
                    changed.notify_all();
                    std::this_thread::yield();
                    guard.lock();
                }
            }
            // An empty ring is let fill a little (or to its end).
            if (filled == 0) {
                driverWaiting = true;
                changed.wait(guard, [this] { return filled >= DriverWakeBatches || done; });
            }
            holding = true;
        }
        const Batch& batch = ring[taken];
        at = batch.entries.get();
        end = at + batch.count;
        bytes = batch.storage.get();
        if (batch.count != 0) return true;
    }
}
