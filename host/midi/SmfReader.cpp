#include "host/midi/SmfReader.h"

#include "host/midi/MidiFileError.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace midi {
namespace {

// Read buffers of all tracks together stay near this, each track between the bounds below.
constexpr std::size_t ReadBudget = 256 * 1024;
constexpr std::size_t MinTrackBuffer = 64;
constexpr std::size_t MaxTrackBuffer = 16 * 1024;

constexpr std::uint64_t ChunkHeaderSize = 8;
constexpr std::uint32_t MinHeaderLength = 6;

std::uint32_t bigEndian(const std::uint8_t* bytes, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i)
        value = value << 8 | bytes[i];
    return value;
}

// Reads `count` bytes at `offset`, which the caller has checked lie inside the file.
void readAt(std::filebuf& file, std::uint64_t offset, std::uint8_t* out, std::size_t count) {
    const auto position = static_cast<std::streamoff>(offset);
    if (file.pubseekpos(position, std::ios_base::in) != std::streampos(position) ||
        file.sgetn(reinterpret_cast<char*>(out), static_cast<std::streamsize>(count)) !=
            static_cast<std::streamsize>(count)) {
        throw MidiFileError(offset, "cannot read the file");
    }
}

} // namespace

SmfReader::SmfReader(const std::filesystem::path& path, std::uint32_t sampleRate)
    : file(std::make_unique<std::filebuf>()), rate(sampleRate) {
    if (sampleRate == 0) throw std::invalid_argument("sample rate of zero");
    // Unbuffered: each track cursor buffers for itself and seeks before every refill.
    file->pubsetbuf(nullptr, 0);
    if (file->open(path, std::ios_base::in | std::ios_base::binary) == nullptr) {
        throw std::runtime_error("cannot open " + path.string());
    }
    const std::streamoff end = file->pubseekoff(0, std::ios_base::end, std::ios_base::in);
    if (end < 0) throw std::runtime_error("cannot find the size of " + path.string());
    const auto fileSize = static_cast<std::uint64_t>(end);

    std::uint8_t header[ChunkHeaderSize + MinHeaderLength];
    if (fileSize < 4) throw MidiFileError(0, "no MThd header");
    readAt(*file, 0, header, 4);
    if (std::memcmp(header, "MThd", 4) != 0) throw MidiFileError(0, "no MThd header");
    if (fileSize < ChunkHeaderSize) throw MidiFileError(4, "truncated chunk");
    readAt(*file, 4, header + 4, 4);
    const std::uint32_t headerLength = bigEndian(header + 4, 4);
    if (headerLength < MinHeaderLength) throw MidiFileError(4, "bad length");
    if (headerLength > fileSize - ChunkHeaderSize) throw MidiFileError(4, "truncated chunk");
    readAt(*file, ChunkHeaderSize, header + ChunkHeaderSize, MinHeaderLength);

    fileFormat = static_cast<std::uint16_t>(bigEndian(header + 8, 2));
    if (fileFormat > 1) throw MidiFileError(8, "unsupported format " + std::to_string(fileFormat));
    const std::uint32_t declaredTracks = bigEndian(header + 10, 2);
    fileDivision = Division::fromWord(static_cast<std::uint16_t>(bigEndian(header + 12, 2)));
    if (const char* problem = fileDivision.problem()) throw MidiFileError(12, problem);
    tempoMap.emplace(fileDivision, rate);

    const std::size_t bufferSize =
        std::clamp(ReadBudget / std::max<std::uint32_t>(declaredTracks, 1), MinTrackBuffer, MaxTrackBuffer);
    // Chunks other than MTrk may sit among the tracks; they are passed over. Anything after the
    // declared tracks is ignored.
    std::uint64_t chunk = ChunkHeaderSize + headerLength;
    while (tracks.size() < declaredTracks) {
        if (chunk == fileSize) {
            throw MidiFileError(chunk, "expected " + std::to_string(declaredTracks) + " tracks, found " +
                                           std::to_string(tracks.size()));
        }
        if (fileSize - chunk < ChunkHeaderSize) throw MidiFileError(chunk, "truncated chunk");
        std::uint8_t chunkHeader[ChunkHeaderSize];
        readAt(*file, chunk, chunkHeader, ChunkHeaderSize);
        const std::uint64_t length = bigEndian(chunkHeader + 4, 4);
        const std::uint64_t begin = chunk + ChunkHeaderSize;
        if (length > fileSize - begin) throw MidiFileError(chunk + 4, "truncated chunk");
        if (std::memcmp(chunkHeader, "MTrk", 4) == 0) tracks.emplace_back(*file, begin, begin + length, bufferSize);
        chunk = begin + length;
    }
}

bool SmfReader::next(TimedMessage& out) {
    if (failed) return false;
    try {
        if (!started) {
            started = true;
            for (std::uint32_t track = 0; track < tracks.size(); ++track) {
                tracks[track].advance();
                enqueue(track);
            }
        }
        // The track of the previous message moves on only now, so damage after a message is
        // reported after that message has been delivered. It stayed at the top of the merge.
        if (yielded) {
            yielded.reset();
            moveTopOn();
        }
        while (!merge.empty()) {
            const std::uint32_t track = merge.front().track;
            TrackCursor& cursor = tracks[track];
            if (cursor.event() == TrackCursor::Event::Tempo) {
                // The merge visits events in tick order, so no earlier tick is asked for after this.
                tempoMap->setTempo(cursor.tick(), cursor.tempo());
                moveTopOn();
                continue;
            }
            const std::uint64_t tick = cursor.tick();
            const std::uint64_t offset = cursor.eventOffset();
            // A channel message is lent from the cursor, which keeps it until it advances at the
            // next call; only a system exclusive or a packet is gathered into the reader's buffer.
            std::size_t size = 0;
            const std::uint8_t* data = cursor.channelMessage(size);
            if (data == nullptr) {
                cursor.takeMessage(bytes);
                data = bytes.data();
                size = bytes.size();
            }
            const std::optional<std::uint64_t> sample = tempoMap->sampleAt(tick);
            // Positions are signed in the host: logs hold samples before their start too.
            if (!sample || *sample > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                throw MidiFileError(offset, "sample position beyond 63 bits");
            }
            out = {static_cast<std::int64_t>(*sample), {data, size}};
            lastTick = tick;
            lastTrack = track;
            yielded = track;
            return true;
        }
        return false;
    } catch (...) {
        failed = true;
        throw;
    }
}

void SmfReader::moveTopOn() {
    const std::uint32_t track = merge.front().track;
    TrackCursor& cursor = tracks[track];
    cursor.advance();
    if (cursor.event() == TrackCursor::Event::End) {
        std::pop_heap(merge.begin(), merge.end(), later);
        merge.pop_back();
        return;
    }
    // Most often the track stays the earliest, or nearly: sift its new event down from the top
    // rather than taking it out and putting it back.
    const Waiting moved{cursor.tick(), track};
    std::size_t hole = 0;
    for (;;) {
        std::size_t child = 2 * hole + 1;
        if (child >= merge.size()) break;
        if (child + 1 < merge.size() && later(merge[child], merge[child + 1])) ++child;
        if (!later(moved, merge[child])) break;
        merge[hole] = merge[child];
        hole = child;
    }
    merge[hole] = moved;
}

void SmfReader::enqueue(std::uint32_t track) {
    if (tracks[track].event() == TrackCursor::Event::End) return;
    merge.push_back({tracks[track].tick(), track});
    std::push_heap(merge.begin(), merge.end(), later);
}

} // namespace midi
