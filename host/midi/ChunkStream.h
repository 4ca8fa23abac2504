#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <streambuf>

namespace midi {

// Sequential reading of one byte range of an open file through a small buffer of its own. Several
// streams share one file: each seeks to its own offset when it refills, so a file with many tracks
// is read in step without holding more than one buffer per track.
class ChunkStream {
public:
    // Reads [begin, end) of `file`, which must outlive the stream, refilling `bufferSize` bytes at a
    // time. The buffer is allocated on first use.
    ChunkStream(std::streambuf& file, std::uint64_t begin, std::uint64_t end, std::size_t bufferSize);

    // File offset of the next byte to be read.
    std::uint64_t offset() const noexcept { return next; }
    std::uint64_t remaining() const noexcept { return end - next; }
    bool atEnd() const noexcept { return next == end; }

    // The next byte; false at the end of the range.
    bool get(std::uint8_t& byte) {
        if (next == end) return false;
        if (next - bufferStart >= filled) refill();
        byte = buffer[next - bufferStart];
        ++next;
        return true;
    }
    // The bytes already buffered from the next one on, all inside the range: `available()` of them
    // at `window()`, to be read in place and passed over with `consume`. Neither refills.
    const std::uint8_t* window() const noexcept { return buffer.get() + (next - bufferStart); }
    std::size_t available() const noexcept {
        const std::uint64_t used = next - bufferStart;
        return used < filled ? filled - static_cast<std::size_t>(used) : 0;
    }
    void consume(std::size_t count) noexcept { next += count; }
    // Copies the next `count` bytes to `out`, which must not exceed remaining().
    void read(std::uint8_t* out, std::size_t count);
    // Passes over the next `count` bytes, which must not exceed remaining().
    void skip(std::uint64_t count) noexcept { next += count; }
    // Gives the buffer back; the stream stays usable and reallocates when read again.
    void release() noexcept;

private:
    void refill();
    // Reads `count` bytes at `offset` of the file; a short read means the file changed or failed.
    void readAt(std::uint64_t at, std::uint8_t* out, std::size_t count);

    std::streambuf* file;
    std::uint64_t next;
    std::uint64_t end;
    std::size_t bufferSize;
    std::unique_ptr<std::uint8_t[]> buffer;
    std::uint64_t bufferStart; // file offset of buffer[0]
    std::size_t filled = 0;    // valid bytes in buffer
};

} // namespace midi
