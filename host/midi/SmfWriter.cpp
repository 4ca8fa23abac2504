/*
 * Streams timed MIDI messages into a single-track Standard MIDI File, built in a temporary file
 * that finish() commits once it is complete. add() turns a sample into a tick and the tick into a
 * delta time from the previous event, then encodes the usual short message straight into the
 * buffer or hands it to addEvent(). Bytes gather in one buffer that drain() empties to the stream,
 * while trackLength counts the track body for the length field that finish() fills in. Samples
 * must not decrease from one message to the next, and nothing can be added after finish().
 */
#include "host/midi/SmfWriter.h"

#include "host/midi/MaxMessageBytes.h"
#include "host/midi/SampleClock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace midi {
namespace {

constexpr std::uint32_t MaxDelta = 0x0FFFFFFF;           // the most a four-byte number holds
constexpr std::uint64_t MaxTrackLength = 0xFFFFFFFF;     // the chunk length field's width
constexpr long TrackLengthOffset = 14 + 4;               // after MThd's 14 bytes and "MTrk"
constexpr std::size_t LongestNumber = 4;                 // bytes of a variable-length number
constexpr std::uint8_t EmptyText[] = {0xFF, 0x01, 0x00}; // a meta event every reader passes over
constexpr std::uint8_t EndOfTrack[] = {0x00, 0xFF, 0x2F, 0x00};

// Needs at least one byte, which add() ensures by turning empty messages away first. Types 0xC0
// and 0xD0 carry one data byte, the others two. A wrong size or a data byte of 0x80 or more, as in
// 90 3C 80, sends the message down the escape path of addEvent() instead.
bool isChannelMessage(const std::uint8_t* bytes, std::size_t size) {
    if (bytes[0] < 0x80 || bytes[0] >= 0xF0) return false;
    const std::uint8_t type = bytes[0] & 0xF0;
    if (size != (type == 0xC0 || type == 0xD0 ? 2u : 3u)) return false;
    for (std::size_t i = 1; i < size; ++i) {
        if (bytes[i] >= 0x80) return false;
    }
    return true;
}

// Must agree with encodeNumber(), because addEvent() checks the space left by this count before it
// writes: 127 takes one byte, 128 takes two, and zero still takes one.
std::size_t numberSize(std::uint32_t value) {
    std::size_t size = 1;
    while (value >>= 7)
        ++size;
    return size;
}

// Writes `value` (at most MaxDelta) as a variable-length number at `at`; returns its size. Straight
// code for each size: nearly every delta time takes one or two bytes.
std::size_t encodeNumber(std::uint32_t value, std::uint8_t* at) {
    if (value < (1u << 7)) {
        at[0] = static_cast<std::uint8_t>(value);
        return 1;
    }
    // Seven bits go in each byte, highest first, with the top bit set on all but the last: 300
    // becomes 82 2C, since 300 >> 7 is 2 and 300 & 0x7F is 0x2C.
    if (value < (1u << 14)) {
        at[0] = static_cast<std::uint8_t>(0x80 | (value >> 7));
        at[1] = static_cast<std::uint8_t>(value & 0x7F);
        return 2;
    }
    if (value < (1u << 21)) {
        at[0] = static_cast<std::uint8_t>(0x80 | (value >> 14));
        at[1] = static_cast<std::uint8_t>(0x80 | ((value >> 7) & 0x7F));
        at[2] = static_cast<std::uint8_t>(value & 0x7F);
        return 3;
    }
    at[0] = static_cast<std::uint8_t>(0x80 | (value >> 21));
    at[1] = static_cast<std::uint8_t>(0x80 | ((value >> 14) & 0x7F));
    at[2] = static_cast<std::uint8_t>(0x80 | ((value >> 7) & 0x7F));
    at[3] = static_cast<std::uint8_t>(value & 0x7F);
    return 4;
}

// " (No space left on device)": the cause a failed call left in errno, if any.
std::string reason(int error) { return error != 0 ? std::string(" (") + std::strerror(error) + ")" : ""; }

FileHandle openTemporary(const std::filesystem::path& path) {
#ifdef _WIN32
    FileHandle stream(_wfopen(path.c_str(), L"wb"));
#else
    FileHandle stream(std::fopen(path.c_str(), "wb"));
#endif
    // The writer's own buffer is the only one: each drain is one system call.
    if (stream) std::setvbuf(stream.get(), nullptr, _IONBF, 0);
    return stream;
}

} // namespace

