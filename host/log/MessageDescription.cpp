#include "host/log/MessageDescription.h"

#include "host/common/TextFormat.h"

#include <array>
#include <string_view>

namespace describe {

namespace {

enum class Problem : uint8_t {
    None,
    Empty,
    NoStatus,
    LoneEndOfExclusive,
    NotDataByte,
    WrongLength,
    NoEndOfExclusive,
    NoManufacturer,
    ManufacturerCutShort,
};

struct Check {
    Problem problem = Problem::None;
    std::size_t position = 0; // of the offending byte, from 0
};

// The fixed length of the message a status byte starts; 0 for System Exclusive, whose length
// is found by its end, and for a lone End of Exclusive.
std::size_t lengthFor(uint8_t status) noexcept {
    if (status < 0xF0) {
        const unsigned type = status >> 4;
        return (type == 0xC || type == 0xD) ? 2 : 3;
    }
    switch (status) {
        case 0xF0:
        case 0xF7:
            return 0;
        case 0xF1:
        case 0xF3:
            return 2;
        case 0xF2:
            return 3;
        default:
            return 1;
    }
}

// The shortest System Exclusive that carries a three-byte manufacturer ID: F0 00 xx yy F7.
constexpr std::size_t ShortestWithLongId = 5;

Check check(const uint8_t* bytes, std::size_t size) noexcept {
    if (size == 0) return {Problem::Empty};
    const uint8_t status = bytes[0];
    if (status < 0x80) return {Problem::NoStatus};
    if (status == 0xF7) return {Problem::LoneEndOfExclusive};
    if (status == 0xF0) {
        // Real-time bytes may interleave a System Exclusive on the wire, but a logged message is
        // one message, so any status byte before the closing F7 means the log holds a mix-up.
        for (std::size_t i = 1; i + 1 < size; ++i)
            if (bytes[i] >= 0x80) return {Problem::NotDataByte, i};
        if (size < 2 || bytes[size - 1] != 0xF7) return {Problem::NoEndOfExclusive, size - 1};
        if (size == 2) return {Problem::NoManufacturer};
        if (bytes[1] == 0x00 && size < ShortestWithLongId) return {Problem::ManufacturerCutShort};
        return {};
    }
    // Misplaced status bytes are reported before the length: they usually mean two messages ran
    // together, which says more than the length alone.
    for (std::size_t i = 1; i < size; ++i)
        if (bytes[i] >= 0x80) return {Problem::NotDataByte, i};
    if (size != lengthFor(status)) return {Problem::WrongLength};
    return {};
}

MessageKind kindOf(const uint8_t* bytes) noexcept {
    const uint8_t status = bytes[0];
    switch (status >> 4) {
        case 0x8:
            return MessageKind::NoteOff;
        case 0x9:
            return bytes[2] == 0 ? MessageKind::NoteOff : MessageKind::NoteOn;
        case 0xA:
            return MessageKind::PolyPressure;
        case 0xB:
            return MessageKind::ControlChange;
        case 0xC:
            return MessageKind::ProgramChange;
        case 0xD:
            return MessageKind::ChannelPressure;
        case 0xE:
            return MessageKind::PitchBend;
        default:
            break;
    }
    if (status == 0xF0) return MessageKind::SystemExclusive;
    return status < 0xF8 ? MessageKind::SystemCommon : MessageKind::RealTime;
}

using text::hexByte;

std::string countOf(std::size_t count, std::string_view unit) {
    std::string text = std::to_string(count);
    text += ' ';
    text += unit;
    if (count != 1) text += 's';
    return text;
}

// The name a message goes by, from its status byte alone (a Note On is named so whatever its
// velocity, as the length reasons need).
std::string statusName(uint8_t status) {
    static constexpr std::array<std::string_view, 7> channelNames = {
        "Note Off", "Note On", "Poly Pressure", "Control Change", "Program Change", "Channel Pressure", "Pitch Bend",
    };
    if (status < 0xF0) return std::string(channelNames[(status >> 4) - 8]);
    switch (status) {
        case 0xF0:
            return "System Exclusive";
        case 0xF1:
            return "MTC Quarter Frame";
        case 0xF2:
            return "Song Position";
        case 0xF3:
            return "Song Select";
        case 0xF6:
            return "Tune Request";
        case 0xF7:
            return "End of Exclusive";
        case 0xF8:
            return "Timing Clock";
        case 0xFA:
            return "Start";
        case 0xFB:
            return "Continue";
        case 0xFC:
            return "Stop";
        case 0xFE:
            return "Active Sensing";
        case 0xFF:
            return "System Reset";
        default:
            break;
    }
    return (status < 0xF8 ? "Undefined System Common (" : "Undefined Real Time (") + hexByte(status) + ")";
}

std::string invalidText(const uint8_t* bytes, std::size_t size, const Check& found) {
    std::string reason;
    switch (found.problem) {
        case Problem::None:
        case Problem::Empty:
            reason = "empty";
            break;
        case Problem::NoStatus:
            reason = "starts with data byte " + hexByte(bytes[0]);
            break;
        case Problem::LoneEndOfExclusive:
            reason = "End of Exclusive without System Exclusive";
            break;
        case Problem::NotDataByte:
            reason = "byte " + std::to_string(found.position + 1) + " is " + hexByte(bytes[found.position]) +
                     ", not a data byte";
            break;
        case Problem::WrongLength:
            reason = statusName(bytes[0]) + " takes " + countOf(lengthFor(bytes[0]), "byte") + ", not " +
                     std::to_string(size);
            break;
        case Problem::NoEndOfExclusive:
            reason = "System Exclusive does not end in 0xF7";
            break;
        case Problem::NoManufacturer:
            reason = "System Exclusive without manufacturer ID";
            break;
        case Problem::ManufacturerCutShort:
            reason = "System Exclusive manufacturer ID cut short";
            break;
    }
    return "Invalid (" + reason + ")";
}

std::string channelPart(const uint8_t* bytes) { return ", channel " + std::to_string((bytes[0] & 0x0F) + 1); }

std::string exclusiveText(const uint8_t* bytes, std::size_t size) {
    std::string text = "System Exclusive, " + countOf(size, "byte") + ", ";
    switch (bytes[1]) {
        case 0x7E:
            return text + "Universal Non-Real Time";
        case 0x7F:
            return text + "Universal Real Time";
        case 0x00:
            return text + "manufacturer " + hexByte(0x00) + " " + hexByte(bytes[2]) + " " + hexByte(bytes[3]);
        default:
            return text + "manufacturer " + hexByte(bytes[1]);
    }
}

std::string validText(const uint8_t* bytes, std::size_t size, MessageKind kind, MiddleC middleC) {
    const uint8_t status = bytes[0];
    switch (kind) {
        case MessageKind::NoteOn:
            return "Note On" + channelPart(bytes) + ", " + noteName(bytes[1], middleC) + ", velocity " +
                   std::to_string(bytes[2]);
        case MessageKind::NoteOff:
            if ((status >> 4) == 0x9)
                return "Note Off (Note On, velocity 0)" + channelPart(bytes) + ", " + noteName(bytes[1], middleC);
            return "Note Off" + channelPart(bytes) + ", " + noteName(bytes[1], middleC) + ", velocity " +
                   std::to_string(bytes[2]);
        case MessageKind::PolyPressure:
            return "Poly Pressure" + channelPart(bytes) + ", " + noteName(bytes[1], middleC) + ", value " +
                   std::to_string(bytes[2]);
        case MessageKind::ControlChange: {
            const std::string name = controllerName(bytes[1]);
            return "Control Change" + channelPart(bytes) + ", controller " + std::to_string(bytes[1]) +
                   (name.empty() ? "" : " (" + name + ")") + ", value " + std::to_string(bytes[2]);
        }
        case MessageKind::ProgramChange:
            return "Program Change" + channelPart(bytes) + ", program " + std::to_string(bytes[1]);
        case MessageKind::ChannelPressure:
            return "Channel Pressure" + channelPart(bytes) + ", value " + std::to_string(bytes[1]);
        case MessageKind::PitchBend:
            return "Pitch Bend" + channelPart(bytes) + ", value " + std::to_string((bytes[1] | (bytes[2] << 7)) - 8192);
        case MessageKind::SystemExclusive:
            return exclusiveText(bytes, size);
        case MessageKind::SystemCommon:
            switch (status) {
                case 0xF1:
                    return "MTC Quarter Frame, type " + std::to_string((bytes[1] >> 4) & 0x7) + ", value " +
                           std::to_string(bytes[1] & 0x0F);
                case 0xF2:
                    return "Song Position, " + countOf(bytes[1] | (bytes[2] << 7), "beat");
                case 0xF3:
                    return "Song Select, song " + std::to_string(bytes[1]);
                default:
                    return statusName(status);
            }
        case MessageKind::RealTime:
        case MessageKind::Invalid:
            break;
    }
    return statusName(status);
}

// Of a message that passed check().
Classification classifyValid(const uint8_t* bytes) noexcept {
    return {kindOf(bytes), bytes[0] < 0xF0 ? (bytes[0] & 0x0F) + 1 : 0};
}

// The controllers with a standard name of their own; the ranges of numbered names are in
// controllerName.
struct NamedController {
    int number;
    std::string_view name;
};
constexpr std::array<NamedController, 39> ControllerNames = {{
    {0, "Bank Select"},
    {1, "Modulation Wheel"},
    {2, "Breath Controller"},
    {4, "Foot Controller"},
    {5, "Portamento Time"},
    {6, "Data Entry MSB"},
    {7, "Channel Volume"},
    {8, "Balance"},
    {10, "Pan"},
    {11, "Expression"},
    {12, "Effect Control 1"},
    {13, "Effect Control 2"},
    {64, "Sustain Pedal"},
    {65, "Portamento"},
    {66, "Sostenuto"},
    {67, "Soft Pedal"},
    {68, "Legato Footswitch"},
    {69, "Hold 2"},
    {70, "Sound Variation"},
    {71, "Timbre/Harmonic Intensity"},
    {72, "Release Time"},
    {73, "Attack Time"},
    {74, "Brightness"},
    {84, "Portamento Control"},
    {88, "High Resolution Velocity Prefix"},
    {96, "Data Increment"},
    {97, "Data Decrement"},
    {98, "NRPN LSB"},
    {99, "NRPN MSB"},
    {100, "RPN LSB"},
    {101, "RPN MSB"},
    {120, "All Sound Off"},
    {121, "Reset All Controllers"},
    {122, "Local Control"},
    {123, "All Notes Off"},
    {124, "Omni Off"},
    {125, "Omni On"},
    {126, "Mono On"},
    {127, "Poly On"},
}};

} // namespace

Classification classify(const uint8_t* bytes, std::size_t size) noexcept {
    if (check(bytes, size).problem != Problem::None) return {};
    return classifyValid(bytes);
}

Description describeMessage(const uint8_t* bytes, std::size_t size, MiddleC middleC) {
    const Check found = check(bytes, size);
    if (found.problem != Problem::None) return {MessageKind::Invalid, 0, invalidText(bytes, size, found)};
    const Classification classified = classifyValid(bytes);
    return {classified.kind, classified.channel, validText(bytes, size, classified.kind, middleC)};
}

std::string noteName(int note, MiddleC middleC) {
    static constexpr std::array<std::string_view, 12> names = {"C",  "C#", "D",  "D#", "E",  "F",
                                                               "F#", "G",  "G#", "A",  "A#", "B"};
    const int octave = note / 12 - (middleC == MiddleC::C4 ? 1 : 2);
    return std::string(names[static_cast<std::size_t>(note % 12)]) + std::to_string(octave);
}

std::string controllerName(int controller) {
    if (controller >= 32 && controller <= 63) {
        const std::string msb = controllerName(controller - 32);
        return "LSB for controller " + std::to_string(controller - 32) + (msb.empty() ? "" : " (" + msb + ")");
    }
    if (controller >= 16 && controller <= 19) return "General Purpose " + std::to_string(controller - 15);
    if (controller >= 75 && controller <= 79) return "Sound Controller " + std::to_string(controller - 69);
    if (controller >= 80 && controller <= 83) return "General Purpose " + std::to_string(controller - 75);
    if (controller >= 91 && controller <= 95) return "Effects " + std::to_string(controller - 90) + " Depth";
    for (const NamedController& named : ControllerNames)
        if (named.number == controller) return std::string(named.name);
    return {};
}

} // namespace describe
