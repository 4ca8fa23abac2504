#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace midi {

// Damage found in a MIDI file, or a file that uses something this library does not read. `offset`
// is the file offset of the offending field (a chunk's length, a status byte, the first byte of a
// variable-length number, ...), so the damage can be found with a hex viewer.
class MidiFileError : public std::runtime_error {
public:
    // what() reads "offset <offset>: <text>".
    MidiFileError(std::uint64_t offset, const std::string& text);

    std::uint64_t offset() const noexcept { return where; }
    // The description alone, without the offset.
    const std::string& text() const noexcept { return description; }

private:
    std::uint64_t where;
    std::string description;
};

} // namespace midi
