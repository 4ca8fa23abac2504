#include "host/midi/SmfWriter.h"

#include "host/midi/MaxMessageBytes.h"
#include "host/midi/SampleClock.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace midi {
namespace {

constexpr std::uint32_t MaxDelta = 0x0FFFFFFF;           // the most a four-byte number holds
constexpr std::uint64_t MaxTrackLength = 0xFFFFFFFF;     // the chunk length field's width
constexpr std::streamoff TrackLengthOffset = 14 + 4;     // after MThd's 14 bytes and "MTrk"
constexpr std::uint8_t EmptyText[] = {0xFF, 0x01, 0x00}; // a meta event every reader passes over
constexpr std::uint8_t EndOfTrack[] = {0x00, 0xFF, 0x2F, 0x00};

bool isChannelMessage(const std::uint8_t* bytes, std::size_t size) {
    if (bytes[0] < 0x80 || bytes[0] >= 0xF0) return false;
    const std::uint8_t type = bytes[0] & 0xF0;
    if (size != (type == 0xC0 || type == 0xD0 ? 2u : 3u)) return false;
    for (std::size_t i = 1; i < size; ++i) {
        if (bytes[i] >= 0x80) return false;
    }
    return true;
}

std::size_t numberSize(std::uint32_t value) {
    std::size_t size = 1;
    while (value >>= 7)
        ++size;
    return size;
}

// " (No space left on device)": the cause a failed call left in errno, if any.
std::string reason(int error) { return error != 0 ? std::string(" (") + std::strerror(error) + ")" : ""; }

} // namespace

SmfWriter::SmfWriter(const std::filesystem::path& target, std::uint32_t sampleRate)
    : SmfWriter(target, sampleRate, chooseFileTiming(sampleRate)) {}

SmfWriter::SmfWriter(const std::filesystem::path& target, std::uint32_t sampleRate, const FileTiming& timing)
    : file(target), sampleRate(sampleRate), fileTiming(timing) {
    if (sampleRate == 0) throw std::invalid_argument("sample rate of zero");
    if (!resolvesEverySample(timing, sampleRate)) {
        throw std::invalid_argument("timing cannot place every sample exactly");
    }
    out.open(file.temporary(), std::ios_base::out | std::ios_base::binary | std::ios_base::trunc);
    if (!out) throw std::runtime_error(file.name() + ": cannot create" + reason(errno));
    // A failure from here on closes the stream and removes the temporary as the members go.
    writeStart();
}

void SmfWriter::writeStart() {
    const std::uint16_t word = fileTiming.division.word();
    const std::uint8_t header[] = {'M',
                                   'T',
                                   'h',
                                   'd',
                                   0,
                                   0,
                                   0,
                                   6,
                                   0,
                                   0,
                                   0,
                                   1,
                                   static_cast<std::uint8_t>(word >> 8),
                                   static_cast<std::uint8_t>(word),
                                   'M',
                                   'T',
                                   'r',
                                   'k',
                                   0,
                                   0,
                                   0,
                                   0};
    put(header, sizeof header);
    trackLength = 0;
    if (!fileTiming.division.isSmpte()) {
        const std::uint32_t value = fileTiming.tempo;
        const std::uint8_t tempo[] = {0x00,
                                      0xFF,
                                      0x51,
                                      0x03,
                                      static_cast<std::uint8_t>(value >> 16),
                                      static_cast<std::uint8_t>(value >> 8),
                                      static_cast<std::uint8_t>(value)};
        put(tempo, sizeof tempo);
    }
    checkWritten();
}

bool SmfWriter::add(std::uint64_t sample, const std::uint8_t* bytes, std::size_t size) {
    if (finished) throw std::logic_error("message added after finish");
    if (sample < lastSample) throw std::invalid_argument("message sample before the previous message's");
    if (size == 0) return false;
    if (size > MaxMessageBytes) throw std::length_error("message longer than the largest a file may hold");
    const std::optional<std::uint64_t> tick = firstTickAtSample(sample, fileTiming.tickLength(), sampleRate);
    if (!tick) throw std::length_error("sample beyond the ticks a file can count");

    enum class Form { Channel, Sysex, Escape };
    Form form = Form::Escape;
    if (isChannelMessage(bytes, size)) {
        form = Form::Channel;
    } else if (bytes[0] == 0xF0 && size >= 2 && bytes[size - 1] == 0xF7) {
        form = Form::Sysex;
    }
    // A gap longer than one delta time is bridged with empty text events.
    std::uint64_t delta = *tick - lastTick;
    const std::uint64_t bridges = delta / MaxDelta;
    delta -= bridges * MaxDelta;
    const std::uint32_t length =
        form == Form::Sysex ? static_cast<std::uint32_t>(size - 1) : static_cast<std::uint32_t>(size);
    const std::uint64_t needed = bridges * (4 + sizeof EmptyText) + numberSize(static_cast<std::uint32_t>(delta)) +
                                 (form == Form::Channel ? size : 1 + numberSize(length) + length);
    if (needed > MaxTrackLength - sizeof EndOfTrack - trackLength) {
        throw std::length_error("track longer than a chunk can hold");
    }

    for (std::uint64_t i = 0; i < bridges; ++i) {
        putNumber(MaxDelta);
        put(EmptyText, sizeof EmptyText);
    }
    putNumber(static_cast<std::uint32_t>(delta));
    if (form == Form::Channel) {
        put(bytes, size);
    } else {
        const std::uint8_t status = form == Form::Sysex ? 0xF0 : 0xF7;
        put(&status, 1);
        putNumber(length);
        put(form == Form::Sysex ? bytes + 1 : bytes, length);
    }
    checkWritten();
    lastSample = sample;
    lastTick = *tick;
    return true;
}

void SmfWriter::finish() {
    if (finished) throw std::logic_error("finish called twice");
    put(EndOfTrack, sizeof EndOfTrack);
    const std::uint8_t length[] = {static_cast<std::uint8_t>(trackLength >> 24),
                                   static_cast<std::uint8_t>(trackLength >> 16),
                                   static_cast<std::uint8_t>(trackLength >> 8), static_cast<std::uint8_t>(trackLength)};
    out.seekp(TrackLengthOffset);
    out.write(reinterpret_cast<const char*>(length), sizeof length);
    out.close();
    checkWritten();
    file.commit();
    finished = true;
}

void SmfWriter::put(const std::uint8_t* bytes, std::size_t size) {
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    trackLength += size;
}

void SmfWriter::putNumber(std::uint32_t value) {
    std::uint8_t bytes[4];
    std::size_t size = numberSize(value);
    for (std::size_t i = size; i-- > 0; value >>= 7)
        bytes[i] = static_cast<std::uint8_t>((value & 0x7F) | 0x80);
    bytes[size - 1] &= 0x7F;
    put(bytes, size);
}

void SmfWriter::checkWritten() const {
    // The stream keeps no cause, but the call that failed has just set errno.
    if (!out) throw std::runtime_error(file.name() + ": cannot write" + reason(errno));
}

} // namespace midi
