/*
 * Puts damage into words, either as one warning line for a kind or as the exception of a strict
 * read.
 */
#include "host/midi/ReadWarnings.h"

#include "host/midi/MidiFileError.h"

namespace midi {
namespace {

// What a kind counts, singular; none for kinds a file can hold only once.
const char* countedAs(Repair kind) {
    switch (kind) {
        case Repair::RunningStatusAfterMeta:
        case Repair::RunningStatusAfterSysex:
        case Repair::RunningStatusAfterEscape:
        case Repair::LongTempo:
        case Repair::ShortTempo:
        case Repair::ZeroTempo:
            return "event";
        case Repair::LongNumber:
            return "number";
        // These are counted by track because each ends the reading of its track, so a track meets
        // at most one such end.
        case Repair::EventsAfterEndOfTrack:
        case Repair::EventPastChunkEnd:
        case Repair::TruncatedEvent:
        case Repair::NoStatus:
        case Repair::UnsupportedStatus:
        case Repair::StatusWhereDataBelongs:
        case Repair::NumberBeyond32Bits:
            return "track";
        default:
            return nullptr;
    }
}

} // namespace

std::string ReadWarnings::Warning::line() const {
    std::string text;
    if (first.track) text = "track " + std::to_string(std::uint64_t{*first.track} + 1) + ": ";
    text += first.what + " at offset " + std::to_string(first.offset) + "; " + first.repair;
    // Without a noun the count is left out. With one, a count of 1 ends in "(1 event)" and 3 in
    // "(3 events)".
    if (const char* noun = countedAs(kind)) {
        text += " (" + std::to_string(count) + " " + noun + (count == 1 ? ")" : "s)");
    }
    return text;
}

// Both paths throw, which met() relies on: in strict mode nothing after this call runs, so no
// warning is stored.
void ReadWarnings::refuse(const Damage& damage) {
    const std::string& text = damage.error.empty() ? damage.what : damage.error;
    if (damage.track) throw MidiFileError(damage.offset, *damage.track, text);
    throw MidiFileError(damage.offset, text);
}

} // namespace midi
