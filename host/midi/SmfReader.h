#pragma once

#include "host/common/TimedMessage.h"
#include "host/midi/Division.h"
#include "host/midi/MaxMessageBytes.h"
#include "host/midi/TempoMap.h"
#include "host/midi/TrackCursor.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

namespace midi {

// Reads a Standard MIDI File (format 0 or 1) as one stream of messages in time order, each with the
// nearest sample to its time. Tracks are merged as they are read, one cursor with a small buffer per
// track, so memory does not grow with the length of the file: only with the number of tracks and the
// longest message. Tempo events from any track apply from their tick on, for all tracks.
//
// Meta events are not messages. A system exclusive is one message, F0 through its last continuation
// packet, at the time of its first packet. Damage throws MidiFileError: in the header and chunk
// layout when opening, inside tracks when next() reaches it, after every message before it.
class SmfReader {
public:
    // Opens `path` and reads its header and chunk layout. `sampleRate` (above zero) times the
    // messages. Throws std::runtime_error when the file cannot be opened, MidiFileError on damage.
    SmfReader(const std::filesystem::path& path, std::uint32_t sampleRate);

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
    // Track chunks read, which is the count the header declares.
    std::size_t trackCount() const noexcept { return tracks.size(); }
    Division division() const noexcept { return fileDivision; }
    std::uint32_t sampleRate() const noexcept { return rate; }

private:
    // Puts `track` back into the merge unless it has ended.
    void enqueue(std::uint32_t track);
    // Advances the track at the top of the merge and puts it where its next event belongs, or
    // takes it out when it has ended.
    void moveTopOn();
    // A track waiting in the merge, with the tick of its event, so that ordering the heap reads
    // no cursor.
    struct Waiting {
        std::uint64_t tick;
        std::uint32_t track;
    };
    // Whether a's event comes after b's: the order of the merge heap.
    static bool later(const Waiting& a, const Waiting& b) noexcept {
        return a.tick != b.tick ? a.tick > b.tick : a.track > b.track;
    }

    std::unique_ptr<std::filebuf> file; // on the heap: cursors keep its address across moves
    std::uint16_t fileFormat = 0;
    Division fileDivision;
    std::uint32_t rate = 0;
    std::vector<TrackCursor> tracks;
    std::optional<TempoMap> tempoMap;
    std::vector<Waiting> merge;           // tracks holding an event, as a heap earliest first
    std::optional<std::uint32_t> yielded; // track of the message last returned, still at the top
    std::vector<std::uint8_t> bytes;      // of the message last returned
    std::uint64_t lastTick = 0;
    std::uint32_t lastTrack = 0;
    bool started = false;
    bool failed = false;
};

} // namespace midi
