/*
 * Opens a Standard MIDI File and hands out its messages one at a time, merged across tracks in
 * time order and stamped with sample positions. The constructor does all the layout work: it finds
 * the header, lists the track chunks and builds one cursor per track over the shared file. Each
 * call to `next` then takes the earliest event from the merge, feeds tempo events to the tempo map
 * and delivers anything else. The delivered track stays at the top of the merge until the
 * following call, which moves it on first. Damage goes through `report`, which throws in strict
 * mode, so code after a `met` call runs only when reading is lenient.
 */
#include "host/midi/SmfReader.h"

#include "host/midi/HeldFile.h"
#include "host/midi/MidiFileError.h"

#include <algorithm>
#include <cerrno>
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
// A file up to this size is read whole at once and its chunks from memory.
constexpr std::uint64_t HeldFileLimit = 64 * 1024;

// Four bytes of type, then a 32-bit length that does not count these eight bytes.
constexpr std::uint64_t ChunkHeaderSize = 8;
// Format, track count and division, two bytes each.
constexpr std::uint32_t MinHeaderLength = 6;
// As many tracks as a header can declare; more chunks than that are not read, which keeps the
// cursors' memory within what an honest header can ask for.
constexpr std::size_t MaxTracks = 0xFFFF;

// `count` is at most 4; with more, the leading bytes would be shifted out. The bytes 01 E0 give 1
// * 256 + 224 = 480.
std::uint32_t bigEndian(const std::uint8_t* bytes, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i)
        value = value << 8 | bytes[i];
    return value;
}

