#pragma once

#include "host/midi/ChunkStream.h"
#include "host/midi/ReadWarnings.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <limits>
#include <vector>

namespace midi {

// Walks one track chunk event by event, stopping at what a merge of tracks must see in time order:
// messages and tempo changes. Other meta events are passed over. Message bytes stay in the file
// until taken, so a cursor waiting in a merge holds no more than its read buffer.
//
// Track rules: running status for channel messages, which system exclusive and meta events cancel;
// an F0 packet whose data does not end with F7 is continued by the F7 packets that follow it, and
// any other event ends it unterminated; an F7 packet that continues nothing is an escape whose data
// is sent as it is (an empty one is no message); the end-of-track meta event or the chunk's end
// ends the track.
//
// Damage goes to the reader's ReadWarnings, which throws it as MidiFileError in strict mode. In
// lenient mode what the bytes still tell is read (running status kept across a meta or sysex event,
// a long variable-length number, a long tempo), and bytes that form no event end the track at the
// last event that parsed. Only a message longer than MaxMessageBytes, or a file that cannot be read,
// throws in both modes.
class TrackCursor {
public:
    enum class Event { Message, Tempo, End };

    // The track chunk of index `index` in [begin, end) of `file`, read `bufferSize` bytes at a
    // time, its damage met through `warnings`; both outlive the cursor. `cutByFileEnd`: the chunk's
    // length ran past the end of the file, which `end` is, and that warning covers an event cut off
    // there. Call start() to reach the first event.
    TrackCursor(std::streambuf& file, std::uint64_t begin, std::uint64_t end, std::size_t bufferSize,
                std::uint32_t index, ReadWarnings& warnings, bool cutByFileEnd);

    // Reaches the first event, the track's ticks counted from `startTick` (format 2 chains tracks).
    void start(std::uint64_t startTick);
    // Moves to the next message or tempo change, or to End. Nothing after End. Inline: the merge
    // calls it for every event, and the usual one is read in place.
    void advance() {
        if (!parsedAhead && kind != Kind::End && parseChannelInPlace()) return;
        advanceGenerally();
    }

    Event event() const noexcept;
    // Absolute tick of the current event; at End, of the track's end: its end-of-track event, or
    // the last event read.
    std::uint64_t tick() const noexcept { return now; }
    // Microseconds per quarter note of the current Tempo event.
    std::uint32_t tempo() const noexcept { return tempoValue; }
    // File offset where the current event begins (its delta time).
    std::uint64_t eventOffset() const noexcept { return eventStart; }

    // Replaces `out` with the bytes of the current Message event: a whole system exclusive, F0 to
    // its last continuation packet. Then call advance(); tick() may have moved on meanwhile.
    void takeMessage(std::vector<std::uint8_t>& out);
    // The bytes of the current Message event when it is a channel message (the bulk of any file),
    // which the cursor holds itself: valid until advance(). Null for any other event.
    const std::uint8_t* channelMessage(std::size_t& size) const noexcept {
        if (kind != Kind::Channel) return nullptr;
        size = channelSize;
        return channel;
    }

private:
    enum class Kind { Channel, Sysex, Packet, Meta, Tempo, End };
    struct Unreadable; // bytes that form no event, thrown inside parseEvent to end the track

    // advance() for every event but a channel message read in place.
    [[gnu::noinline]] void advanceGenerally();
    // Reads one event up to its data; the data of sysex, packets and meta events is left unread.
    void parseEvent();
    // Reads the next event when it is a well-formed channel message lying whole in the buffer (the
    // bulk of any file), straight from the buffer; false, with nothing read, for any other event,
    // which parseEvent then reads by the general rules with the same result.
    bool parseChannelInPlace() noexcept;
    void parseAt();
    void parseMeta();
    // A data byte where an event begins: running status, kept across a meta or sysex event only
    // with a warning.
    void continueRunningStatus();
    // Ends the track at `endTick` for damage the warnings accept.
    void endTrack(std::uint64_t endTick, const Unreadable& damage);
    std::uint32_t readNumber() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const std::uint8_t byte = readByte();
            value = value << 7 | (byte & 0x7F);
            if ((byte & 0x80) == 0) return value;
        }
        return readLongNumber(value);
    }
    // The rest of a number whose first 4 bytes gave `value`.
    std::uint32_t readLongNumber(std::uint32_t value);
    std::uint8_t readByte() {
        std::uint8_t byte = 0;
        if (!stream.get(byte)) truncated();
        return byte;
    }
    [[noreturn]] void truncated() const;
    // Appends the current packet's data to `out`, within MaxMessageBytes.
    void appendData(std::vector<std::uint8_t>& out);

    ChunkStream stream;
    ReadWarnings* warnings;
    std::uint32_t index;
    bool cutByFileEnd;
    std::uint8_t runningStatus = 0; // 0: none in effect
    std::uint8_t cancelledBy = 0;   // status of a meta or sysex event since runningStatus, 0: none
    std::uint64_t cancelledAt = 0;  // its offset
    std::uint64_t now = 0;
    std::uint64_t eventStart = 0;
    std::uint64_t statusOffset = 0;
    Kind kind = Kind::Meta;
    bool parsedAhead = false;     // current event read while taking a sysex; advance() starts there
    std::uint8_t channel[3] = {}; // the current channel message
    std::uint8_t channelSize = 0;
    std::uint32_t dataLength = 0; // of the current sysex, packet or meta event, still unread
    std::uint32_t tempoValue = 0;
};

inline bool TrackCursor::parseChannelInPlace() noexcept {
    // The longest such event: a delta time of 4 bytes, a status and 2 data bytes.
    constexpr std::size_t Longest = 7;
    if (stream.available() < Longest) return false;
    const std::uint8_t* const start = stream.window();
    const std::uint8_t* p = start;
    std::uint32_t delta = 0;
    for (int i = 0;; ++i) {
        if (i == 4) return false; // a long number, whose warning is the general road's
        const std::uint8_t byte = *p++;
        delta = delta << 7 | (byte & 0x7F);
        if ((byte & 0x80) == 0) break;
    }
    if (delta > std::numeric_limits<std::uint64_t>::max() - now) return false;
    // `p` is at the status, or at the first data byte under running status.
    const bool running = *p < 0x80;
    if (running && (runningStatus == 0 || cancelledBy != 0)) return false; // a repair, or damage
    if (*p >= 0xF0) return false;
    const std::uint8_t status = running ? runningStatus : *p;
    const std::size_t size = (status & 0xE0) == 0xC0 ? 2 : 3;
    const std::uint8_t* const data = running ? p : p + 1;
    if (data[0] >= 0x80 || (size == 3 && data[1] >= 0x80)) return false;
    // Well formed: the state parseAt leaves after it.
    eventStart = stream.offset();
    statusOffset = eventStart + static_cast<std::uint64_t>(p - start);
    now += delta;
    runningStatus = status;
    cancelledBy = 0;
    channel[0] = status;
    channel[1] = data[0];
    channel[2] = size == 3 ? data[1] : 0;
    channelSize = static_cast<std::uint8_t>(size);
    kind = Kind::Channel;
    stream.consume(static_cast<std::size_t>(data - start) + size - 1);
    return true;
}

} // namespace midi
