#pragma once

#include "host/drive/PluginDriver.h"

#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// A message source read on a thread of its own, ahead of the one that drives the plugin: reading
// and merging a long MIDI file then overlaps with the block calls instead of taking turns with them.
//
// The reading thread takes the messages of `upstream` in batches, each message's bytes copied into
// its batch, and hands them over through a small fixed ring, so that what is held does not grow
// with the input. next() yields them in the same order, and what upstream threw is thrown
// by next() where upstream's own next() would have thrown it: after every message before it.
// SIGINT, SIGTERM, SIGHUP and SIGPIPE are held off on the reading thread, so that the tool's
// handlers run on the main thread as they do without it (on Windows they have a thread of their own).
//
// `upstream` belongs to the reading thread from construction until this is dropped, which stops
// the thread (at the end of its current batch) and waits for it: only then may its state be read.
// next() is called from one thread, the one that made this.
class ReadAhead final : public MessageSource {
public:
    // Messages, and bytes of messages longer than a channel message, a batch gathers before it is
    // handed over (a single message longer than BatchBytes goes in a batch of its own size), and
    // how many batches exist. The two threads are about as fast, and which is ahead changes along a
    // file (chords and drums cost the driver more, tempo changes and system exclusives the reader):
    // 64 batches (1.8 MiB) carry either through such a stretch where 16 made them wait on each
    // other, 19 % of the time of a million messages; 256 no longer fit the caches.
    static constexpr std::size_t BatchMessages = 1024;
    static constexpr std::size_t BatchBytes = 12 * 1024;
    static constexpr std::size_t Batches = 64;
    // Batches filled that end the driving thread's wait on an empty ring. Few: while it waits
    // nothing is driven, and at the start it waits for the first of them.
    static constexpr std::size_t DriverWakeBatches = 4;
    // Below this much input a thread costs more to start than it saves.
    static constexpr std::uint64_t LeastInputBytes = 256 * 1024;

    // `Source` is the upstream's own class: the reading thread calls its next() directly, with
    // one indirect call a batch instead of a virtual call a message.
    template <class Source>
    explicit ReadAhead(Source& upstream) : ReadAhead(&upstream, &fillFrom<Source>) {
        static_assert(std::derived_from<Source, MessageSource> && !std::same_as<Source, ReadAhead>);
    }
    ~ReadAhead() override;
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    bool next(TimedMessage& out) override {
        if (at == end) [[unlikely]] {
            if (!takeBatch()) return false;
        }
        const Entry& entry = *at++;
        out.sample = entry.sample;
        out.bytes = {entry.size <= InlineBytes ? entry.data : bytes + entry.offset(), entry.size};
        return true;
    }

private:
    // One message of a batch. Its bytes are held in `data` when there are at most InlineBytes of
    // them (every channel message), so that the usual message is one entry and nothing else;
    // longer ones lie in the batch's storage, at the offset that `data` then holds. Aligned for a
    // 16-byte store.
    static constexpr std::size_t InlineBytes = 3;
    struct alignas(16) Entry {
        std::int64_t sample;
        std::uint32_t size;
        std::uint8_t data[4];
        std::uint32_t offset() const noexcept {
            std::uint32_t value;
            std::memcpy(&value, data, sizeof value);
            return value;
        }
    };
    struct Batch {
        std::unique_ptr<Entry[]> entries; // BatchMessages of them
        std::size_t count = 0;
        std::unique_ptr<std::uint8_t[]> storage;
        std::size_t capacity = 0; // of storage: BatchBytes and more, grown for a long message
        bool last = false;        // upstream ended after these messages, or threw `error`
        std::exception_ptr error;
    };

    // Fills `batch` from `upstream` until it is full or upstream ends or throws (then `last`,
    // and `error` holds what it threw).
    using Filler = void (*)(void* upstream, Batch& batch);
    template <class Source>
    static void fillFrom(void* upstream, Batch& batch) {
        Source& source = *static_cast<Source*>(upstream);
        try {
            restart(batch);
            std::size_t used = 0;
            TimedMessage message;
            while (batch.count < BatchMessages && used < BatchBytes) {
                if (!source.next(message)) {
                    batch.last = true;
                    return;
                }
                used = store(batch, used, message);
            }
        } catch (...) {
            batch.error = std::current_exception();
            batch.last = true;
        }
    }
    // Empties `batch` for filling, its storage back to the usual size.
    static void restart(Batch& batch);
    // Adds `message` to `batch`, its bytes in the entry or at `used` bytes of the storage; returns
    // the storage's bytes used then.
    static std::size_t store(Batch& batch, std::size_t used, const TimedMessage& message) {
        const std::size_t size = message.bytes.size();
        const std::uint8_t* in = message.bytes.data();
        Entry entry{message.sample, static_cast<std::uint32_t>(size), {}};
        if (size <= InlineBytes) {
            // 1 to 3 bytes in a few moves, not a library call.
            if (size != 0) {
                entry.data[0] = in[0];
                entry.data[size / 2] = in[size / 2];
                entry.data[size - 1] = in[size - 1];
            }
        } else {
            if (size > batch.capacity - used) [[unlikely]]
                grow(batch, used, size);
            std::memcpy(batch.storage.get() + used, in, size);
            const auto offset = static_cast<std::uint32_t>(used);
            std::memcpy(entry.data, &offset, sizeof offset);
            used += size;
        }
        writeEntry(batch.entries.get() + batch.count++, entry);
        return used;
    }
    // The ring's entries were last read by the driving thread, whose core may still hold their
    // lines: an ordinary store first takes each line back from it, one wait at a time, which made
    // the reading thread twice as slow whenever the two threads ran on cores far apart. An entry
    // is a whole 16-byte store that bypasses the caches where the processor has one (every x86-64),
    // and publish() orders such stores before the batch is handed over.
    static void writeEntry(Entry* slot, const Entry& entry) noexcept {
#if defined(__SSE2__)
        __m128i value;
        std::memcpy(&value, &entry, sizeof value);
        _mm_stream_si128(reinterpret_cast<__m128i*>(slot), value);
#else
        *slot = entry;
#endif
    }
    static void publish() noexcept {
#if defined(__SSE2__)
        _mm_sfence();
#endif
    }
    // Grows the storage of `batch`, `used` bytes of it kept, to take `size` bytes more.
    [[gnu::noinline]] static void grow(Batch& batch, std::size_t used, std::size_t size);

    ReadAhead(void* upstream, Filler filler);
    // The reading thread's loop: fills the free batches in ring order until upstream ends or
    // throws, or the reader is told to stop.
    void read() noexcept;
    // Gives back the batch just used up and waits for the next one; false once upstream ended.
    // Throws what upstream threw.
    [[gnu::noinline]] bool takeBatch();

    void* upstream;
    Filler fill;
    Batch ring[Batches];
    // Shared by the two threads under `lock`: batches filled and not yet given back, from
    // `ring[taken]` on; whether each thread waits for the other, set by the waiting thread and
    // cleared by the one that ends the wait, so that a wait is ended (and yielded for) once;
    // whether the last batch is among them; whether the reader is to stop.
    std::mutex lock;
    std::condition_variable changed;
    std::size_t filled = 0;
    bool driverWaiting = false;
    bool readerWaiting = false;
    bool done = false;
    bool stopping = false;
    // The driving thread's own: the batch being yielded (none at first) and where in it.
    std::size_t taken = 0;
    bool holding = false;
    bool ended = false;
    const Entry* at = nullptr;
    const Entry* end = nullptr;
    const std::uint8_t* bytes = nullptr;
    std::thread reader; // last: started once everything above is set up
};