// RIFF sizes run the other way round from those of MIDI chunks. Each byte is widened before its
// shift, since a promoted int would have its sign bit reached by the shift of 24.
std::uint32_t littleEndian32(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

// Reads `count` bytes at `offset`, which the caller has checked lie inside the file.
void readAt(std::streambuf& file, std::uint64_t offset, std::uint8_t* out, std::size_t count) {
    const auto position = static_cast<std::streamoff>(offset);
    // A count of zero passes, so an empty file gets through the whole-file read and is refused
    // later by `locateHeader`.
    if (file.pubseekpos(position, std::ios_base::in) != std::streampos(position) ||
        file.sgetn(reinterpret_cast<char*>(out), static_cast<std::streamsize>(count)) !=
            static_cast<std::streamsize>(count)) {
        throw MidiFileError(offset, "cannot read the file");
    }
}

// Chunk types are four printable ASCII letters; anything else is not a chunk at all.
bool isChunkType(const std::uint8_t* type) {
    // Space, digits and punctuation pass as well; zero padding does not, and so ends the scan in
    // `scanChunks`.
    return std::all_of(type, type + 4, [](std::uint8_t c) { return c >= 0x20 && c <= 0x7E; });
}

std::string plural(std::uint64_t count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

} // namespace

// Throws std::invalid_argument for a rate of zero, std::runtime_error when the file cannot be
// opened or sized, and MidiFileError for damage in the layout. `report` is made first because the
// layout steps below already use it.
SmfReader::SmfReader(const std::filesystem::path& path, std::uint32_t sampleRate, ReadMode mode)
    : report(std::make_unique<ReadWarnings>(mode)), rate(sampleRate) {
    if (sampleRate == 0) throw std::invalid_argument("sample rate of zero");
    auto opened = std::make_unique<std::filebuf>();
    // Unbuffered: each track cursor buffers for itself and seeks before every refill.
    opened->pubsetbuf(nullptr, 0);
    if (opened->open(path, std::ios_base::in | std::ios_base::binary) == nullptr) {
        throw std::runtime_error(path.string() + ": cannot open (" + std::strerror(errno) + ")");
    }
    // The position at the end is the size; a failed seek gives -1.
    const std::streamoff end = opened->pubseekoff(0, std::ios_base::end, std::ios_base::in);
    if (end < 0) throw std::runtime_error(path.string() + ": cannot find the size of the file");
    file = std::move(opened);
    totalBytes = static_cast<std::uint64_t>(end);
    if (totalBytes <= HeldFileLimit) {
        const auto held = static_cast<std::size_t>(totalBytes);
        auto bytes = std::make_unique_for_overwrite<char[]>(std::max<std::size_t>(held, 1));
        readAt(*file, 0, reinterpret_cast<std::uint8_t*>(bytes.get()), held);
        // Replacing the stream destroys the filebuf and so closes the file. This has to come
        // before the cursors are built, as they are given a reference to `*file`.
        file = std::make_unique<HeldFile>(std::move(bytes), held);
    }

    const Span smf = locateHeader(totalBytes);
    std::uint64_t headerEnd = 0;
    const std::uint32_t declaredTracks = readHeader(smf, headerEnd);
    const std::vector<TrackChunk> chunks = scanChunks(headerEnd, smf);
    // The count field lies 10 bytes into the header chunk: 8 of chunk header and 2 of format.
    checkTrackCount(declaredTracks, chunks.size(), smf.begin + 10);

    // Up to 16 tracks get the full 16 KiB each, and 64 tracks get 4 KiB. From 4096 tracks on, each
    // gets the minimum of 64 bytes, so the total may then pass the budget.
    const std::size_t bufferSize =
        std::clamp(ReadBudget / std::max<std::size_t>(chunks.size(), 1), MinTrackBuffer, MaxTrackBuffer);
    tracks.reserve(chunks.size());
    for (const TrackChunk& chunk : chunks) {
        // The number of cursors built so far is the index of the one being added, matching the
        // chunk's place in the file.
        tracks.emplace_back(*file, chunk.begin, chunk.end, bufferSize, static_cast<std::uint32_t>(tracks.size()),
                            *report, chunk.cut);
    }
    // Nothing is queued yet: the tracks are started by the first call to `next`.
    merge = TrackMerge(static_cast<std::uint32_t>(tracks.size()));
}

// Returns the range of the MIDI data in absolute file offsets, so that places reported from inside
// a wrapper are still places in the file as a whole.
SmfReader::Span SmfReader::locateHeader(std::uint64_t fileSize) {
    std::uint8_t magic[4];
    if (fileSize < 4) throw MidiFileError(0, "no MThd header");
    readAt(*file, 0, magic, 4);
    if (std::memcmp(magic, "MThd", 4) == 0) return {0, fileSize};
    if (std::memcmp(magic, "RIFF", 4) == 0) return unwrapRiff(fileSize);
    throw MidiFileError(0, "no MThd header");
}

SmfReader::Span SmfReader::unwrapRiff(std::uint64_t fileSize) {
    // "RIFF", its size, "RMID", then sub-chunks of a type and a little-endian size, each padded to
    // an even length; the Standard MIDI File is the "data" one.
    constexpr std::uint64_t FormStart = 12;
    std::uint8_t form[4];
    if (fileSize < FormStart) throw MidiFileError(0, "no MThd header");
    // The RIFF size in bytes 4 to 7 is not consulted; the file's own size bounds the walk.
    readAt(*file, 8, form, 4);
    if (std::memcmp(form, "RMID", 4) != 0) throw MidiFileError(0, "no MThd header");
    // The subtraction cannot wrap: `chunk` starts at 12 in a file of at least 12 bytes, and the
    // loop is left as soon as it passes the end.
    for (std::uint64_t chunk = FormStart; fileSize - chunk >= ChunkHeaderSize;) {
        std::uint8_t header[ChunkHeaderSize];
        readAt(*file, chunk, header, ChunkHeaderSize);
        const std::uint64_t begin = chunk + ChunkHeaderSize;
        const std::uint64_t length = littleEndian32(header + 4);
        if (std::memcmp(header, "data", 4) == 0) {
            std::uint8_t magic[4];
            if (fileSize - begin < 4) throw MidiFileError(begin, "no MThd header");
            readAt(*file, begin, magic, 4);
            if (std::memcmp(magic, "MThd", 4) != 0) throw MidiFileError(begin, "no MThd header");
            report->met(Repair::RiffWrapper, [&] {
                return Damage{begin,
                              {},
                              "a Standard MIDI File inside a RIFF RMID wrapper",
                              "unwrapped",
                              "a Standard MIDI File inside a RIFF RMID wrapper, which strict reading refuses"};
            });
            // Ending at the data chunk's length keeps later RIFF sub-chunks out of `scanChunks`,
            // which would read their sizes as big-endian. A length beyond the file is clipped: 500
            // with 300 bytes left gives 300.
            return {begin, begin + std::min(length, fileSize - begin)};
        }
        // A length of 5 at offset 12 puts the next sub-chunk at 12 + 8 + 5 + 1 = 26. The sum is in
        // 64 bits, so no 32-bit length can wrap it.
        chunk = begin + length + (length & 1);
        if (chunk > fileSize) break;
    }
    throw MidiFileError(FormStart, "RIFF RMID file without a data chunk");
}

// Returns the declared track count, sets `headerEnd` to where the other chunks begin, and fills in
// the format, division and tempo map.
std::uint32_t SmfReader::readHeader(Span smf, std::uint64_t& headerEnd) {
    const std::uint64_t size = smf.end - smf.begin;
    std::uint8_t header[ChunkHeaderSize + MinHeaderLength];
    if (size < ChunkHeaderSize) throw MidiFileError(smf.begin + 4, "truncated chunk");
    // The type was matched by `locateHeader`, so the first four bytes of `header` stay unset. The
    // length is checked before the fields are read, as they may not all be there.
    readAt(*file, smf.begin + 4, header + 4, 4);
    const std::uint32_t headerLength = bigEndian(header + 4, 4);
    if (headerLength < MinHeaderLength) throw MidiFileError(smf.begin + 4, "bad length");
    if (headerLength > size - ChunkHeaderSize) throw MidiFileError(smf.begin + 4, "truncated chunk");
    readAt(*file, smf.begin + ChunkHeaderSize, header + ChunkHeaderSize, MinHeaderLength);
    // A header longer than 6 bytes is accepted and its extra bytes passed over: a length of 8 at
    // offset 0 puts the first chunk at 16.
    headerEnd = smf.begin + ChunkHeaderSize + headerLength;

    fileFormat = static_cast<std::uint16_t>(bigEndian(header + 8, 2));
    if (fileFormat > 2) {
        throw MidiFileError(smf.begin + 8, "unsupported format " + std::to_string(fileFormat));
    }
    if (fileFormat == 2) {
        report->met(Repair::Format2, [&] {
            return Damage{smf.begin + 8,
                          {},
                          "format 2 (independent patterns)",
                          "its tracks played one after another",
                          "format 2 (independent patterns), which strict reading refuses"};
        });
    }
    fileDivision = Division::fromWord(static_cast<std::uint16_t>(bigEndian(header + 12, 2)));
    // `fromWord` can give an unusable division, so it is refused before the tempo map is built on
    // it.
    if (const char* problem = fileDivision.problem()) throw MidiFileError(smf.begin + 12, problem);
    tempoMap.emplace(fileDivision, rate);
    return bigEndian(header + 10, 2);
}

// Every pass moves on by at least the 8 bytes of a chunk header, so the scan ends. Where it breaks
// off early, the tracks found up to there are kept.
std::vector<SmfReader::TrackChunk> SmfReader::scanChunks(std::uint64_t first, Span smf) {
    // Chunks other than MTrk may sit anywhere among the tracks; they are passed over.
    std::vector<TrackChunk> found;
    // True only directly after a track chunk of length 0, so `found` is not empty when its last
    // index is taken below.
    bool emptyTrackBefore = false;
    for (std::uint64_t chunk = first; chunk < smf.end;) {
        const std::uint64_t left = smf.end - chunk;
        std::uint8_t header[ChunkHeaderSize];
        if (left >= ChunkHeaderSize) readAt(*file, chunk, header, ChunkHeaderSize);
        // The length test must come first: with fewer than 8 bytes left, `header` has not been
        // read.
        if (left < ChunkHeaderSize || !isChunkType(header)) {
            report->met(emptyTrackBefore ? Repair::DataAfterEmptyTrack : Repair::NoChunk, [&] {
                if (emptyTrackBefore) {
                    return Damage{
                        chunk,
                        static_cast<std::uint32_t>(found.size() - 1),
                        "track chunk of length 0 followed by " + plural(left, "byte") + " of what looks like its data",
                        "not read",
                        {}};
                }
                return Damage{chunk,
                              {},
                              plural(left, "byte") + " that form no chunk",
                              "not read",
                              left < ChunkHeaderSize ? "truncated chunk" : ""};
            });
            break;
        }
        const bool track = std::memcmp(header, "MTrk", 4) == 0;
        // The limit stops the scan only at a further track chunk; chunks of other types are still
        // passed over once it is reached.
        if (std::memcmp(header, "MThd", 4) == 0 || (track && found.size() == MaxTracks)) {
            report->met(track ? Repair::TooManyTracks : Repair::SecondHeader, [&] {
                return Damage{chunk,
                              {},
                              track ? "more track chunks than a header can declare" : "a second MThd header",
                              "the " + plural(left, "byte") + " from there not read",
                              {}};
            });
            break;
        }
        const std::uint64_t length = bigEndian(header + 4, 4);
        const std::uint64_t begin = chunk + ChunkHeaderSize;
        // Compares lengths rather than ends; at least 8 bytes were left, so the subtraction cannot
        // wrap. A length of 100 with 60 bytes left is cut and reported as 40 bytes longer than the
        // file.
        const bool cut = length > smf.end - begin;
        if (cut) {
            report->met(Repair::ChunkPastFileEnd, [&] {
                const std::string name = track ? "track chunk" : "chunk " + std::string(header, header + 4);
                // The track is not in `found` yet, so the count is the index it is about to get.
                const auto index = static_cast<std::uint32_t>(found.size());
                return Damage{chunk + 4, track ? std::optional<std::uint32_t>(index) : std::nullopt,
                              name + " " + plural(length - (smf.end - begin), "byte") + " longer than the file",
                              track ? "read to the end of the file" : "passed over", "truncated chunk"};
            });
        }
        const std::uint64_t end = cut ? smf.end : begin + length;
        if (track) found.push_back({begin, end, cut});
        emptyTrackBefore = track && length == 0;
        chunk = end;
    }
    return found;
}

// The declared count is only compared; the chunks actually found decide what is read.
void SmfReader::checkTrackCount(std::uint32_t declared, std::size_t found, std::uint64_t countOffset) {
    if (found == declared) return;
    const bool fewer = found < declared;
    report->met(fewer ? Repair::FewerTracksThanDeclared : Repair::MoreTracksThanDeclared, [&] {
        return Damage{countOffset,
                      {},
                      "header declares " + plural(declared, "track"),
                      "the file holds " + std::to_string(found) + (fewer ? ", read them" : ", read them all"),
                      "expected " + plural(declared, "track") + ", found " + std::to_string(found)};
    });
}

// Returns false at the end and on every call after one that threw. The bytes in `out` last until
// the next call, which may move their cursor or refill the shared buffer.
bool SmfReader::next(TimedMessage& out) {
    if (failed) return false;
    try {
        if (!started) {
            started = true;
            startTracks();
        }
        // The track of the previous message moves on only now, so damage after a message is
        // reported after that message has been delivered. It stayed at the top of the merge.
        if (yielded) {
            yielded.reset();
            moveTopOn();
        }
        while (!merge.empty()) {
            const std::uint32_t track = merge.top();
            TrackCursor& cursor = tracks[track];
            if (cursor.event() == TrackCursor::Event::Tempo) {
                // The merge visits events in tick order, so no earlier tick is asked for after this.
                tempoMap->setTempo(cursor.tick(), cursor.tempo());
                // Only after the tempo has been taken, since moving on replaces the cursor's
                // current event.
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
            // Messages often share a tick, whose sample a tempo change there leaves as it was.
            if (!timed || tick != timedTick) {
                const std::optional<std::uint64_t> sample = tempoMap->sampleAt(tick);
                // Positions are signed in the host: logs hold samples before their start too.
                if (!sample || *sample > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                    // This also keeps the cast to a signed position below from overflowing.
                    throw MidiFileError(offset, track, "sample position beyond 63 bits");
                }
                // A separate flag, because tick 0 is a valid first tick and no value of
                // `timedTick` could mean "none yet".
                timed = true;
                timedTick = tick;
                timedSample = static_cast<std::int64_t>(*sample);
            }
            out = {timedSample, {data, size}};
            lastTick = tick;
            lastTrack = track;
            yielded = track;
            return true;
        }
        return false;
    } catch (...) {
        // A cursor or the merge may have been left halfway through a step, so reading does not
        // resume.
        failed = true;
        throw;
    }
}

// Format 2 keeps at most one track in the merge at a time, each queued when the one before it
// ends; other formats start all tracks together at tick 0.
void SmfReader::startTracks() {
    if (fileFormat == 2) {
        chainFrom(0, 0);
        return;
    }
    for (std::uint32_t track = 0; track < tracks.size(); ++track) {
        tracks[track].start(0);
        enqueue(track);
    }
}

// Starts the first track from `track` on that has an event, each beginning at the tick where the
// one before it ended. If a pattern ends at 960 and the next holds no event and ends at 1200, the
// one after starts at 1200. When none is left nothing is queued, and `next` finds the merge empty.
void SmfReader::chainFrom(std::uint32_t track, std::uint64_t tick) {
    for (; track < tracks.size(); ++track) {
        tracks[track].start(tick);
        if (tracks[track].event() != TrackCursor::Event::End) {
            enqueue(track);
            return;
        }
        tick = tracks[track].tick();
    }
}

// Needs a merge that is not empty. The cursor advances first, as the merge is then keyed by the
// tick of its new event.
void SmfReader::moveTopOn() {
    const std::uint32_t track = merge.top();
    TrackCursor& cursor = tracks[track];
    cursor.advance();
    if (cursor.event() == TrackCursor::Event::End) {
        takeTopOut();
        return;
    }
    merge.set(track, cursor.tick());
}

void SmfReader::takeTopOut() {
    const std::uint32_t track = merge.top();
    // The finished track leaves before its successor is queued. Its index was copied above because
    // `top` no longer names it afterwards.
    merge.remove(track);
    if (fileFormat == 2) chainFrom(track + 1, tracks[track].tick());
}

void SmfReader::enqueue(std::uint32_t track) {
    // A track without events must stay out, or `next` would take its end for a message.
    if (tracks[track].event() == TrackCursor::Event::End) return;
    merge.set(track, tracks[track].tick());
}

} // namespace midi
