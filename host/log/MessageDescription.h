#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Naming one logged MIDI 1.0 message in words, as a MIDI monitor shows it, and telling its kind
// and channel. Every function takes the bytes of exactly one message and never reads past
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

// The most characters writeDescription writes: the longest text, an Invalid one naming a byte
// position or a length of 20 digits, has under 100.
inline constexpr std::size_t DescriptionMaxChars = 160;

// describeMessage's text written at `out` (room for DescriptionMaxChars), returning its end, for
// the bytes that `classified` (what classify gave for them) describes; allocates nothing.
char* writeDescription(char* out, const uint8_t* bytes, std::size_t size, const Classification& classified,
                       MiddleC middleC = MiddleC::C4) noexcept;

// "C4", "C#4" ... for `note` 0-127; sharps only, never flats. The view (of a note 0-127 only) is of
// a table that lives as long as the program.
std::string noteName(int note, MiddleC middleC = MiddleC::C4);
std::string_view noteNameView(int note, MiddleC middleC = MiddleC::C4) noexcept;

// The MIDI 1.0 name of controller 0-127, e.g. "Channel Volume", "LSB for controller 7 (Channel
// Volume)" for 39, "LSB for controller 3" for 35; empty for a controller without a standard name.
// The view is of a table that lives as long as the program.
std::string controllerName(int controller);
std::string_view controllerNameView(int controller) noexcept;

} // namespace describe
