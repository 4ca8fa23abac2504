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

std::size_t channelMessageSize(std::uint8_t status) {
    const std::uint8_t type = status & 0xF0;
    return type == 0xC0 || type == 0xD0 ? 2 : 3;
}

using text::hexByte;

} // namespace

TrackCursor::TrackCursor(std::filebuf& file, std::uint64_t begin, std::uint64_t end, std::size_t bufferSize)
    : stream(file, begin, end, bufferSize), eventStart(begin), statusOffset(begin) {}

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

void TrackCursor::advance() {
    if (parsedAhead) {
        parsedAhead = false;
    } else if (kind != Kind::End) {
        parseEvent();
    } else {
        return;
    }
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
    while (out.back() != 0xF7) {
        parseEvent();
        if (kind != Kind::Packet) {
            parsedAhead = true;
            return;
        }
        appendData(out);
    }
}

void TrackCursor::appendData(std::vector<std::uint8_t>& out) {
    if (dataLength > MaxMessageBytes - out.size()) {
        throw MidiFileError(statusOffset, "message longer than " + std::to_string(MaxMessageBytes >> 20) + " MiB");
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
    eventStart = stream.offset();
    const std::uint32_t delta = readNumber();
    if (delta > std::numeric_limits<std::uint64_t>::max() - now) throw MidiFileError(eventStart, "time overflow");
    now += delta;

    statusOffset = stream.offset();
    std::uint8_t first = readByte();
    std::uint8_t status = first;
    channelSize = 0;
    if (first < 0x80) {
        if (runningStatus == 0) throw MidiFileError(statusOffset, "running status with no status");
        status = runningStatus;
        channel[channelSize++] = status;
        channel[channelSize++] = first;
    } else if (first < 0xF0) {
        runningStatus = status;
        channel[channelSize++] = status;
    } else if (first == SysexStatus || first == PacketStatus) {
        runningStatus = 0;
        dataLength = readNumber();
        if (dataLength > stream.remaining()) truncated();
        kind = first == SysexStatus ? Kind::Sysex : Kind::Packet;
        return;
    } else if (first == MetaStatus) {
        runningStatus = 0;
        const std::uint8_t type = readByte();
        dataLength = readNumber();
        if (dataLength > stream.remaining()) truncated();
        if (type == EndOfTrackType) {
            kind = Kind::End;
        } else if (type == TempoType) {
            if (dataLength != 3) {
                throw MidiFileError(statusOffset, "tempo event of " + std::to_string(dataLength) + " bytes");
            }
            std::uint8_t value[3];
            stream.read(value, 3);
            tempoValue = std::uint32_t{value[0]} << 16 | std::uint32_t{value[1]} << 8 | value[2];
            kind = Kind::Tempo;
        } else {
            kind = Kind::Meta;
        }
        return;
    } else {
        throw MidiFileError(statusOffset, "unsupported status byte " + hexByte(first));
    }

    const std::size_t size = channelMessageSize(status);
    while (channelSize < size) {
        const std::uint64_t at = stream.offset();
        const std::uint8_t data = readByte();
        if (data >= 0x80) throw MidiFileError(at, "expected a data byte, found " + hexByte(data));
        channel[channelSize++] = data;
    }
    kind = Kind::Channel;
}

std::uint32_t TrackCursor::readNumber() {
    const std::uint64_t start = stream.offset();
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t byte = readByte();
        value = value << 7 | (byte & 0x7F);
        if ((byte & 0x80) == 0) return value;
    }
    throw MidiFileError(start, "variable-length number longer than 4 bytes");
}


void TrackCursor::truncated() const { throw MidiFileError(eventStart, "truncated event"); }

} // namespace midi
