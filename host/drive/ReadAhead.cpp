#include "host/drive/ReadAhead.h"

#include "host/common/Temporaries.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace {

// What a batch's storage holds when it is made, and again after a long message grew it: the
// usual batch, whose last message starts below BatchBytes, fits without growing.
constexpr std::size_t UsualCapacity = ReadAhead::BatchBytes + 256;

// Copies a message's bytes; the usual ones, of 1 to 3 bytes, in a few moves, not a library call.
void copyBytes(std::uint8_t* out, const std::uint8_t* in, std::size_t size) noexcept {
    if (size - 1 < 3) {
        out[0] = in[0];
        out[size / 2] = in[size / 2];
        out[size - 1] = in[size - 1];
    } else if (size != 0) {
        std::memcpy(out, in, size);
    }
}

} // namespace

ReadAhead::ReadAhead(MessageSource& upstream) : upstream(upstream) {
    for (Batch& batch : ring) {
        batch.entries = std::make_unique<Entry[]>(BatchMessages);
        batch.storage = std::make_unique<std::uint8_t[]>(UsualCapacity);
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
            if (filled == Batches) changed.wait(guard, [this] { return filled <= Batches / 2 || stopping; });
            if (stopping) return;
        }
        // The batch at `slot` is free: those filled begin at `taken` and end just before it.
        Batch& batch = ring[slot];
        fill(batch);
        bool wake = false;
        {
            const std::lock_guard guard(lock);
            ++filled;
            done = batch.last;
            // Only what ends the driver's wait wakes it: a wake-up per batch would cost as much as
            // the wait saves.
            wake = filled >= DriverWakeBatches || done;
        }
        if (wake) changed.notify_all();
        if (batch.last) return;
    }
}

void ReadAhead::fill(Batch& batch) {
    batch.count = 0;
    batch.last = false;
    batch.error = nullptr;
    try {
        if (batch.capacity != UsualCapacity) {
            batch.storage = std::make_unique<std::uint8_t[]>(UsualCapacity);
            batch.capacity = UsualCapacity;
        }
        std::size_t used = 0;
        TimedMessage message;
        while (batch.count < BatchMessages && used < BatchBytes) {
            if (!upstream.next(message)) {
                batch.last = true;
                return;
            }
            const std::size_t size = message.bytes.size();
            if (size > batch.capacity - used) [[unlikely]] {
                auto grown = std::make_unique<std::uint8_t[]>(used + size);
                std::memcpy(grown.get(), batch.storage.get(), used);
                batch.storage = std::move(grown);
                batch.capacity = used + size;
            }
            copyBytes(batch.storage.get() + used, message.bytes.data(), size);
            batch.entries[batch.count++] = {message.sample, static_cast<std::uint32_t>(used),
                                            static_cast<std::uint32_t>(size)};
            used += size;
        }
    } catch (...) {
        batch.error = std::current_exception();
        batch.last = true;
    }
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
            fill(ring[0]);
            holding = true;
        } else {
            std::unique_lock guard(lock);
            if (holding) {
                --filled;
                taken = (taken + 1) % Batches;
                if (filled <= Batches / 2) changed.notify_all(); // as above, for the reader's wait
            }
            // An empty ring is let fill a little (or to its end).
            if (filled == 0) changed.wait(guard, [this] { return filled >= DriverWakeBatches || done; });
            holding = true;
        }
        const Batch& batch = ring[taken];
        at = batch.entries.get();
        end = at + batch.count;
        bytes = batch.storage.get();
        if (batch.count != 0) return true;
    }
}
