/*
 * Reads one track chunk as a sequence of events, handing messages and tempo changes to the caller
 * and passing over other meta events. What the inline channel read in advance() declines goes
 * through advanceGenerally(), parseEvent() and parseAt(), which set the event's kind and leave
 * sysex and escape data unread in the stream. The caller must therefore take such a message with
 * takeMessage() before advancing, or its data would be parsed as events. Bytes that form no event
 * are thrown as Unreadable, which parseEvent() catches to end the track.
 */
#include "host/midi/TrackCursor.h"

#include "host/common/TextFormat.h"
#include "host/midi/MaxMessageBytes.h"
#include "host/midi/MidiFileError.h"

#include <limits>
#include <string>

namespace midi {
namespace {

constexpr std::uint8_t SysexStatus = 0xF0;
constexpr std::uint8_t PacketStatus = 0xF7;
constexpr std::uint8_t MetaStatus = 0xFF;
constexpr std::uint8_t EndOfTrackType = 0x2F;
constexpr std::uint8_t TempoType = 0x51;
constexpr std::uint32_t TempoBytes = 3;
constexpr const char* TrackEnded = "track ended there";

// Counts the status byte too: program change (C0) and channel pressure (D0) carry one data byte,
// the other channel messages two.
std::size_t channelMessageSize(std::uint8_t status) {
    const std::uint8_t type = status & 0xF0;
    return type == 0xC0 || type == 0xD0 ? 2 : 3;
}

using text::hexByte;

// A meta event's name as a person knows it, for saying which one was damaged.
std::string metaName(std::uint8_t type) {
    switch (type) {
        case 0x01:
            return "text event";
        case 0x02:
            return "copyright notice";
        case 0x03:
            return "track name";
        case 0x04:
            return "instrument name";
        case 0x05:
            return "lyric";
        case 0x06:
            return "marker";
        case 0x07:
            return "cue point";
        case 0x20:
            return "channel prefix";
        case 0x21:
            return "port prefix";
        case EndOfTrackType:
            return "end-of-track event";
        case TempoType:
            return "tempo event";
        case 0x54:
            return "SMPTE offset";
        case 0x58:
            return "time signature";
        case 0x59:
            return "key signature";
        case 0x7F:
            return "sequencer-specific event";
        default:
            return "meta event " + hexByte(type);
    }
}

// What cancelled running status, as the warning names it.
struct Canceller {
    Repair kind;
    const char* name;
};

// The default is the F7 escape: cancelledBy is otherwise only FF or F0 when this is called.
Canceller canceller(std::uint8_t status) {
    switch (status) {
        case MetaStatus:
            return {Repair::RunningStatusAfterMeta, "a meta event"};
        case SysexStatus:
            return {Repair::RunningStatusAfterSysex, "a system exclusive event"};
        default:
            return {Repair::RunningStatusAfterEscape, "an escape event"};
    }
}

} // namespace

struct TrackCursor::Unreadable {
    Repair kind;
    Damage damage;
};

TrackCursor::TrackCursor(std::streambuf& file, std::uint64_t begin, std::uint64_t end, std::size_t bufferSize,
                         std::uint32_t index, ReadWarnings& warnings, bool cutByFileEnd)
    : stream(file, begin, end, bufferSize),
      warnings(&warnings),
      index(index),
      cutByFileEnd(cutByFileEnd),
      eventStart(begin),
      statusOffset(begin) {}

// Channel, Sysex and Packet all count as messages. Ask between advance() and takeMessage(): taking
// a sysex may already have moved `kind` on to the event after it.
TrackCursor::Event TrackCursor::event() const noexcept {
    switch (kind) {
        case Kind::Tempo:
            return Event::Tempo;
        case Kind::End:
            return Event::End;
        default:
            return Event::Message;
    }
}

void TrackCursor::start(std::uint64_t startTick) {
    now = startTick;
    advance();
}

void TrackCursor::advanceGenerally() {
    // Tested before End, because the event read ahead may itself be the end of the track, whose
    // buffer is still to be released below.
    if (parsedAhead) {
        parsedAhead = false;
    } else if (kind != Kind::End) {
        parseEvent();
    } else {
        return;
    }
    // An event read ahead goes through this loop as well, so a meta event that interrupted a sysex
    // has its data skipped here.
    for (;;) {
        if (kind == Kind::Meta) {
            stream.skip(dataLength);
        } else if (kind == Kind::Packet && dataLength == 0) {
            // An empty escape sends nothing.
        } else {
            break;
        }
        parseEvent();
    }
    // A finished track keeps no buffer, so memory follows the tracks still playing.
    if (kind == Kind::End) stream.release();
}

// An escape is only its own packet, while a sysex gathers continuations until its last byte is F7.
// For example, F0 03 43 12 00 followed, after a delta time, by F7 02 01 F7 gives F0 43 12 00 01
// F7.
void TrackCursor::takeMessage(std::vector<std::uint8_t>& out) {
    out.clear();
    switch (kind) {
        case Kind::Channel:
            out.assign(channel, channel + channelSize);
            return;
        case Kind::Packet:
            appendData(out);
            return;
        case Kind::Sysex:
            out.push_back(SysexStatus);
            appendData(out);
            break;
        default:
            return;
    }
    // `out` holds at least F0 here, so back() is valid even for a sysex with no data.
    while (out.back() != 0xF7) {
        parseEvent();
        if (kind != Kind::Packet) {
            // The event that ended the sysex is already parsed, so advance() must use it rather
            // than read another. Damage in a continuation also arrives here, as End, and the bytes
            // gathered so far are still the message.
            parsedAhead = true;
            return;
        }
        appendData(out);
    }
}

void TrackCursor::appendData(std::vector<std::uint8_t>& out) {
    // Checked before resizing, so an oversized length allocates nothing. The subtraction cannot
    // wrap, since `out` never passes the limit. The offset reported is that of the packet that
    // would cross it.
    if (dataLength > MaxMessageBytes - out.size()) {
        throw MidiFileError(statusOffset, index,
                            "message longer than " + std::to_string(MaxMessageBytes >> 20) + " MiB");
    }
    const std::size_t start = out.size();
    out.resize(start + dataLength);
    stream.read(out.data() + start, dataLength);
    dataLength = 0;
}

void TrackCursor::parseEvent() {
    if (stream.atEnd()) {
        kind = Kind::End;
        return;
    }
    // parseAt() adds the delta time before it can find damage, so the old tick is kept. With the
    // last event at 960, a delta of 480 and then a status of F4 end the track at 960, not 1440.
    const std::uint64_t before = now;
    try {
        parseAt();
    } catch (const Unreadable& damage) {
        endTrack(before, damage);
    }
}

void TrackCursor::endTrack(std::uint64_t endTick, const Unreadable& damage) {
    // A chunk that the file's end cut short was warned about when the file was opened.
    const bool cutOff = damage.kind == Repair::TruncatedEvent || damage.kind == Repair::EventPastChunkEnd;
    if (!(cutByFileEnd && cutOff)) warnings->met(damage.kind, [&] { return damage.damage; });
    now = endTick;
    kind = Kind::End;
}

void TrackCursor::parseAt() {
    eventStart = stream.offset();
    const std::uint32_t delta = readNumber();
    if (delta > std::numeric_limits<std::uint64_t>::max() - now) {
        // Not an Unreadable, so parseEvent() lets it through and it reaches the caller in lenient
        // mode too.
        throw MidiFileError(eventStart, index, "time overflow");
    }
    now += delta;

    statusOffset = stream.offset();
    std::uint8_t first = readByte();
    std::uint8_t status = first;
    channelSize = 0;
    if (first < 0x80) {
        // With no status at all this throws; with a cancelled one it warns and returns, leaving
        // runningStatus to be used.
        if (runningStatus == 0 || cancelledBy != 0) continueRunningStatus();
        status = runningStatus;
        channel[channelSize++] = status;
        // The byte already read is the first data byte, so the loop below reads one fewer: under
        // status 90, the bytes 3C 40 give 90 3C 40.
        channel[channelSize++] = first;
    } else if (first < 0xF0) {
        runningStatus = status;
        cancelledBy = 0;
        channel[channelSize++] = status;
    } else if (first == SysexStatus || first == PacketStatus) {
        // runningStatus itself is left alone, so that a data byte after this event can still be
        // read under it, with a warning.
        cancelledBy = first;
        cancelledAt = statusOffset;
        dataLength = readNumber();
        kind = first == SysexStatus ? Kind::Sysex : Kind::Packet;
        // Later reads and skips of the data rely on this check to stay inside the chunk.
        if (dataLength > stream.remaining()) {
            const char* name = first == SysexStatus ? "system exclusive event" : "escape event";
            throw Unreadable{Repair::EventPastChunkEnd,
                             {statusOffset, index, std::string(name) + " longer than its chunk", TrackEnded, {}}};
        }
        return;
    } else if (first == MetaStatus) {
        parseMeta();
        return;
    } else {
        throw Unreadable{Repair::UnsupportedStatus,
                         {statusOffset, index, "unsupported status byte " + hexByte(first), TrackEnded, {}}};
    }

    const std::size_t size = channelMessageSize(status);
    while (channelSize < size) {
        const std::uint64_t at = stream.offset();
        const std::uint8_t data = readByte();
        if (data >= 0x80) {
            throw Unreadable{Repair::StatusWhereDataBelongs,
                             {at, index, "expected a data byte, found " + hexByte(data), TrackEnded, {}}};
        }
        channel[channelSize++] = data;
    }
    kind = Kind::Channel;
}

void TrackCursor::parseMeta() {
    cancelledBy = MetaStatus;
    cancelledAt = statusOffset;
    const std::uint8_t type = readByte();
    dataLength = readNumber();
    if (dataLength > stream.remaining()) {
        throw Unreadable{Repair::EventPastChunkEnd,
                         {statusOffset, index, metaName(type) + " longer than its chunk", TrackEnded, {}}};
    }
    kind = Kind::Meta;
    if (type == EndOfTrackType) {
        kind = Kind::End;
        // The length check above keeps this subtraction from wrapping.
        if (const std::uint64_t after = stream.remaining() - dataLength; after > 0) {
            warnings->met(Repair::EventsAfterEndOfTrack, [&] {
                return Damage{
                    statusOffset, index, std::to_string(after) + " bytes after the end-of-track event", "not read", {}};
            });
        }
    } else if (type == TempoType && dataLength == TempoBytes) {
        std::uint8_t value[TempoBytes];
        stream.read(value, TempoBytes);
        // Three bytes, most significant first: 07 A1 20 is 500000 microseconds, or 120 quarter
        // notes a minute.
        tempoValue = std::uint32_t{value[0]} << 16 | std::uint32_t{value[1]} << 8 | value[2];
        dataLength = 0;
        kind = Kind::Tempo;
    } else if (type == TempoType) {
        const bool longer = dataLength > TempoBytes;
        warnings->met(longer ? Repair::LongTempo : Repair::ShortTempo, [&] {
            return Damage{statusOffset,
                          index,
                          "tempo event of " + std::to_string(dataLength) + " bytes",
                          longer ? "its first 3 read" : "ignored",
                          {}};
        });
        // The kind is still Meta and dataLength still counts the bytes, so advanceGenerally()
        // skips them.
        if (!longer) return;
        std::uint8_t value[TempoBytes];
        stream.read(value, TempoBytes);
        tempoValue = std::uint32_t{value[0]} << 16 | std::uint32_t{value[1]} << 8 | value[2];
        stream.skip(dataLength - TempoBytes);
        dataLength = 0;
        kind = Kind::Tempo;
    }
    if (kind == Kind::Tempo && tempoValue == 0) {
        // A quarter note of no time would put everything after it at one sample.
        warnings->met(Repair::ZeroTempo, [&] {
            return Damage{statusOffset,
                          index,
                          "tempo of 0 microseconds per quarter note",
                          "ignored, the tempo before it kept",
                          {}};
        });
        // As a Meta event with no data left it is passed over, and the caller never sees the
        // tempo.
        kind = Kind::Meta;
    }
}

void TrackCursor::continueRunningStatus() {
    if (runningStatus == 0) {
        throw Unreadable{Repair::NoStatus, {statusOffset, index, "running status with no status", TrackEnded, {}}};
    }
    const Canceller before = canceller(cancelledBy);
    warnings->met(before.kind, [&] {
        // Points at the event that cancelled the status, not at the data byte that revealed it.
        return Damage{cancelledAt,
                      index,
                      std::string("running status after ") + before.name,
                      "status " + hexByte(runningStatus) + " kept in force",
                      {}};
    });
    // Clearing this puts the status back in force, so the messages that follow under it bring no
    // further warning.
    cancelledBy = 0;
}

// Continues in 64 bits, where a value that fitted 32 bits cannot overflow when shifted by 7. The
// bytes 81 80 80 80 00 arrive as 2097152 after four and end as 268435456. Leading 80 bytes add
// nothing, so 80 80 80 80 05 is 5.
std::uint32_t TrackCursor::readLongNumber(std::uint32_t value) {
    // readNumber() has already consumed four bytes, so the number began that far back.
    const std::uint64_t start = stream.offset() - 4;
    if (warnings->strict()) throw MidiFileError(start, index, "variable-length number longer than 4 bytes");
    std::uint64_t wide = value;
    std::uint64_t bytes = 4;
    for (;;) {
        const std::uint8_t byte = readByte();
        ++bytes;
        wide = wide << 7 | (byte & 0x7F);
        if (wide > std::numeric_limits<std::uint32_t>::max()) {
            throw Unreadable{Repair::NumberBeyond32Bits,
                             {start, index, "variable-length number beyond 32 bits", TrackEnded, {}}};
        }
        if ((byte & 0x80) == 0) break;
    }
    warnings->met(Repair::LongNumber, [&] {
        return Damage{start, index, "variable-length number of " + std::to_string(bytes) + " bytes",
                      "read as " + std::to_string(wide), "variable-length number longer than 4 bytes"};
    });
    return static_cast<std::uint32_t>(wide);
}

// Reached when readByte() finds the chunk used up; the offset given is where the event began, not
// where the bytes ran out.
void TrackCursor::truncated() const {
    throw Unreadable{Repair::TruncatedEvent, {eventStart, index, "truncated event", TrackEnded, {}}};
}

} // namespace midi
