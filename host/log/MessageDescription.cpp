/*
 * Turns the bytes of one MIDI message into a kind, a channel and a line of English. classify
 * settles well-formed channel messages from two small tables and hands everything else to check,
 * which finds the first thing wrong, and to kindOf, which may index the bytes because check passed
 * them. writeDescription takes that classification and appends text through a Writer over the
 * caller's buffer, running check again on an invalid message to learn the reason, so the
 * classification must come from the same bytes. Note names are computed at compile time,
 * controller names on the first lookup.
 */
#include "host/log/MessageDescription.h"

#include "host/common/NumberText.h"

#include <array>
#include <cstring>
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
            // 127 gives 127 / 100 = 1, then 12 % 10 = 2, then 127 % 10 = 7.
            at[0] = static_cast<char>('0' + value / 100);
            at[1] = static_cast<char>('0' + value / 10 % 10);
            at[2] = static_cast<char>('0' + value % 10);
            at += 3;
        } else {
            at = text::writeUnsigned(at, value);
        }
        return *this;
    }
    Writer& signedNumber(int64_t value) noexcept {
        at = text::writeInteger(at, value);
        return *this;
    }
    // "0x9F", as text::hexByte writes it.
    Writer& hexByte(uint8_t value) noexcept {
        static constexpr char Digits[] = "0123456789ABCDEF";
        // There is no terminating null here, so the view below is given its length of four.
        const char text[4] = {'0', 'x', Digits[value >> 4], Digits[value & 15]};
        return put({text, sizeof text});
    }
    // "1 byte", "12 bytes".
    Writer& count(std::size_t count, std::string_view unit) noexcept {
        number(count).put(" ").put(unit);
        // Zero takes the plural too: "0 beats", "1 beat", "2 beats".
        return count != 1 ? put("s") : *this;
    }
    // The low four bits count channels from 0 and the text from 1, so 0x9F is channel 16. This
    // holds for channel messages only.
    Writer& channelOf(const uint8_t* bytes) noexcept { return put(", channel ").number((bytes[0] & 0x0F) + 1u); }
    // Note 0-127's name: all four characters the table holds are copied, then the cursor moves on
    // by the name's length, which saves a copy of a length known only at run time.
    Writer& note(uint8_t number, MiddleC middleC) noexcept {
        const NoteName& name = NoteNames[middleC == MiddleC::C4 ? 0 : 1][number];
        // For "C4" this writes two characters more than the cursor moves. The next text overwrites
        // them, or they stay past the end when the name comes last, as in a Note On with velocity
        // 0, so the buffer needs room for them.
        std::memcpy(at, name.text.data(), name.text.size());
        at += name.size;
        return *this;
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

// `kind` decides which bytes are read, so it must be the one classify gave for this message. Cases
// that return have written the whole text; those that break leave it to statusName at the end.
void validText(Writer& out, const uint8_t* bytes, std::size_t size, MessageKind kind, MiddleC middleC) noexcept {
    const uint8_t status = bytes[0];
    switch (kind) {
        case MessageKind::NoteOn:
            out.put("Note On").channelOf(bytes).put(", ").note(bytes[1], middleC);
            out.put(", velocity ").number(bytes[2]);
            return;
        case MessageKind::NoteOff:
            // Both 80 3C 40 and 90 3C 00 are kind NoteOff, so the status byte is looked at again
            // to tell them apart. The second form names its velocity in the opening words and not
            // again at the end.
            if ((status >> 4) == 0x9) {
                out.put("Note Off (Note On, velocity 0)").channelOf(bytes).put(", ");
                out.note(bytes[1], middleC);
                return;
            }
            out.put("Note Off").channelOf(bytes).put(", ").note(bytes[1], middleC);
            out.put(", velocity ").number(bytes[2]);
            return;
        case MessageKind::PolyPressure:
            out.put("Poly Pressure").channelOf(bytes).put(", ").note(bytes[1], middleC);
            out.put(", value ").number(bytes[2]);
            return;
        case MessageKind::ControlChange: {
            out.put("Control Change").channelOf(bytes).put(", controller ").number(bytes[1]);
            const std::string_view name = controllerNameView(bytes[1]);
            // A controller without a standard name, such as 3, shows its number alone.
            if (!name.empty()) out.put(" (").put(name).put(")");
            out.put(", value ").number(bytes[2]);
            return;
        }
        case MessageKind::ProgramChange:
            out.put("Program Change").channelOf(bytes).put(", program ").number(bytes[1]);
            return;
        case MessageKind::ChannelPressure:
            out.put("Channel Pressure").channelOf(bytes).put(", value ").number(bytes[1]);
            return;
        case MessageKind::PitchBend:
            // The low seven bits come first. 00 40 gives 64 * 128 - 8192 = 0, the centre, and 7F
            // 7F gives 16383 - 8192 = 8191.
            out.put("Pitch Bend").channelOf(bytes).put(", value ").signedNumber((bytes[1] | (bytes[2] << 7)) - 8192);
            return;
        case MessageKind::SystemExclusive:
            exclusiveText(out, bytes, size);
            return;
        case MessageKind::SystemCommon:
            switch (status) {
                case 0xF1:
                    // One data byte holds both parts: 0x35 is type 3, value 5.
                    out.put("MTC Quarter Frame, type ").number((bytes[1] >> 4) & 0x7u);
                    out.put(", value ").number(bytes[1] & 0x0Fu);
                    return;
                case 0xF2:
                    // Low seven bits first again: 52 09 is 82 + 9 * 128 = 1234 beats.
                    out.put("Song Position, ").count(bytes[1] | (bytes[2] << 7), "beat");
                    return;
                case 0xF3:
                    out.put("Song Select, song ").number(bytes[1]);
                    return;
                default:
                    break;
            }
            // F4, F5 and F6 have no data to show, so the name is the whole text.
            break;
        case MessageKind::RealTime:
        case MessageKind::Invalid:
            break;
    }
    statusName(out, status);
}

// Of a message that passed check().
Classification classifyValid(const uint8_t* bytes) noexcept {
    // Status 0x93 gives channel 4; system messages, F0 and up, give 0.
    return {kindOf(bytes), bytes[0] < 0xF0 ? (bytes[0] & 0x0F) + 1 : 0};
}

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

// The name of controller 0-127 by the standard's rules, for the table controllerNameView keeps.
std::string nameOfController(int controller) {
    // The recursion goes one level deep, since 0 to 31 lie outside this range. 48 becomes 16 and
    // reads "LSB for controller 16 (General Purpose 1)".
    if (controller >= 32 && controller <= 63) {
        const std::string msb = nameOfController(controller - 32);
        return "LSB for controller " + std::to_string(controller - 32) + (msb.empty() ? "" : " (" + msb + ")");
    }
    if (controller >= 16 && controller <= 19) return "General Purpose " + std::to_string(controller - 15);
    // The numbering goes on from the names in ControllerNames: 75 is Sound Controller 6 and 79 is
    // 10. Below, 80 to 83 likewise carry on from 16 to 19, as General Purpose 5 to 8.
    if (controller >= 75 && controller <= 79) return "Sound Controller " + std::to_string(controller - 69);
    if (controller >= 80 && controller <= 83) return "General Purpose " + std::to_string(controller - 75);
    if (controller >= 91 && controller <= 95) return "Effects " + std::to_string(controller - 90) + " Depth";
    for (const NamedController& named : ControllerNames)
        if (named.number == controller) return std::string(named.name);
    return {};
}


} // namespace

