/*
 * Checks the wording, kind and channel that describeMessage gives for raw MIDI bytes. Handwritten
 * tables pair bytes with the expected result, and one helper runs each row through describeMessage
 * and also through classify, so the two must agree on kind and channel. Two further tables check
 * noteName and controllerName directly. The last test then relies on those two functions to build
 * the expected words for a broad sweep of channel messages, so it covers how the parts are joined
 * while the tables pin the names themselves.
 */
#include "host/log/MessageDescription.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace describe;

namespace {

// One table row: the input bytes and what must come out for them. The rows are brace-initialised
// by position, so the order of the fields matters.
struct Described {
    std::vector<uint8_t> bytes;
    MessageKind kind;
    // Counted from 1 to 16, so status 0x90 gives 1 and 0x9F gives 16. It is 0 for system messages
    // and for invalid bytes, even when their status byte carries a channel.
    int channel;
    std::string text;
};

// Labels a failing case by its bytes: {0x90, 0x3C} becomes "90 3c " with a space after each pair,
// and no bytes give an empty string.
std::string hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (const uint8_t byte : bytes) {
        static const char digits[] = "0123456789abcdef";
        // The high four bits come first, then the low four: 0x3C picks digits 3 and 12, giving
        // "3c".
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
        text += ' ';
    }
    return text;
}

// The expectations do not stop at a mismatch, so one run reports every failing row of a table.
// Rows are worded with middle C as C4 unless the caller passes the other convention.
void expectDescribed(const std::vector<Described>& table, MiddleC middleC = MiddleC::C4) {
    for (const Described& row : table) {
        SCOPED_TRACE(hex(row.bytes));
        // For the row without bytes the size is 0 and data() may be null, so the length has to be
        // looked at before any byte is read.
        const Description description = describeMessage(row.bytes.data(), row.bytes.size(), middleC);
        EXPECT_EQ(description.kind, row.kind);
        EXPECT_EQ(description.channel, row.channel);
        EXPECT_EQ(description.text, row.text);
        // classify gets no middle C because the convention changes only the words. Its kind and
        // channel must match the same row, including rows that are invalid.
        const Classification classified = classify(row.bytes.data(), row.bytes.size());
        EXPECT_EQ(classified.kind, row.kind);
        EXPECT_EQ(classified.channel, row.channel);
    }
}

using K = MessageKind;

} // namespace

// Some values are combined from several bytes. Song Position puts the low seven bits first: 0x52 +
// (0x09 << 7) = 82 + 1152 = 1234. MTC Quarter Frame splits one byte: 0x35 is type 3, value 5. A
// Note On with velocity 0 has the kind NoteOff, but its text still tells how it was sent.
TEST(DescribeMessage, DescribesEveryKindAsMidiMonitorsDo) {
    expectDescribed({
        {{0x90, 0x3C, 0x64}, K::NoteOn, 1, "Note On, channel 1, C4, velocity 100"},
        {{0x81, 0x3A, 0x40}, K::NoteOff, 2, "Note Off, channel 2, A#3, velocity 64"},
        {{0x9F, 0x3C, 0x00}, K::NoteOff, 16, "Note Off (Note On, velocity 0), channel 16, C4"},
        {{0xA3, 0x3D, 0x20}, K::PolyPressure, 4, "Poly Pressure, channel 4, C#4, value 32"},
        {{0xB0, 0x07, 0x64},
         K::ControlChange,
         1,
         "Control Change, channel 1, controller 7 (Channel Volume), value 100"},
        {{0xB0, 0x03, 0x01}, K::ControlChange, 1, "Control Change, channel 1, controller 3, value 1"},
        {{0xC0, 0x05}, K::ProgramChange, 1, "Program Change, channel 1, program 5"},
        {{0xC9, 0x00}, K::ProgramChange, 10, "Program Change, channel 10, program 0"},
        {{0xD0, 0x40}, K::ChannelPressure, 1, "Channel Pressure, channel 1, value 64"},
        {{0xE0, 0x00, 0x40}, K::PitchBend, 1, "Pitch Bend, channel 1, value 0"},
        {{0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0x00, 0x00, 0x00, 0xF7},
         K::SystemExclusive,
         0,
         "System Exclusive, 12 bytes, manufacturer 0x43"},
        {{0xF1, 0x35}, K::SystemCommon, 0, "MTC Quarter Frame, type 3, value 5"},
        {{0xF2, 0x52, 0x09}, K::SystemCommon, 0, "Song Position, 1234 beats"},
        {{0xF2, 0x01, 0x00}, K::SystemCommon, 0, "Song Position, 1 beat"},
        {{0xF3, 0x03}, K::SystemCommon, 0, "Song Select, song 3"},
        {{0xF4}, K::SystemCommon, 0, "Undefined System Common (0xF4)"},
        {{0xF5}, K::SystemCommon, 0, "Undefined System Common (0xF5)"},
        {{0xF6}, K::SystemCommon, 0, "Tune Request"},
        {{0xF8}, K::RealTime, 0, "Timing Clock"},
        {{0xF9}, K::RealTime, 0, "Undefined Real Time (0xF9)"},
        {{0xFA}, K::RealTime, 0, "Start"},
        {{0xFB}, K::RealTime, 0, "Continue"},
        {{0xFC}, K::RealTime, 0, "Stop"},
        {{0xFD}, K::RealTime, 0, "Undefined Real Time (0xFD)"},
        {{0xFE}, K::RealTime, 0, "Active Sensing"},
        {{0xFF}, K::RealTime, 0, "System Reset"},
    });
}

