#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Naming one logged MIDI 1.0 message in words, as a MIDI monitor shows it, and choosing which
// messages to show. Every function takes the bytes of exactly one message and never reads past
// `size`; any byte string is accepted, and one that forms no valid message is kind Invalid.
namespace describe {

enum class MessageKind : uint8_t {
    NoteOn,
    NoteOff, // also Note On with velocity 0, so that consumers can pair notes by kind alone
    PolyPressure,
    ControlChange, // channel mode messages (controllers 120-127) included
    ProgramChange,
    ChannelPressure,
    PitchBend,
    SystemExclusive,
    SystemCommon, // F1 F2 F3 F6, and the undefined F4 F5
    RealTime,     // F8 FA FB FC FE FF, and the undefined F9 FD
    Invalid,
};

// Which octave number note 60 (middle C) carries. Note 0 is then C-1 or C-2.
enum class MiddleC : uint8_t { C4, C3 };

struct Classification {
    MessageKind kind = MessageKind::Invalid;
    int channel = 0; // 1-16 for the seven channel message kinds, 0 for every other kind
};

struct Description {
    MessageKind kind = MessageKind::Invalid;
    int channel = 0; // as in Classification
    std::string text;
};

// Kind and channel alone, without building any text: the cheap test for filtering.
Classification classify(const uint8_t* bytes, std::size_t size) noexcept;

// Kind, channel and one line of text, for example
//     "Note On, channel 1, C4, velocity 100"
//     "Note Off (Note On, velocity 0), channel 1, C4"
//     "Control Change, channel 1, controller 7 (Channel Volume), value 100"
//     "Program Change, channel 1, program 5"        (the raw value 0-127, as sent)
//     "Pitch Bend, channel 1, value -8192"          (-8192 to 8191, 0 is the centre)
//     "System Exclusive, 12 bytes, manufacturer 0x43"   (the count includes F0 and F7)
//     "Song Position, 1234 beats"                   (in 16th notes)
//     "Invalid (Note On takes 3 bytes, not 2)"
// Byte positions in reasons count from 1, the status byte being byte 1.
Description describeMessage(const uint8_t* bytes, std::size_t size, MiddleC middleC = MiddleC::C4);

// "C4", "C#4" ... for `note` 0-127; sharps only, never flats.
std::string noteName(int note, MiddleC middleC = MiddleC::C4);

// The MIDI 1.0 name of controller 0-127, e.g. "Channel Volume", "LSB for controller 7 (Channel
// Volume)" for 39, "LSB for controller 3" for 35; empty for a controller without a standard name.
std::string controllerName(int controller);

// A set of message kinds to show.
class KindFilter {
public:
    bool contains(MessageKind kind) const noexcept { return (mask >> static_cast<unsigned>(kind)) & 1u; }
    void add(MessageKind kind) noexcept { mask |= 1u << static_cast<unsigned>(kind); }

private:
    uint32_t mask = 0;
};

// Parses a comma-separated list of the names below, any letter case, into the set they name:
//     note            Note On and Note Off      noteon / noteoff   one of the two
//     polypressure    Poly Pressure             channelpressure    Channel Pressure
//     pressure        both pressures            cc                 Control Change
//     program         Program Change            pitchbend          Pitch Bend
//     sysex           System Exclusive          common             System Common
//     realtime        Real Time                 invalid            Invalid
// Nothing for an empty list, an empty item or an unknown name.
std::optional<KindFilter> parseKindFilter(std::string_view text);

// The names parseKindFilter accepts, in the order above, for usage messages.
std::span<const std::string_view> kindFilterNames() noexcept;

// A set of MIDI channels 1-16 to show. It never contains channel 0, so a message that is not a
// channel message is never shown under a channel filter: asking for a channel means "only these".
class ChannelFilter {
public:
    bool contains(int channel) const noexcept { return channel >= 1 && channel <= 16 && ((mask >> channel) & 1u); }
    void add(int channel) noexcept {
        if (channel >= 1 && channel <= 16) mask |= static_cast<uint32_t>(1u << channel);
    }

private:
    uint32_t mask = 0;
};

// Parses a comma-separated list of decimal channel numbers 1-16, e.g. "10" or "1,2,10". Nothing
// for an empty list, an empty item, or anything else.
std::optional<ChannelFilter> parseChannelFilter(std::string_view text);

} // namespace describe
