#include "host/log/MessageDescription.h"

#include "host/common/NumberText.h"

#include <array>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace describe {

namespace {

// What check found wrong first. A message can be wrong in several ways but is given one reason,
// which invalidText puts into words.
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

// The position is set for NotDataByte and NoEndOfExclusive and stays 0 otherwise; invalidText
// prints it for NotDataByte.
struct Check {
    Problem problem = Problem::None;
    std::size_t position = 0; // of the offending byte, from 0
};

// The fixed length of the message a status byte starts; 0 for System Exclusive, whose length
// is found by its end, and for a lone End of Exclusive.
std::size_t lengthFor(uint8_t status) noexcept {
    // Below F0 the low four bits are the channel, so the high four alone fix the length: 0x93
    // gives type 9 and 3 bytes, 0xC5 gives type 0xC and 2.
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
        // F4, F5, F6 and F8 to FF stand alone, without data bytes.
        default:
            return 1;
    }
}

// The shortest System Exclusive that carries a three-byte manufacturer ID: F0 00 xx yy F7.
constexpr std::size_t ShortestWithLongId = 5;

// Later code leans on what a pass proves: a status byte comes first, the bytes after it are below
// 0x80 (apart from a closing F7), and the length is right. That is what lets kindOf, validText and
// exclusiveText index the bytes without testing the size.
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
        // The loop leaves out the last byte, so a wrong one is reported here: F0 43 90 lacks its
        // end rather than holding a misplaced status byte. A lone F0 also stops here, with
        // position 0.
        if (size < 2 || bytes[size - 1] != 0xF7) return {Problem::NoEndOfExclusive, size - 1};
        // F0 F7 is closed but has nothing between, and bytes[1] would be the F7 instead of an ID.
        if (size == 2) return {Problem::NoManufacturer};
        // A first ID byte of 00 means two more follow. F0 00 20 F7 has size 4 and is turned down;
        // F0 00 20 29 F7 has 5 and passes, so bytes[2] and bytes[3] are then part of the ID.
        if (bytes[1] == 0x00 && size < ShortestWithLongId) return {Problem::ManufacturerCutShort};
        return {};
    }
    // Misplaced status bytes are reported before the length: they usually mean two messages ran
    // together, which says more than the length alone.
    for (std::size_t i = 1; i < size; ++i)
        if (bytes[i] >= 0x80) return {Problem::NotDataByte, i};
    // 90 3C stops here, with 2 bytes against 3. The 0 that lengthFor gives for F0 and F7 plays no
    // part, since both have returned above.
    if (size != lengthFor(status)) return {Problem::WrongLength};
    return {};
}

// Needs a message that passed check: for a Note On it reads bytes[2] without knowing the size.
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
    // check rejects F7 as a first byte, so what is left below F8 is F1 to F6.
    return status < 0xF8 ? MessageKind::SystemCommon : MessageKind::RealTime;
}

// Every note's name, with middle C as C4 and as C3: "C-1" ... "G9", "C-2" ... "G8".
struct NoteName {
    // Exactly enough for the longest names, such as "C#-1", which leaves no room for a terminating
    // null: `size` alone tells where a name ends.
    std::array<char, 4> text{};
    uint8_t size = 0;
};
// The first index is the convention, 0 for C4 and 1 for C3; Writer::note and noteNameView must
// choose it the same way.
constexpr std::array<std::array<NoteName, 128>, 2> NoteNames = [] {
    constexpr std::array<std::string_view, 12> letters = {"C", "C#", "D", "D#", "E", "F",
                                                          "F#", "G", "G#", "A", "A#", "B"};
    std::array<std::array<NoteName, 128>, 2> all{};
    for (int convention = 0; convention < 2; ++convention) {
        for (int note = 0; note < 128; ++note) {
            NoteName& name = all[static_cast<std::size_t>(convention)][static_cast<std::size_t>(note)];
            for (const char c : letters[static_cast<std::size_t>(note % 12)])
                name.text[name.size++] = c;
            // Note 60 gives 60 / 12 = 5, then 4 or 3 by convention. The results run from -2 (note
            // 0) to 9 (note 127), so one digit after an optional minus sign is enough.
            const int octave = note / 12 - (convention == 0 ? 1 : 2);
            if (octave < 0) name.text[name.size++] = '-';
            name.text[name.size++] = static_cast<char>('0' + (octave < 0 ? -octave : octave));
        }
    }
    return all;
}();