Classification classify(const uint8_t* bytes, std::size_t size) noexcept {
    // Channel messages, nearly every message of a log, by tables and without a branch on the kind,
    // whose order in a log no predictor learns; the same answer as check() and kindOf() give.
    if (size >= 2 && size <= 3 && bytes[0] >= 0x80 && bytes[0] < 0xF0) {
        // Indexed by the status's high four bits less 8. The range test above keeps the index at 0
        // to 6, so the eighth entry just fills the table.
        static constexpr std::array<MessageKind, 8> Kinds = {
            MessageKind::NoteOff,       MessageKind::NoteOn,        MessageKind::PolyPressure,
            MessageKind::ControlChange, MessageKind::ProgramChange, MessageKind::ChannelPressure,
            MessageKind::PitchBend,     MessageKind::Invalid,
        };
        static constexpr std::array<std::size_t, 8> Lengths = {3, 3, 3, 3, 2, 2, 3, 0};
        const unsigned type = (bytes[0] >> 4) - 8u;
        // With 2 bytes this is bytes[1] again, with 3 it is bytes[2], so the OR below covers every
        // data byte whatever the length. For 90 3C 64 it is 0x7C, with the top bit clear.
        const uint8_t last = bytes[size - 1];
        if (size == Lengths[type] && ((bytes[1] | last) & 0x80) == 0) {
            // Type 1 is Note On, whose velocity is the last byte. This must match kindOf, or a
            // message's kind would depend on the path it took.
            const bool silentNoteOn = type == 1 && size == 3 && last == 0;
            return {silentNoteOn ? MessageKind::NoteOff : Kinds[type], (bytes[0] & 0x0F) + 1};
        }
    }
    // System messages come here, and so do channel messages the tables turned down. The empty
    // result is kind Invalid with channel 0.
    if (check(bytes, size).problem != Problem::None) return {};
    return classifyValid(bytes);
}

char* writeDescription(char* out, const uint8_t* bytes, std::size_t size, const Classification& classified,
                       MiddleC middleC) noexcept {
    Writer writer{out};
    if (classified.kind == MessageKind::Invalid)
        invalidText(writer, bytes, size, check(bytes, size));
    else
        validText(writer, bytes, size, classified.kind, middleC);
    return writer.at;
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

std::string_view controllerNameView(int controller) {
    // Built once, on the first call, even if threads race to it. The strings are const and stay
    // put, so views of them stay valid while the program runs.
    static const std::array<std::string, 128> names = [] {
        std::array<std::string, 128> all;
        for (int number = 0; number < 128; ++number)
            all[static_cast<std::size_t>(number)] = nameOfController(number);
        return all;
    }();
    // A number outside the table gives the same empty view as a controller without a name.
    if (controller < 0 || controller >= 128) return {};
    return names[static_cast<std::size_t>(controller)];
}

std::string controllerName(int controller) { return std::string(controllerNameView(controller)); }

} // namespace describe
