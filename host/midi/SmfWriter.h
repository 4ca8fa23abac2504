#pragma once

#include "host/common/OutputFile.h"
#include "host/midi/FileTiming.h"
#include "platform/File16.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

namespace midi {

// Writes messages stamped with sample positions as a format-0 Standard MIDI File whose ticks read
// back, with the file's own division and tempo, as exactly those samples. The file is streamed to an
// OutputFile's temporary and moved onto the target by finish(), so the target is never seen half
// written; a writer dropped without finish() removes the temporary.
//
// Every message keeps its bytes: a channel message with the right number of data bytes is written
// as is (without running status), a system exclusive from F0 to F7 as a sysex event, and anything
// else (a lone status, real-time or system common bytes, an unterminated sysex, arbitrary bytes) as
// an escape packet, which a reader sends as it stands.
//
// The track is kept in a buffer of the writer's own and handed to the file in one system call
// whenever the buffer is full, since a stream call per event would cost more than the event. So a
// disk that fills up may be noticed by a later add() than the one whose bytes were lost, and at the
// latest by finish(); either way nothing reaches the target.
class SmfWriter {
public:
    static constexpr std::size_t BufferBytes = 64 * 1024;

    // Starts writing `target` at `sampleRate` (above zero) with chooseFileTiming(sampleRate).
    // Throws std::runtime_error when the temporary file cannot be created.
    SmfWriter(const std::filesystem::path& target, std::uint32_t sampleRate);
    // As above with a given timing; throws std::invalid_argument unless
    // resolvesEverySample(timing, sampleRate).
    SmfWriter(const std::filesystem::path& target, std::uint32_t sampleRate, const FileTiming& timing);

    SmfWriter(const SmfWriter&) = delete;
    SmfWriter& operator=(const SmfWriter&) = delete;

    // Appends a message at `sample`, which must not be before the previous message's. False, with
    // nothing written, for an empty message. Throws std::invalid_argument for a sample out of order,
    // std::length_error for a message over MaxMessageBytes or a track reaching 4 GiB,
    // std::runtime_error ("TARGET: cannot write (reason)") when writing has failed, now or before,
    // and std::logic_error after finish().
    bool add(std::uint64_t sample, const std::uint8_t* bytes, std::size_t size);
    bool add(std::uint64_t sample, std::span<const std::uint8_t> bytes) {
        return add(sample, bytes.data(), bytes.size());
    }

    // Ends the track, completes the file and moves it onto the target, replacing any file there.
    // Throws std::runtime_error on failure, when the temporary is removed (by the destructor), and
    // std::logic_error when called again.
    void finish();

    // Where the file is written until finish() moves it onto the target.
    const std::filesystem::path& temporaryPath() const noexcept { return file.temporary(); }

private:
    // The header and the track's opening tempo event.
    void writeStart();
    // Any message in any form at `tick`, gaps of more than one delta time included: what add()
    // does not write itself.
    void addEvent(std::uint64_t sample, std::uint64_t tick, const std::uint8_t* bytes, std::size_t size);
    // Where `size` more bytes go in the buffer, handing the buffer to the file first when they
    // would not fit; `size` is at most BufferBytes.
    std::uint8_t* room(std::size_t size);
    void put(const std::uint8_t* bytes, std::size_t size);
    void putNumber(std::uint32_t value);
    // Hands the buffered bytes to the file.
    void drain();
    // Throws std::runtime_error naming the target and the system's reason; every later add() and
    // finish() throws it again.
    [[noreturn]] void failWriting();

    OutputFile file; // before `out`, so that the stream is closed before the temporary is removed
    std::uint32_t sampleRate;
    FileTiming fileTiming;
    bool tickPerSample; // a tick lasts exactly one sample: a message's tick is its sample
    FileHandle out;     // unbuffered: the writer buffers
    std::unique_ptr<std::uint8_t[]> buffer;
    std::size_t used = 0; // bytes of `buffer` not yet handed to `out`
    std::uint64_t lastSample = 0;
    std::uint64_t lastTick = 0;
    std::uint64_t trackLength = 0; // bytes of the track chunk's body so far, buffered ones included
    bool finished = false;
    bool failed = false; // a write failed: the file is incomplete
    int error = 0;       // errno of that failure
};

} // namespace midi