// Text written forward at a position in the caller's buffer.
struct Writer {
    // The next character to write, and so the end of the text when writing is done. No method
    // checks for room; the caller's buffer must have it.
    char* at;

    Writer& put(std::string_view text) noexcept {
        std::memcpy(at, text.data(), text.size());
        at += text.size();
        return *this;
    }
    Writer& number(uint64_t value) noexcept {
        // Most numbers in words are a data byte or a channel: written here without a call.
        if (value < 10) {
            *at++ = static_cast<char>('0' + value);
        } else if (value < 100) {
            at[0] = static_cast<char>('0' + value / 10);
            at[1] = static_cast<char>('0' + value % 10);
            at += 2;
        } else if (value < 1000) {
            at[0] = static_cast<char>('0' + value / 100);
            at[1] = static_cast<char>('0' + value / 10 % 10);
            at[2] = static_cast<char>('0' + value % 10);
            at += 3;
        } else {
            at = text::writeUnsigned(at, value);
        }
        return *this;
    }
    // "0x9F", as text::hexByte writes it.
    Writer& hexByte(uint8_t value) noexcept {
        static constexpr char Digits[] = "0123456789ABCDEF";
        const char text[4] = {'0', 'x', Digits[value >> 4], Digits[value & 15]};
        return put({text, sizeof text});
    }
    // "1 byte", "12 bytes".
    Writer& count(std::size_t count, std::string_view unit) noexcept {
        number(count).put(" ").put(unit);
        return count != 1 ? put("s") : *this;
    }
};

// The name a message goes by, from its status byte alone (a Note On is named so whatever its
// velocity, as the length reasons need).
void statusName(Writer& out, uint8_t status) noexcept {
    static constexpr std::array<std::string_view, 7> channelNames = {
        "Note Off", "Note On", "Poly Pressure", "Control Change", "Program Change", "Channel Pressure", "Pitch Bend",
    };
    if (status < 0xF0) {
        // 0xB0 >> 4 is 11, and less 8 that is entry 3, "Control Change". The status must be at
        // least 0x80, or the index would wrap round.
        out.put(channelNames[(status >> 4) - 8]);
        return;
    }
    std::string_view name;
    switch (status) {
        case 0xF0:
            name = "System Exclusive";
            break;
        case 0xF1:
            name = "MTC Quarter Frame";
            break;
        case 0xF2:
            name = "Song Position";
            break;
        case 0xF3:
            name = "Song Select";
            break;
        case 0xF6:
            name = "Tune Request";
            break;
        case 0xF7:
            name = "End of Exclusive";
            break;
        case 0xF8:
            name = "Timing Clock";
            break;
        case 0xFA:
            name = "Start";
            break;
        case 0xFB:
            name = "Continue";
            break;
        case 0xFC:
            name = "Stop";
            break;
        case 0xFE:
            name = "Active Sensing";
            break;
        case 0xFF:
            name = "System Reset";
            break;
        default:
            // F4, F5, F9 and FD come here; F9 reads "Undefined Real Time (0xF9)".
            out.put(status < 0xF8 ? "Undefined System Common (" : "Undefined Real Time (").hexByte(status).put(")");
            return;
    }
    out.put(name);
}

// `found` must be what check gave for these same bytes, since its position is used as an index.
// With size 0 the bytes are not touched.
void invalidText(Writer& out, const uint8_t* bytes, std::size_t size, const Check& found) noexcept {
    out.put("Invalid (");
    switch (found.problem) {
        case Problem::None:
        case Problem::Empty:
            out.put("empty");
            break;
        case Problem::NoStatus:
            out.put("starts with data byte ").hexByte(bytes[0]);
            break;
        case Problem::LoneEndOfExclusive:
            out.put("End of Exclusive without System Exclusive");
            break;
        case Problem::NotDataByte:
            // Positions are kept from 0 and shown from 1: 90 3C 80 is found at position 2 and
            // reads "byte 3 is 0x80, not a data byte".
            out.put("byte ").number(found.position + 1).put(" is ").hexByte(bytes[found.position]).put(", not a data byte");
            break;
        case Problem::WrongLength:
            // F8 01 reads "Timing Clock takes 1 byte, not 2".
            statusName(out, bytes[0]);
            out.put(" takes ").count(lengthFor(bytes[0]), "byte").put(", not ").number(size);
            break;
        case Problem::NoEndOfExclusive:
            out.put("System Exclusive does not end in 0xF7");
            break;
        case Problem::NoManufacturer:
            out.put("System Exclusive without manufacturer ID");
            break;
        case Problem::ManufacturerCutShort:
            out.put("System Exclusive manufacturer ID cut short");
            break;
    }
    out.put(")");
}

