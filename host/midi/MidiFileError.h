#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace midi {

// Damage found in a MIDI file, or a file that uses something this library does not read. `offset`
// is the file offset of the offending field (a chunk's length, a status byte, the first byte of a
// variable-length number, ...), so the damage can be found with a hex viewer.
class MidiFileError : public std::runtime_error {
public:
    // In the file's layout: what() reads "offset <offset>: <text>".
    MidiFileError(std::uint64_t offset, const std::string& text);
    // Inside the track chunk of index `track` (from 0): what() reads "track <track + 1>: <text> at
    // offset <offset>", as people count tracks.
    MidiFileError(std::uint64_t offset, std::uint32_t track, const std::string& text);

    std::uint64_t offset() const noexcept { return where; }
    std::optional<std::uint32_t> track() const noexcept { return inTrack; }
    // The description alone, without the place.
    const std::string& text() const noexcept { return description; }

private:
    std::uint64_t where;
    std::optional<std::uint32_t> inTrack;
    std::string description;
};

} // namespace midi
