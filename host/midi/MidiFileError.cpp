/*
 * Composes the full text once for what() and keeps its parts for callers that need them
 * separately.
 */
#include "host/midi/MidiFileError.h"

namespace midi {

MidiFileError::MidiFileError(std::uint64_t offset, const std::string& text)
    : std::runtime_error("offset " + std::to_string(offset) + ": " + text), where(offset), description(text) {}

// Widened before adding 1, so the highest 32-bit index does not wrap to track 0.
MidiFileError::MidiFileError(std::uint64_t offset, std::uint32_t track, const std::string& text)
    : std::runtime_error("track " + std::to_string(std::uint64_t{track} + 1) + ": " + text + " at offset " +
                         std::to_string(offset)),
      where(offset),
      inTrack(track),
      description(text) {}

} // namespace midi