SmfWriter::SmfWriter(const std::filesystem::path& target, std::uint32_t sampleRate)
    : SmfWriter(target, sampleRate, chooseFileTiming(sampleRate)) {}

SmfWriter::SmfWriter(const std::filesystem::path& target, std::uint32_t sampleRate, const FileTiming& timing)
    : file(target), sampleRate(sampleRate), fileTiming(timing) {
    // Both arguments are checked before the temporary is opened.
    if (sampleRate == 0) throw std::invalid_argument("sample rate of zero");
    if (!resolvesEverySample(timing, sampleRate)) {
        throw std::invalid_argument("timing cannot place every sample exactly");
    }
    const TickLength length = fileTiming.tickLength();
    // Equality means one tick lasts exactly one sample, so add() can take the sample number as the
    // tick and skip the 128-bit division. The product is widened first because it may not fit in
    // 64 bits.
    tickPerSample = UInt128{length.numerator} * sampleRate == length.denominator;
    out = openTemporary(file.temporary());
    if (!out) throw std::runtime_error(file.name() + ": cannot create" + reason(errno));
    buffer = std::make_unique<std::uint8_t[]>(BufferBytes);
    // A failure from here on closes the stream and removes the temporary as the members go.
    writeStart();
}

void SmfWriter::writeStart() {
    const std::uint16_t word = fileTiming.division.word();
    // Format 0 with one track. The last four bytes are the track's length, left at zero until
    // finish() knows it.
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
    // put() has just counted these 22 bytes, but the chunk length covers only what comes after the
    // length field.
    trackLength = 0;
    // An SMPTE division fixes the tick's length by itself; any other needs a tempo, written at
    // tick 0 as three bytes, so that 500000 goes out as 07 A1 20.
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
}

bool SmfWriter::add(std::uint64_t sample, const std::uint8_t* bytes, std::size_t size) {
    if (finished) throw std::logic_error("message added after finish");
    // Equal samples are allowed and give a delta time of 0; an earlier one could make the unsigned
    // subtraction below wrap.
    if (sample < lastSample) throw std::invalid_argument("message sample before the previous message's");
    if (size == 0) return false;
    if (size > MaxMessageBytes) throw std::length_error("message longer than the largest a file may hold");
    if (failed) failWriting();
    std::uint64_t tick = sample;
    if (!tickPerSample) {
        // With ticks of 1/96000 s at 48000 Hz, sample 3 gives tick 5: that is 2.5 samples, and a
        // half rounds up to 3, while tick 4 still belongs to sample 2.
        const std::optional<std::uint64_t> exact = firstTickAtSample(sample, fileTiming.tickLength(), sampleRate);
        if (!exact) throw std::length_error("sample beyond the ticks a file can count");
        tick = *exact;
    }
    const std::uint64_t delta = tick - lastTick;

    // The usual event: a channel message less than the longest delta time after the one before
    // (a gap of exactly that long is bridged too), written straight into the buffer.
    if (delta < MaxDelta && isChannelMessage(bytes, size)) {
        // Checks for the largest event, four bytes of delta time and three of message, and keeps
        // room for the end-of-track event. Since every accepted event leaves those four bytes
        // free, the subtraction cannot wrap and finish() can always fit its ending.
        if (LongestNumber + 3 > MaxTrackLength - sizeof EndOfTrack - trackLength) {
            throw std::length_error("track longer than a chunk can hold");
        }
        std::uint8_t* const at = room(LongestNumber + 3);
        std::size_t written = encodeNumber(static_cast<std::uint32_t>(delta), at);
        at[written] = bytes[0];
        at[written + 1] = bytes[1];
        if (size == 3) at[written + 2] = bytes[2];
        written += size;
        used += written;
        trackLength += written;
        lastSample = sample;
        lastTick = tick;
        return true;
    }
    addEvent(sample, tick, bytes, size);
    return true;
}