// The 14-bit value comes low byte first and has 8192 subtracted. For 0x7F, 0x3F that is 127 + 63 *
// 128 - 8192 = -1, while both ends of the range give -8192 and 8191.
TEST(DescribeMessage, PitchBendIsSignedAroundTheCentre) {
    expectDescribed({
        {{0xE0, 0x00, 0x00}, K::PitchBend, 1, "Pitch Bend, channel 1, value -8192"},
        {{0xE0, 0x7F, 0x7F}, K::PitchBend, 1, "Pitch Bend, channel 1, value 8191"},
        {{0xE0, 0x00, 0x40}, K::PitchBend, 1, "Pitch Bend, channel 1, value 0"},
        {{0xE1, 0x7F, 0x3F}, K::PitchBend, 2, "Pitch Bend, channel 2, value -1"},
    });
}

// The conventions differ by exactly one octave. Note 127 is 10 * 12 + 7, a G in the eleventh
// octave from the bottom; as the lowest is -1 or -2, it is G9 or G8.
TEST(DescribeMessage, NamesNotesInEitherMiddleCConvention) {
    struct Row {
        int note;
        const char* c4;
        const char* c3;
    };
    for (const Row& row : {Row{60, "C4", "C3"}, Row{61, "C#4", "C#3"}, Row{0, "C-1", "C-2"}, Row{11, "B-1", "B-2"},
                           Row{69, "A4", "A3"}, Row{127, "G9", "G8"}}) {
        SCOPED_TRACE(row.note);
        // Called without a convention, noteName must use C4.
        EXPECT_EQ(noteName(row.note), row.c4);
        EXPECT_EQ(noteName(row.note, MiddleC::C3), row.c3);
    }
    expectDescribed({{{0x90, 0x3C, 0x64}, K::NoteOn, 1, "Note On, channel 1, C3, velocity 100"}}, MiddleC::C3);
}

// An empty name stands for a controller without one, and describeMessage then leaves out the
// parentheses. Controllers 32 to 63 are named after the one 32 below them, with its name added if
// it has one: 39 refers to 7 (Channel Volume), 35 just to 3.
TEST(DescribeMessage, NamesStandardControllers) {
    struct Row {
        int controller;
        const char* name;
    };
    for (const Row& row : {
             Row{0, "Bank Select"},
             Row{1, "Modulation Wheel"},
             Row{2, "Breath Controller"},
             Row{3, ""},
             Row{6, "Data Entry MSB"},
             Row{10, "Pan"},
             Row{11, "Expression"},
             Row{13, "Effect Control 2"},
             Row{16, "General Purpose 1"},
             Row{19, "General Purpose 4"},
             Row{32, "LSB for controller 0 (Bank Select)"},
             Row{39, "LSB for controller 7 (Channel Volume)"},
             Row{35, "LSB for controller 3"},
             Row{63, "LSB for controller 31"},
             Row{64, "Sustain Pedal"},
             Row{69, "Hold 2"},
             Row{70, "Sound Variation"},
             Row{71, "Timbre/Harmonic Intensity"},
             Row{74, "Brightness"},
             Row{75, "Sound Controller 6"},
             Row{79, "Sound Controller 10"},
             Row{80, "General Purpose 5"},
             Row{83, "General Purpose 8"},
             Row{84, "Portamento Control"},
             Row{85, ""},
             Row{88, "High Resolution Velocity Prefix"},
             Row{91, "Effects 1 Depth"},
             Row{95, "Effects 5 Depth"},
             Row{96, "Data Increment"},
             Row{98, "NRPN LSB"},
             Row{99, "NRPN MSB"},
             Row{100, "RPN LSB"},
             Row{101, "RPN MSB"},
             Row{102, ""},
             Row{120, "All Sound Off"},
             Row{122, "Local Control"},
             Row{127, "Poly On"},
         }) {
        SCOPED_TRACE(row.controller);
        EXPECT_EQ(controllerName(row.controller), row.name);
    }
    // 0x27 is controller 39, whose name has parentheses of its own, so they end up nested in the
    // message text.
    expectDescribed({
        {{0xB2, 0x27, 0x00},
         K::ControlChange,
         3,
         "Control Change, channel 3, controller 39 (LSB for controller 7 (Channel Volume)), value 0"},
        {{0xB0, 0x7B, 0x00}, K::ControlChange, 1, "Control Change, channel 1, controller 123 (All Notes Off), value 0"},
    });
}

