#include "host/midi/ChunkStream.h"

#include "host/midi/MidiFileError.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace midi {

ChunkStream::ChunkStream(std::streambuf& file, std::uint64_t begin, std::uint64_t end, std::size_t bufferSize)
    : file(&file), next(begin), end(end), bufferSize(std::max<std::size_t>(bufferSize, 1)), bufferStart(begin) {}

void ChunkStream::read(std::uint8_t* out, std::size_t count) {
    const std::uint64_t buffered = next - bufferStart < filled ? filled - (next - bufferStart) : 0;
    const auto fromBuffer = static_cast<std::size_t>(std::min<std::uint64_t>(buffered, count));
    if (fromBuffer > 0) std::memcpy(out, buffer.get() + (next - bufferStart), fromBuffer);
    next += fromBuffer;
    count -= fromBuffer;
    if (count == 0) return;
    // Long reads go straight to `out` rather than through the buffer.
    if (count >= bufferSize) {
        readAt(next, out + fromBuffer, count);
        next += count;
        return;
    }
    refill();
    std::memcpy(out + fromBuffer, buffer.get(), count);
    next += count;
}

void ChunkStream::release() noexcept {
    buffer.reset();
    filled = 0;
    bufferStart = next;
}

void ChunkStream::refill() {
    // Left unset: only the bytes read are ever looked at, and pages of it that no read reaches are
    // never touched (a short track in a buffer sized for a long one).
    if (!buffer) buffer = std::make_unique_for_overwrite<std::uint8_t[]>(bufferSize);
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(bufferSize, end - next));
    filled = 0;
    bufferStart = next;
    readAt(next, buffer.get(), count);
    filled = count;
}

void ChunkStream::readAt(std::uint64_t at, std::uint8_t* out, std::size_t count) {
    const auto position = static_cast<std::streamoff>(at);
    if (file->pubseekpos(position, std::ios_base::in) != std::streampos(position)) {
        throw MidiFileError(at, "cannot seek in the file");
    }
    std::size_t done = 0;
    while (done < count) {
        const auto piece = static_cast<std::streamsize>(
            std::min<std::size_t>(count - done, std::numeric_limits<std::streamsize>::max()));
        const std::streamsize got = file->sgetn(reinterpret_cast<char*>(out + done), piece);
        if (got <= 0) throw MidiFileError(at + done, "cannot read the file");
        done += static_cast<std::size_t>(got);
    }
}

} // namespace midi