void SmfWriter::addEvent(std::uint64_t sample, std::uint64_t tick, const std::uint8_t* bytes, std::size_t size) {
    enum class Form { Channel, Sysex, Escape };
    Form form = Form::Escape;
    if (isChannelMessage(bytes, size)) {
        form = Form::Channel;
    } else if (bytes[0] == 0xF0 && size >= 2 && bytes[size - 1] == 0xF7) {
        // A complete F0 ... F7 message is stored with its F0 as the event's status, so the length
        // leaves that byte out: F0 7E F7 becomes F0 02 7E F7. Everything else is escaped whole
        // behind an F7, so F8 becomes F7 01 F8.
        form = Form::Sysex;
    }
    // A gap longer than one delta time is bridged with empty text events.
    std::uint64_t delta = tick - lastTick;
    // A gap of 0x10000000 ticks gives one bridge and a remaining delta time of 1.
    const std::uint64_t bridges = delta / MaxDelta;
    delta -= bridges * MaxDelta;
    const std::uint32_t length =
        form == Form::Sysex ? static_cast<std::uint32_t>(size - 1) : static_cast<std::uint32_t>(size);
    const std::uint64_t needed = bridges * (4 + sizeof EmptyText) + numberSize(static_cast<std::uint32_t>(delta)) +
                                 (form == Form::Channel ? size : 1 + numberSize(length) + length);
    // Checked before the first byte is put, so a refused message leaves the track as it was. It
    // also bounds the loop below, as each bridge costs seven bytes.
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
    lastSample = sample;
    lastTick = tick;
}

void SmfWriter::finish() {
    if (finished) throw std::logic_error("finish called twice");
    if (failed) failWriting();
    put(EndOfTrack, sizeof EndOfTrack);
    // The buffered bytes belong at the end of the file, so they must go out before the seek back
    // to the length field.
    drain();
    const std::uint8_t length[] = {static_cast<std::uint8_t>(trackLength >> 24),
                                   static_cast<std::uint8_t>(trackLength >> 16),
                                   static_cast<std::uint8_t>(trackLength >> 8), static_cast<std::uint8_t>(trackLength)};
    if (std::fseek(out.get(), TrackLengthOffset, SEEK_SET) != 0 ||
        std::fwrite(length, 1, sizeof length, out.get()) != sizeof length) {
        failWriting();
    }
    // Closing can also report a failed write, so it is checked before the commit. release() gives
    // up ownership first, so that the handle does not close the stream again.
    if (std::fclose(out.release()) != 0) failWriting();
    file.commit();
    finished = true;
}

// Returns the place for `size` contiguous bytes, at most BufferBytes, without claiming them: the
// caller advances `used` and trackLength by what it really wrote.
std::uint8_t* SmfWriter::room(std::size_t size) {
    if (BufferBytes - used < size) drain();
    return buffer.get() + used;
}

void SmfWriter::put(const std::uint8_t* bytes, std::size_t size) {
    trackLength += size;
    if (size <= BufferBytes - used) {
        std::memcpy(buffer.get() + used, bytes, size);
        used += size;
        return;
    }
    // Earlier bytes must reach the file first to keep the order, whichever way these go.
    drain();
    // More than the buffer holds (a long system exclusive) goes to the file as it stands.
    if (size >= BufferBytes) {
        if (std::fwrite(bytes, 1, size, out.get()) != size) failWriting();
        return;
    }
    std::memcpy(buffer.get(), bytes, size);
    used = size;
}

void SmfWriter::putNumber(std::uint32_t value) {
    std::uint8_t bytes[LongestNumber];
    const std::size_t size = encodeNumber(value, bytes);
    put(bytes, size);
}

void SmfWriter::drain() {
    if (used == 0) return;
    const std::size_t size = used;
    // Cleared before the write, so that bytes of a failed write are not sent a second time.
    used = 0;
    if (std::fwrite(buffer.get(), 1, size, out.get()) != size) failWriting();
}

// Always throws. The first failure's errno is kept, so later calls from add() or finish() report
// the original cause; EIO stands in when errno was zero.
void SmfWriter::failWriting() {
    // Bytes already lost leave a file that must never reach the target, whatever follows.
    if (!failed) error = errno;
    failed = true;
    throw std::runtime_error(file.name() + ": cannot write (" + std::strerror(error != 0 ? error : EIO) + ")");
}

} // namespace midi
