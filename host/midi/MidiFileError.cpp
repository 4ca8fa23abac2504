#include "host/midi/MidiFileError.h"

namespace midi {

MidiFileError::MidiFileError(std::uint64_t offset, const std::string& text)
    : std::runtime_error("offset " + std::to_string(offset) + ": " + text), where(offset), description(text) {}

} // namespace midi
