#pragma once

#include "host/common/TimedMessage.h"
#include "host/midi/Division.h"
#include "host/midi/MaxMessageBytes.h"
#include "host/midi/ReadWarnings.h"
#include "host/midi/TempoMap.h"
#include "host/midi/TrackCursor.h"
#include "host/midi/TrackMerge.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

namespace midi {

// Reads a Standard MIDI File (format 0, 1 or 2) as one stream of messages in time order, each with
// the nearest sample to its time. Tracks are merged as they are read, one cursor with a small buffer
// per track, so memory does not grow with the length of the file: only with the number of tracks and
// the longest message. Tempo events from any track apply from their tick on, for all tracks. Format
// 2's tracks are independent patterns: they play one after another, each starting at the tick where
// the one before ended, as other readers play them.
//
// Meta events are not messages. A system exclusive is one message, F0 through its last continuation
// packet, at the time of its first packet.
//
// Damage is met through warnings(): in lenient mode each repair the bytes leave no doubt about is
// made and counted there (see Repair), in strict mode it is thrown as MidiFileError. Either way
// MidiFileError is thrown for what cannot be read at all: a file that is not a MIDI file, an
// unusable header or division, a message longer than MaxMessageBytes. Damage in the header and
// chunk layout is met when opening, inside tracks when next() reaches it, after every message
// before it.
class SmfReader {
public:
    // Opens `path` and reads its header and chunk layout. `sampleRate` (above zero) times the
    // messages. Throws std::runtime_error when the file cannot be opened, MidiFileError on damage
    // that `mode` does not repair.
    SmfReader(const std::filesystem::path& path, std::uint32_t sampleRate, ReadMode mode = ReadMode::Lenient);

    SmfReader(SmfReader&&) noexcept = default;
    SmfReader& operator=(SmfReader&&) noexcept = default;

    // The next message at the nearest sample to its time: earliest tick first, then lower track,
    // then order within the track. Its bytes stay valid until the next call. False when all tracks
    // have ended. A sample beyond what 63 bits hold is damage. After an exception the reader only
    // ever returns false.
    bool next(TimedMessage& out);
    // Of the message last returned by next(): its absolute time in the file's ticks, and the index
    // of the track chunk it came from, from 0 in file order.
    std::uint64_t tick() const noexcept { return lastTick; }
    std::uint32_t track() const noexcept { return lastTrack; }

    std::uint16_t format() const noexcept { return fileFormat; }
    // Track chunks read: those in the file, whatever count the header declares.
    std::size_t trackCount() const noexcept { return tracks.size(); }
    Division division() const noexcept { return fileDivision; }
    std::uint32_t sampleRate() const noexcept { return rate; }
    // The size of the file in bytes, as found when opening it.
    std::uint64_t fileBytes() const noexcept { return totalBytes; }
    // The repairs made so far: those of the layout from the start, those inside tracks as next()
    // reaches them. Always empty in strict mode.
    const ReadWarnings& warnings() const noexcept { return *report; }

private:
    // A track chunk found in the layout: its body, and whether the file's end cut it short.
    struct TrackChunk {
        std::uint64_t begin, end;
        bool cut;
    };
    // The Standard MIDI File's bytes in the file: all of it, or a RIFF wrapper's data chunk.
    struct Span {
        std::uint64_t begin, end;
    };
    Span locateHeader(std::uint64_t fileSize);
    Span unwrapRiff(std::uint64_t fileSize);
    // Reads the header chunk at `smf.begin`; returns the declared track count.
    std::uint32_t readHeader(Span smf, std::uint64_t& headerEnd);
    // The chunks from `first` up to `smf.end`: the tracks, the rest passed over.
    std::vector<TrackChunk> scanChunks(std::uint64_t first, Span smf);
    // Meets a header whose track count is not the number of track chunks found.
    void checkTrackCount(std::uint32_t declared, std::size_t found, std::uint64_t countOffset);
    // Starts every track, or format 2's first one.
    void startTracks();
    // Format 2: starts the tracks from `track` on, each at the tick where the one before ended,
    // until one has an event to wait with in the merge.
    void chainFrom(std::uint32_t track, std::uint64_t tick);
    // Puts `track` back into the merge unless it has ended.
    void enqueue(std::uint32_t track);
    // Advances the track at the top of the merge and puts it where its next event belongs, or
    // takes it out when it has ended.
    void moveTopOn();
    // Takes the track at the top, which has ended, out of the merge (format 2: starts the next).
    [[gnu::noinline]] void takeTopOut();

    std::unique_ptr<std::streambuf> file; // the file, or a short one's bytes; on the heap: cursors keep its address
    std::unique_ptr<ReadWarnings> report; // likewise
    std::uint16_t fileFormat = 0;
    Division fileDivision;
    std::uint32_t rate = 0;
    std::uint64_t totalBytes = 0;
    std::vector<TrackCursor> tracks;
    std::optional<TempoMap> tempoMap;
    TrackMerge merge{0};                  // tracks holding an event
    std::optional<std::uint32_t> yielded; // track of the message last returned, still at the top
    std::vector<std::uint8_t> bytes;      // of the message last returned
    // The sample of the latest tick timed.
    bool timed = false;
    std::uint64_t timedTick = 0;
    std::int64_t timedSample = 0;
    std::uint64_t lastTick = 0;
    std::uint32_t lastTrack = 0;
    bool started = false;
    bool failed = false;
};

} // namespace midi