// A first ID byte of 0x00 means the ID is three bytes long. The byte count includes the opening
// 0xF0 and the closing 0xF7, and an ID directly followed by 0xF7 is still complete.
TEST(DescribeMessage, NamesSysexManufacturerIdsOfOneAndThreeBytes) {
    expectDescribed({
        {{0xF0, 0x41, 0x01, 0xF7}, K::SystemExclusive, 0, "System Exclusive, 4 bytes, manufacturer 0x41"},
        {{0xF0, 0x00, 0x20, 0x29, 0x02, 0xF7},
         K::SystemExclusive,
         0,
         "System Exclusive, 6 bytes, manufacturer 0x00 0x20 0x29"},
        {{0xF0, 0x00, 0x20, 0x29, 0xF7},
         K::SystemExclusive,
         0,
         "System Exclusive, 5 bytes, manufacturer 0x00 0x20 0x29"},
        {{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7},
         K::SystemExclusive,
         0,
         "System Exclusive, 6 bytes, Universal Non-Real Time"},
        {{0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x40, 0xF7},
         K::SystemExclusive,
         0,
         "System Exclusive, 8 bytes, Universal Real Time"},
    });
}

// Byte positions in the reasons count from 1 with the status byte included. Where two reasons
// apply, the table fixes which is given: 0x90 0x90 0x3C 0x64 is both too long and has a status
// byte in second place, and the latter is reported.
TEST(DescribeMessage, ReportsBytesThatFormNoMessageAsInvalidWithTheReason) {
    expectDescribed({
        {{}, K::Invalid, 0, "Invalid (empty)"},
        {{0x3C, 0x64}, K::Invalid, 0, "Invalid (starts with data byte 0x3C)"},
        {{0x90, 0x3C}, K::Invalid, 0, "Invalid (Note On takes 3 bytes, not 2)"},
        {{0x90, 0x3C, 0x00, 0x00}, K::Invalid, 0, "Invalid (Note On takes 3 bytes, not 4)"},
        {{0xC0}, K::Invalid, 0, "Invalid (Program Change takes 2 bytes, not 1)"},
        {{0xD0, 0x40, 0x40}, K::Invalid, 0, "Invalid (Channel Pressure takes 2 bytes, not 3)"},
        {{0xF8, 0x00}, K::Invalid, 0, "Invalid (Timing Clock takes 1 byte, not 2)"},
        {{0xF4, 0x01}, K::Invalid, 0, "Invalid (Undefined System Common (0xF4) takes 1 byte, not 2)"},
        {{0xF2, 0x01}, K::Invalid, 0, "Invalid (Song Position takes 3 bytes, not 2)"},
        {{0x90, 0x80, 0x40}, K::Invalid, 0, "Invalid (byte 2 is 0x80, not a data byte)"},
        {{0xB0, 0x07, 0xFF}, K::Invalid, 0, "Invalid (byte 3 is 0xFF, not a data byte)"},
        {{0x90, 0x90, 0x3C, 0x64}, K::Invalid, 0, "Invalid (byte 2 is 0x90, not a data byte)"},
        {{0xF7}, K::Invalid, 0, "Invalid (End of Exclusive without System Exclusive)"},
        {{0xF0}, K::Invalid, 0, "Invalid (System Exclusive does not end in 0xF7)"},
        {{0xF0, 0x43, 0x10}, K::Invalid, 0, "Invalid (System Exclusive does not end in 0xF7)"},
        {{0xF0, 0x43, 0xF8, 0x10, 0xF7}, K::Invalid, 0, "Invalid (byte 3 is 0xF8, not a data byte)"},
        {{0xF0, 0x43, 0xF7, 0xF7}, K::Invalid, 0, "Invalid (byte 3 is 0xF7, not a data byte)"},
        {{0xF0, 0xF7}, K::Invalid, 0, "Invalid (System Exclusive without manufacturer ID)"},
        {{0xF0, 0x00, 0x20, 0xF7}, K::Invalid, 0, "Invalid (System Exclusive manufacturer ID cut short)"},
    });
}