void exclusiveText(Writer& out, const uint8_t* bytes, std::size_t size) noexcept {
    out.put("System Exclusive, ").count(size, "byte").put(", ");
    switch (bytes[1]) {
        case 0x7E:
            out.put("Universal Non-Real Time");
            break;
        case 0x7F:
            out.put("Universal Real Time");
            break;
        case 0x00:
            // check let a leading 00 through only with at least 5 bytes, so bytes[3] is there and
            // comes before the closing F7.
            out.put("manufacturer ").hexByte(0x00).put(" ").hexByte(bytes[2]).put(" ").hexByte(bytes[3]);
            break;
        default:
            out.put("manufacturer ").hexByte(bytes[1]);
            break;
    }
}

// Every kind but the channel messages, which writeChannelWords writes.
void validText(Writer& out, const uint8_t* bytes, std::size_t size, MessageKind kind) noexcept {
    const uint8_t status = bytes[0];
    switch (kind) {
        case MessageKind::SystemExclusive:
            exclusiveText(out, bytes, size);
            return;
        case MessageKind::SystemCommon:
            switch (status) {
                case 0xF1:
                    out.put("MTC Quarter Frame, type ").number((bytes[1] >> 4) & 0x7u);
                    out.put(", value ").number(bytes[1] & 0x0Fu);
                    return;
                case 0xF2:
                    out.put("Song Position, ").count(bytes[1] | (bytes[2] << 7), "beat");
                    return;
                case 0xF3:
                    out.put("Song Select, song ").number(bytes[1]);
                    return;
                default:
                    break;
            }
            break;
        default: // real time, and the channel kinds, which never come here
            break;
    }
    statusName(out, status);
}

// Text of a length known once made, in a room of a size known when compiling, so that it is
// copied whole and the end moved on by its length: the pieces of the words of channel messages and
// controllers' names, all made when compiling (a piece that outgrows its room fails to compile).
template <std::size_t N>
struct Piece {
    std::array<char, N> text{};
    uint8_t size = 0;

    constexpr Piece& append(std::string_view more) {
        for (const char c : more)
            text[size++] = c;
        return *this;
    }
    constexpr Piece& append(int number) { // 0 to 999
        if (number >= 100) text[size++] = static_cast<char>('0' + number / 100);
        if (number >= 10) text[size++] = static_cast<char>('0' + number / 10 % 10);
        text[size++] = static_cast<char>('0' + number % 10);
        return *this;
    }
    constexpr std::string_view view() const { return {text.data(), size}; }
};

// The controllers with a standard name of their own; the ranges of numbered names are in
// controllerName.
struct NamedController {
    int number;
    std::string_view name;
};
// Searched from the front, but just while controllerNameView builds its table. nameOfController
// tests the numbered ranges first, so an entry added here inside one of them would not be found.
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

// Controller 0-127's name by the standard's rules (empty for one without a name), for the table
// below.
constexpr Piece<48> nameOfController(int controller) {
    Piece<48> name;
    if (controller >= 32 && controller <= 63) {
        name.append("LSB for controller ").append(controller - 32);
        const Piece<48> msb = nameOfController(controller - 32);
        if (msb.size != 0) name.append(" (").append(msb.view()).append(")");
    } else if (controller >= 16 && controller <= 19) {
        name.append("General Purpose ").append(controller - 15);
    } else if (controller >= 75 && controller <= 79) {
        name.append("Sound Controller ").append(controller - 69);
    } else if (controller >= 80 && controller <= 83) {
        name.append("General Purpose ").append(controller - 75);
    } else if (controller >= 91 && controller <= 95) {
        name.append("Effects ").append(controller - 90).append(" Depth");
    } else {
        for (const NamedController& named : ControllerNames)
            if (named.number == controller) name.append(named.name);
    }
    return name;
}

