#pragma once

#include "host/common/OutputFile.h"
#include "host/midi/FileTiming.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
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
class SmfWriter {
public:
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
    // std::runtime_error when writing fails and std::logic_error after finish().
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
    void put(const std::uint8_t* bytes, std::size_t size);
    void putNumber(std::uint32_t value);
    void checkWritten() const;

    OutputFile file; // before `out`, so that the stream is closed before the temporary is removed
    std::uint32_t sampleRate;
    FileTiming fileTiming;
    std::ofstream out;
    std::uint64_t lastSample = 0;
    std::uint64_t lastTick = 0;
    std::uint64_t trackLength = 0; // bytes of the track chunk's body so far
    bool finished = false;
};

} // namespace midi