// Every channel message of two and three bytes (every status byte with every first data byte, and
// with every second one), in both middle C conventions: its words, put together here from their
// parts as the table rows above show them, and its kind and channel.
TEST(DescribeMessage, DescribesEveryChannelMessageFromItsParts) {
    // Indexed by the status byte's high four bits minus 8, so the order must follow 0x80 to 0xE0
    // and match kindOf below.
    const char* const kinds[] = {"Note Off", "Note On",         "Poly Pressure", "Control Change",
                                 "Program Change", "Channel Pressure", "Pitch Bend"};
    const K kindOf[] = {K::NoteOff, K::NoteOn, K::PolyPressure, K::ControlChange,
                        K::ProgramChange, K::ChannelPressure, K::PitchBend};
    // Pairs of first and second data byte: 128 * 8 + 128 * 4 = 1536, some of them twice. Pairing
    // all 128 * 128 would be over ten times as many for each status byte.
    std::vector<std::pair<int, int>> data;
    for (int first = 0; first < 128; ++first)
        for (const int second : {0, 1, 9, 10, 64, 99, 100, 127}) data.emplace_back(first, second);
    for (int second = 0; second < 128; ++second)
        for (const int first : {0, 7, 60, 127}) data.emplace_back(first, second);
    for (const MiddleC middleC : {MiddleC::C4, MiddleC::C3}) {
        for (int status = 0x80; status < 0xF0; ++status) {
            // Status 0x9F gives type 1 and channel 16.
            const int type = (status >> 4) - 8;
            const int channel = (status & 0x0F) + 1;
            // Program Change and Channel Pressure carry one data byte. The second of the pair is
            // dropped for them, since a third byte would make the message invalid.
            const bool twoBytes = type == 4 || type == 5;
            for (const auto& [first, second] : data) {
                std::vector<uint8_t> bytes = {static_cast<uint8_t>(status), static_cast<uint8_t>(first)};
                if (!twoBytes) bytes.push_back(static_cast<uint8_t>(second));
                // The velocity is left out of the words in this case, as the opening phrase
                // already states it.
                const bool silent = type == 1 && second == 0;
                std::string text = std::string(silent ? "Note Off (Note On, velocity 0)" : kinds[type]) +
                                   ", channel " + std::to_string(channel) + ", ";
                switch (type) {
                    case 0:
                    case 1:
                        text += noteName(first, middleC);
                        if (!silent) text += ", velocity " + std::to_string(second);
                        break;
                    case 2:
                        text += noteName(first, middleC) + ", value " + std::to_string(second);
                        break;
                    case 3: {
                        const std::string name = controllerName(first);
                        text += "controller " + std::to_string(first) + (name.empty() ? "" : " (" + name + ")") +
                                ", value " + std::to_string(second);
                        break;
                    }
                    case 4:
                        text += "program " + std::to_string(first);
                        break;
                    case 5:
                        text += "value " + std::to_string(first);
                        break;
                    default:
                        // The shift binds tighter than the or, but the subtraction would bind
                        // tighter than both, hence the parentheses. Bytes 0 and 64 give 8192 -
                        // 8192 = 0.
                        text += "value " + std::to_string((first | second << 7) - 8192);
                        break;
                }
                SCOPED_TRACE(hex(bytes));
                const Description description = describeMessage(bytes.data(), bytes.size(), middleC);
                // Asserting ends the test at the first mismatch; with 2 * 112 * 1536 = 344064
                // messages, one wrong word could otherwise flood the output.
                ASSERT_EQ(description.text, text);
                ASSERT_EQ(description.kind, silent ? K::NoteOff : kindOf[type]);
                ASSERT_EQ(description.channel, channel);
            }
        }
    }
}