constexpr std::array<Piece<48>, 128> ControllerNameTexts = [] {
    std::array<Piece<48>, 128> all{};
    for (int number = 0; number < 128; ++number)
        all[static_cast<std::size_t>(number)] = nameOfController(number);
    return all;
}();

// The words of channel messages, nearly every message of a log, from those pieces: a message's
// words take a few copies and no number is worked out but a pitch bend's.
struct ChannelWords {
    // For each status byte 0x80-0xEF, the words up to those of its data bytes:
    // "Note On, channel 3, ", "Control Change, channel 1, controller ", "Program Change, channel 16, program ".
    std::array<Piece<48>, 112> lead;
    // "Note Off (Note On, velocity 0), channel 3, " for 0x90-0x9F.
    std::array<Piece<48>, 16> silentLead;
    // Controller 0-127, its name if it has one, and the words before its value:
    // "7 (Channel Volume), value ", "3, value ".
    std::array<Piece<64>, 128> controller;
    // "0" to "127".
    std::array<Piece<4>, 128> number;
};

constexpr ChannelWords Words = [] {
    constexpr std::array<std::string_view, 7> kinds = {
        "Note Off", "Note On", "Poly Pressure", "Control Change", "Program Change", "Channel Pressure", "Pitch Bend",
    };
    constexpr std::array<std::string_view, 7> before = {
        ", ", ", ", ", ", ", controller ", ", program ", ", value ", ", value ",
    };
    ChannelWords all{};
    for (int status = 0x80; status < 0xF0; ++status) {
        const auto type = static_cast<std::size_t>((status >> 4) - 8);
        const int channel = (status & 0x0F) + 1;
        all.lead[static_cast<std::size_t>(status - 0x80)].append(kinds[type]).append(", channel ").append(channel).append(
            before[type]);
        if (type == 1) {
            all.silentLead[static_cast<std::size_t>(status & 0x0F)]
                .append("Note Off (Note On, velocity 0), channel ")
                .append(channel)
                .append(", ");
        }
    }
    for (int number = 0; number < 128; ++number) {
        const auto at = static_cast<std::size_t>(number);
        all.number[at].append(number);
        Piece<64>& controller = all.controller[at];
        controller.append(number);
        if (ControllerNameTexts[at].size != 0) controller.append(" (").append(ControllerNameTexts[at].view()).append(")");
        controller.append(", value ");
    }
    return all;
}();

// The words of a channel message that classify() found valid (so that its data bytes are below
// 0x80), at `out`.
char* writeChannelWords(char* out, const uint8_t* bytes, MessageKind kind, MiddleC middleC) noexcept {
    const auto put = [&out](const auto& piece) {
        std::memcpy(out, piece.text.data(), piece.text.size());
        out += piece.size;
    };
    const uint8_t status = bytes[0];
    const bool silent = kind == MessageKind::NoteOff && status >= 0x90;
    put(silent ? Words.silentLead[status & 0x0F] : Words.lead[status - 0x80]);
    const auto putNote = [&] {
        const NoteName& name = NoteNames[middleC == MiddleC::C4 ? 0 : 1][bytes[1]];
        std::memcpy(out, name.text.data(), name.text.size());
        out += name.size;
    };
    switch (status >> 4) {
        case 0x8:
        case 0x9:
            putNote();
            if (silent) return out;
            std::memcpy(out, ", velocity ", 11);
            out += 11;
            put(Words.number[bytes[2]]);
            return out;
        case 0xA:
            putNote();
            std::memcpy(out, ", value ", 8);
            out += 8;
            put(Words.number[bytes[2]]);
            return out;
        case 0xB:
            put(Words.controller[bytes[1]]);
            put(Words.number[bytes[2]]);
            return out;
        case 0xE: {
            const int bend = (bytes[1] | (bytes[2] << 7)) - 8192;
            if (bend < 0) *out++ = '-';
            return text::writeUnsigned(out, static_cast<uint64_t>(bend < 0 ? -bend : bend));
        }
        default: // 0xC, 0xD
            put(Words.number[bytes[1]]);
            return out;
    }
}

// The words of every message but a channel message, valid or not; out of line, so that the channel
// messages' road keeps few registers.
[[gnu::noinline]] char* writeOtherWords(char* out, const uint8_t* bytes, std::size_t size, MessageKind kind) noexcept {
    Writer writer{out};
    if (kind == MessageKind::Invalid)
        invalidText(writer, bytes, size, check(bytes, size));
    else
        validText(writer, bytes, size, kind);
    return writer.at;
}

