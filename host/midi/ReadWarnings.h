#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace midi {

// How a reader meets damage that the bytes still leave no doubt about: lenient reading repairs it
// and says so, strict reading refuses the file as if it could not be read.
enum class ReadMode { Lenient, Strict };

// The kinds of repair, each one line of warnings however often it happens.
enum class Repair : std::uint8_t {
    // In the file's layout, found when the reader opens it.
    RiffWrapper, // a Standard MIDI File inside a RIFF RMID wrapper: unwrapped
    Format2,     // independent patterns: played one after another
    FewerTracksThanDeclared,
    MoreTracksThanDeclared,
    ChunkPastFileEnd,    // the last chunk's length runs past the end of the file: read to the end
    DataAfterEmptyTrack, // a track chunk of length 0 and what looks like its data after it: not read
    NoChunk,             // bytes after the chunks that form no chunk: not read
    SecondHeader,        // another file appended after this one: not read
    TooManyTracks,       // more track chunks than a header can declare: the rest not read
    // Inside a track, found as the reader reaches it.
    RunningStatusAfterMeta, // the last channel status kept in force
    RunningStatusAfterSysex,
    RunningStatusAfterEscape,
    LongNumber,            // a variable-length number of more than 4 bytes that fits 32 bits
    LongTempo,             // its first 3 bytes read
    ShortTempo,            // ignored
    ZeroTempo,             // ignored
    EventsAfterEndOfTrack, // not read
    // Bytes that form no event: the track ends at the last event that parsed.
    EventPastChunkEnd, // a meta or sysex event whose length runs past its chunk's end
    TruncatedEvent,    // an event cut off by its chunk's end
    NoStatus,          // a data byte where an event begins, with no running status
    UnsupportedStatus,
    StatusWhereDataBelongs,
    NumberBeyond32Bits, // the last kind, which RepairKinds counts to
};
inline constexpr std::size_t RepairKinds = static_cast<std::size_t>(Repair::NumberBeyond32Bits) + 1;

// One piece of damage as the reader meets it: the place, what is wrong, and what lenient reading
// does about it. Strict reading throws it as a MidiFileError made of `offset`, `track` and `error`.
struct Damage {
    std::uint64_t offset = 0;           // file offset of the offending field
    std::optional<std::uint32_t> track; // index of the track chunk, from 0; none for the layout
    std::string what;                   // what is wrong, before " at offset N"
    std::string repair;                 // what was done about it
    std::string error;                  // the strict error's text, when it differs from `what`
};

// The repairs a lenient read made, by kind, in the order each kind was first met: its count and its
// first place. The reader fills it and never prints; the tool prints one line per kind.
class ReadWarnings {
public:
    struct Warning {
        Repair kind;
        std::uint64_t count; // times met: in tracks, events or numbers as the kind counts them
        Damage first;

        // "track 3: text event longer than its chunk at offset 1234; track ended there (2 tracks)".
        std::string line() const;
    };

    explicit ReadWarnings(ReadMode mode) : mode(mode) {}

    // Meets damage of `kind`, which `describe()` describes: throws it as MidiFileError in strict
    // mode; in lenient mode counts it, describing only the first of each kind, so damage repeated
    // throughout a file costs no text for each time. [reading thread]
    template <class Describe>
    void met(Repair kind, Describe&& describe) {
        if (mode == ReadMode::Strict) refuse(describe());
        for (Warning& warning : warnings) {
            if (warning.kind == kind) {
                ++warning.count;
                return;
            }
        }
        warnings.push_back({kind, 1, describe()});
    }

    bool strict() const noexcept { return mode == ReadMode::Strict; }
    const std::vector<Warning>& all() const noexcept { return warnings; }
    bool empty() const noexcept { return warnings.empty(); }

private:
    [[noreturn]] static void refuse(const Damage& damage);

    ReadMode mode;
    std::vector<Warning> warnings; // one for each kind met, in order of first meeting
};

} // namespace midi