// Of a message that passed check().
Classification classifyValid(const uint8_t* bytes) noexcept {
    // Status 0x93 gives channel 4; system messages, F0 and up, give 0.
    return {kindOf(bytes), bytes[0] < 0xF0 ? (bytes[0] & 0x0F) + 1 : 0};
}

} // namespace

Classification classify(const uint8_t* bytes, std::size_t size) noexcept {
    // Channel messages, nearly every message of a log, by a table of the status byte and without a
    // branch on the kind, whose order in a log no predictor learns; the same answer as check() and
    // kindOf() give.
    // Per status byte: its kind, the message's length (0 for no channel message) and its channel,
    // a byte each in one word.
    static constexpr std::array<uint32_t, 256> Statuses = [] {
        constexpr std::array<MessageKind, 7> kinds = {
            MessageKind::NoteOff,       MessageKind::NoteOn,        MessageKind::PolyPressure,
            MessageKind::ControlChange, MessageKind::ProgramChange, MessageKind::ChannelPressure,
            MessageKind::PitchBend,
        };
        std::array<uint32_t, 256> all{};
        for (uint32_t status = 0x80; status < 0xF0; ++status) {
            const uint32_t type = (status >> 4) - 8;
            all[status] = static_cast<uint32_t>(kinds[type]) | (type == 4 || type == 5 ? 2u : 3u) << 8 |
                          ((status & 0x0F) + 1) << 16;
        }
        return all;
    }();
    if (size - 2 <= 1) { // 2 or 3 bytes
        const uint32_t status = Statuses[bytes[0]];
        const uint8_t last = bytes[size - 1];
        if (size == ((status >> 8) & 0xFF) && ((bytes[1] | last) & 0x80) == 0) {
            const auto kind = static_cast<MessageKind>(status & 0xFF);
            const bool silentNoteOn = kind == MessageKind::NoteOn && last == 0;
            return {silentNoteOn ? MessageKind::NoteOff : kind, static_cast<int>(status >> 16)};
        }
    }
    if (check(bytes, size).problem != Problem::None) return {};
    return classifyValid(bytes);
}

char* writeDescription(char* out, const uint8_t* bytes, std::size_t size, const Classification& classified,
                       MiddleC middleC) noexcept {
    // The seven channel kinds come first in MessageKind.
    if (classified.kind <= MessageKind::PitchBend) return writeChannelWords(out, bytes, classified.kind, middleC);
    return writeOtherWords(out, bytes, size, classified.kind);
}

Description describeMessage(const uint8_t* bytes, std::size_t size, MiddleC middleC) {
    const Classification classified = classify(bytes, size);
    char text[DescriptionMaxChars];
    const char* end = writeDescription(text, bytes, size, classified, middleC);
    // The text has no terminating null, so the string is made from the distance between its two
    // ends.
    return {classified.kind, classified.channel, std::string(text, static_cast<std::size_t>(end - text))};
}

// The note is not checked and must be 0 to 127. The view is not null-terminated, so use its size
// and don't pass its data as a C string.
std::string_view noteNameView(int note, MiddleC middleC) noexcept {
    const NoteName& name = NoteNames[middleC == MiddleC::C4 ? 0 : 1][static_cast<std::size_t>(note)];
    return {name.text.data(), name.size};
}

std::string noteName(int note, MiddleC middleC) {
    if (note >= 0 && note < 128) return std::string(noteNameView(note, middleC));
    // Notes above 127 are not in the table and are worked out here. 132 gives 132 / 12 - 1 = 10
    // and reads "C10", an octave too long for the table's single digit.
    static constexpr std::array<std::string_view, 12> names = {"C",  "C#", "D",  "D#", "E",  "F",
                                                               "F#", "G",  "G#", "A",  "A#", "B"};
    const int octave = note / 12 - (middleC == MiddleC::C4 ? 1 : 2);
    return std::string(names[static_cast<std::size_t>(note % 12)]) + std::to_string(octave);
}

std::string_view controllerNameView(int controller) noexcept {
    if (controller < 0 || controller >= 128) return {};
    return ControllerNameTexts[static_cast<std::size_t>(controller)].view();
}

std::string controllerName(int controller) { return std::string(controllerNameView(controller)); }

} // namespace describe
