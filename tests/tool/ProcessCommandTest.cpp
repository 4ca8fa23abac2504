// `ovhost process`: a plugin of another module than this project's (the example "OV Transpose",
// built on the runtime alone) driven over a MIDI file into a MIDI file, read back byte for byte.

#include "host/midi/SmfReader.h"
#include "tests/tool/ToolSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace tooltest;

namespace {

// Starts the ovhost program on small MIDI files built in a scratch folder, then checks the exit
// status, standard error, the files left behind and the messages in the output. One table,
// mixedMessages, serves both sides: mixedFile writes it as the input and moved works out from it
// what should come back, so a new row changes both together. processArgs puts the command line
// together, and messagesOf turns the output file into samples and bytes to compare. The refusal
// tests use the same input but expect an error and no output file.
const std::filesystem::path TransposePath = TRANSPOSE_MODULE_PATH;

// Reads at 48000, the rate SamplesPerTick is worked out for, so the times compare directly with
// those moved() computes.
std::vector<StoredMessage> messagesOf(const std::filesystem::path& file) {
    midi::SmfReader reader(file, 48000);
    std::vector<StoredMessage> messages;
    // One TimedMessage is filled again by each next() until that returns false, so each message is
    // stored before the next read.
    for (TimedMessage message; reader.next(message);)
        messages.emplace_back(message);
    return messages;
}

// At 480 ticks a quarter and 120 beats a minute a tick is 50 samples at 48 kHz.
constexpr int64_t SamplesPerTick = 50;

// Notes on two channels among every other kind of message, at places inside and across blocks.
const std::vector<std::pair<uint64_t, Bytes>> mixedMessages = {
    {0, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}},
    {0, {0x90, 0x3C, 0x64}},
    {0, {0xB0, 0x07, 0x64}},
    {1, {0x91, 0x24, 0x5A}},
    {5, {0xC0, 0x05}},
    {5, {0xA0, 0x3C, 0x20}},
    {7, {0xE0, 0x00, 0x50}},
    {7, {0xD1, 0x30}},
    {480, {0x80, 0x3C, 0x00}},
    {481, {0x90, 0x3C, 0x00}},
    {960, {0x81, 0x24, 0x40}},
};

// The table has no tempo event, and a MIDI file without one runs at 120 beats a minute, which
// SamplesPerTick relies on.
std::filesystem::path mixedFile(const Scratch& scratch) {
    Track track;
    for (const auto& [tick, bytes] : mixedMessages) {
        // Works on a copy, since moved() needs the table's form without the length. F0 7E 7F 09 01
        // F7 is six bytes, so it goes into the file as F0 05 7E 7F 09 01 F7. One length byte is
        // enough up to 127; a longer message in the table would need a length of several bytes.
        Bytes event = bytes;
        // A system exclusive event in a file carries the length of what follows F0.
        if (bytes[0] == 0xF0) event.insert(event.begin() + 1, static_cast<uint8_t>(bytes.size() - 1));
        track.at(tick, event);
    }
    return scratch.write("in.mid", midiFile(0, 480, {track}));
}

// The mask keeps the top three bits, so note off (0x8n) and note on (0x9n) both give 0x80 on any
// channel: 0x91 & 0xE0 is 0x80, while poly pressure 0xA0 stays 0xA0 and is left alone.
bool isNote(const Bytes& bytes) { return bytes.size() == 3 && (bytes[0] & 0xE0) == 0x80; }

// What the example sends for the mixed messages moved by `semitones`.
std::vector<StoredMessage> moved(int semitones) {
    std::vector<StoredMessage> expected;
    for (const auto& [tick, bytes] : mixedMessages) {
        Bytes out = bytes;
        if (isNote(bytes)) {
            // Added as an int, so a result below 0 or above 127 is seen and the message left out,
            // instead of wrapping in a byte. With 7, note 0x3C (60) becomes 67; with 999, the five
            // notes of the table go and the other six messages stay.
            const int note = bytes[1] + semitones;
            if (note < 0 || note > 127) continue;
            out[1] = static_cast<uint8_t>(note);
        }
        // A dropped note does not shift the others: tick 481 is sample 24050 whatever came before
        // it.
        expected.emplace_back(static_cast<int64_t>(tick) * SamplesPerTick, out);
    }
    return expected;
}

// The extra options go before the two paths, and the input path has to come before the output
// path.
std::vector<std::string> processArgs(const std::filesystem::path& input, const std::filesystem::path& output,
                                     std::vector<std::string> extra) {
    std::vector<std::string> args{"process", "--module", TransposePath.string(), "--plugin", "OV Transpose"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(input.string());
    args.push_back(output.string());
    return args;
}

// The expected messages do not depend on the block size, so each way of cutting the same file into
// blocks must give the same result. The last message is at tick 960, sample 48000: a block size of
// 1 puts each sample in its own block, and 100000 covers the whole file with one. The empty list
// leaves the size to the tool.
TEST(ProcessCommand, MovesEveryNoteAndSendsEverythingElseUnchangedAtTheSameSamples) {
    Scratch scratch;
    const auto input = mixedFile(scratch);
    for (const std::vector<std::string>& blocks : {std::vector<std::string>{},
                                                   {"--block-sizes", "64,100,17"},
                                                   {"--block-size", "1"},
                                                   {"--block-size", "100000"}}) {
        std::vector<std::string> extra{"--pin", "0=7"};
        extra.insert(extra.end(), blocks.begin(), blocks.end());
        const Result run = ovhost(scratch, processArgs(input, scratch.path("out.mid"), extra));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(withoutSummary(run.err, "process"), "");
        EXPECT_EQ(messagesOf(scratch.path("out.mid")), moved(7)) << testing::PrintToString(blocks);
    }
    // The four runs wrote to the same out.mid, so anything else one of them left in the folder
    // shows here.
    EXPECT_EQ(scratch.names(), (std::vector<std::string>{"in.mid", "out.mid"}));
}

TEST(ProcessCommand, NotesMovedOutsideTheKeyboardAreDroppedAndTheRestGoOut) {
    Scratch scratch;
    Track track;
    // Each note sits at the tick of its own number, so the time of a message that comes back tells
    // which note it was, even after the move.
    for (const uint8_t note : {0, 1, 2, 125, 126, 127})
        track.at(note, {0x90, note, 0x40});
    const auto input = scratch.write("edges.mid", midiFile(0, 480, {track}));
    // Down 2 drops notes 0 and 1 and turns 2 into 0; up 2 turns 125 into 127 and drops 126 and
    // 127. Both ends are thus hit exactly and overstepped.
    for (const int semitones : {-2, 2}) {
        const Result run =
            ovhost(scratch, processArgs(input, scratch.path("out.mid"), {"--pin", "0=" + std::to_string(semitones)}));
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<StoredMessage> expected;
        for (const int note : {0, 1, 2, 125, 126, 127})
            if (note + semitones >= 0 && note + semitones <= 127)
                expected.emplace_back(note * SamplesPerTick, Bytes{0x90, static_cast<uint8_t>(note + semitones), 0x40});
        EXPECT_EQ(messagesOf(scratch.path("out.mid")), expected) << semitones;
    }
}

// The text the semitones pin is given, and the number of semitones the plugin takes from it.
struct SemitoneText {
    // Becomes part of the test's name, so it has to be unique in the table and made of letters and
    // digits.
    const char* name;
    std::vector<std::string> pinArguments; // none: the described default
    int semitones;                         // 999: every note moved out of range
};

// GoogleTest picks this up for failure messages; without it the struct would be printed as raw
// bytes.
void PrintTo(const SemitoneText& text, std::ostream* out) { *out << text.name; }

class ProcessSemitones : public testing::TestWithParam<SemitoneText> {};

TEST_P(ProcessSemitones, TheTextOnThePinIsTheNumberOfSemitones) {
    Scratch scratch;
    const auto input = mixedFile(scratch);
    const Result run = ovhost(scratch, processArgs(input, scratch.path("out.mid"), GetParam().pinArguments));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(messagesOf(scratch.path("out.mid")), moved(GetParam().semitones));
}

// Text that is not wholly a number counts as 0: "12x" is not read as 12. Blanks around a number
// are accepted, and so is a plus sign. The twenty-digit number does not fit in 64 bits, yet it
// must still act as a huge move that drops the notes, not as unreadable text that leaves them in
// place.
INSTANTIATE_TEST_SUITE_P(
    ProcessCommand, ProcessSemitones,
    testing::Values(SemitoneText{"DescribedDefault", {}, 0}, SemitoneText{"Plus", {"--pin", "0=+3"}, 3},
                    SemitoneText{"MinusWithBlanks", {"--pin", "0= -12 "}, -12},
                    SemitoneText{"LastValueForThePinCounts", {"--pin", "0=5", "--pin", "0=-1"}, -1},
                    SemitoneText{"Empty", {"--pin", "0="}, 0}, SemitoneText{"NotANumber", {"--pin", "0=five"}, 0},
                    SemitoneText{"TrailingLetters", {"--pin", "0=12x"}, 0},
                    SemitoneText{"BeyondTheKeyboard", {"--pin", "0=99999999999999999999"}, 999}),
    [](const testing::TestParamInfo<SemitoneText>& info) { return info.param.name; });

// The words TRANSPOSE and NOTEWARDEN in args and error are replaced by the modules' paths when the
// test runs.
struct Refusal {
    const char* name;
    std::vector<std::string> args; // before INPUT OUTPUT
    std::string error;             // after "ovhost: "
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

class ProcessRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(ProcessRefusal, IsOneLineAndWritesNothing) {
    Scratch scratch;
    const auto input = mixedFile(scratch);
    std::vector<std::string> args = GetParam().args;
    for (std::string& arg : args) {
        // Compares the whole argument, so the plugin name "OV Transpose" is not touched.
        if (arg == "TRANSPOSE") arg = TransposePath.string();
        if (arg == "NOTEWARDEN") arg = ModulePath.string();
    }
    args.push_back(input.string());
    args.push_back(scratch.path("out.mid").string());
    const Result run = ovhost(scratch, args);
    EXPECT_EQ(run.status, 2);
    // A copy, because the parameter is const. The search below is case-sensitive and replaces the
    // first match: the path goes in at the front of the message, while the quoted "OV Transpose"
    // stays. Messages that begin with --pin hold neither word and are compared as written.
    std::string error = GetParam().error;
    for (const auto& [name, path] : {std::pair{std::string("TRANSPOSE"), TransposePath.string()},
                                     std::pair{std::string("NOTEWARDEN"), ModulePath.string()}})
        if (const std::size_t at = error.find(name); at != std::string::npos) error.replace(at, name.size(), path);
    // Compared whole, so a second line or a summary after the error would fail too.
    EXPECT_EQ(run.err, "ovhost: " + error + "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(scratch.names(), std::vector<std::string>{"in.mid"});
}

// The two OV Notewarden plugins each lack one MIDI direction, which covers both halves of the pin
// check. Pin 3 is one past the ids 0 to 2 that OV Transpose describes, and pin 1 exists but takes
// MIDI, so the two get different messages. "0x1" shows that a pin id is not read as hexadecimal.
INSTANTIATE_TEST_SUITE_P(
    ProcessCommand, ProcessRefusal,
    testing::Values(
        Refusal{"UnknownPlugin",
                {"process", "--module", "TRANSPOSE", "--plugin", "OV Transposer"},
                "TRANSPOSE: no plugin \"OV Transposer\" in the module's description (it describes \"OV Transpose\")"},
        Refusal{"PluginWithoutMidiOutput",
                {"process", "--module", "NOTEWARDEN", "--plugin", "OV Notewarden"},
                "NOTEWARDEN: plugin \"OV Notewarden\" describes no MIDI output pin, and process needs one MIDI input "
                "and one MIDI output"},
        Refusal{"PluginWithoutMidiInput",
                {"process", "--module", "NOTEWARDEN", "--plugin", "OV Notewarden Playback"},
                "NOTEWARDEN: plugin \"OV Notewarden Playback\" describes no MIDI input pin, and process needs one MIDI "
                "input and one MIDI output"},
        Refusal{"UndescribedPin",
                {"process", "--module", "TRANSPOSE", "--plugin", "OV Transpose", "--pin", "3=1"},
                "--pin 3: plugin \"OV Transpose\" has no pin 3"},
        Refusal{"MidiPin",
                {"process", "--module", "TRANSPOSE", "--plugin", "OV Transpose", "--pin", "1=1"},
                "--pin 1: pin 1 \"MIDI In\" of \"OV Transpose\" is in midi, not a text input"},
        Refusal{"PinWithoutId",
                {"process", "--module", "TRANSPOSE", "--plugin", "OV Transpose", "--pin", "=1"},
                "--pin \"=1\": expected N=TEXT, a pin id and the text to give it"},
        Refusal{"PinWithoutText",
                {"process", "--module", "TRANSPOSE", "--plugin", "OV Transpose", "--pin", "0"},
                "--pin \"0\": expected N=TEXT, a pin id and the text to give it"},
        Refusal{"PinNotANumber",
                {"process", "--module", "TRANSPOSE", "--plugin", "OV Transpose", "--pin", "0x1=1"},
                "--pin \"0x1=1\": expected N=TEXT, a pin id and the text to give it"}),
    [](const testing::TestParamInfo<Refusal>& info) { return info.param.name; });

TEST(ProcessCommand, InfoListsAnotherModulesPluginWithItsPinsAndDefaults) {
    Scratch scratch;
    const Result run = ovhost(scratch, {"info", "--module", TransposePath.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> report = lines(run.out);
    // The comparison below starts at begin() + 2, which needs the lines to be there; report[1] is
    // not checked.
    ASSERT_GE(report.size(), 3u);
    EXPECT_EQ(report[0], "module: " + TransposePath.string());
    EXPECT_EQ(std::vector<std::string>(report.begin() + 2, report.end()),
              (std::vector<std::string>{"", "plugin \"OV Transpose\": name \"Transpose\", category \"MIDI\"",
                                        "  pin 0 \"Semitones\": in string, default \"0\"",
                                        "  pin 1 \"MIDI In\": in midi", "  pin 2 \"MIDI Out\": out midi",
                                        "  created; answers for exactly its described pins"}));
}

// The writer fails inside the plugin's block call: the failure must come back as an error of the
// tool's, not unwind through the module.
TEST(ProcessCommand, OutputThatCannotBeWrittenIsAnErrorAndLeavesNothing) {
    Track track;
    // At three bytes or more for each note the output passes 60,000 bytes, well over the 32,768
    // the limit allows. The input is as long, but the test writes it itself, outside the limited
    // shell.
    for (uint64_t tick = 0; tick < 20000; ++tick)
        track.at(tick, {0x90, static_cast<uint8_t>(tick % 100), 0x40});
    Scratch scratch;
    const auto input = scratch.write("in.mid", midiFile(0, 480, {track}));
    const auto output = scratch.path("out.mid");
    std::vector<std::string> args = processArgs(input, output, {"--pin", "0=7"});
    // Each insert goes to the front, so the list is built backwards and ends as -c, the script,
    // the ovhost path, then its arguments. The shell takes the path as $0 and the rest as $@, and
    // exec puts ovhost in the shell's place, so the status is ovhost's own. An ignored signal
    // stays ignored across exec.
    args.insert(args.begin(), OvhostPath.string());
    args.insert(args.begin(), "ulimit -f 64 && trap '' XFSZ && exec \"$0\" \"$@\"");
    args.insert(args.begin(), "-c");
    // 64 blocks of 512 bytes; the signal the limit raises is ignored, so writes fail instead.
    const Result run = Spawned(scratch, "/bin/sh", args).finish();
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "ovhost: " + output.string() + ": cannot write (File too large)\n");
    // The output had been partly written when the limit struck, so its absence shows that the tool
    // removed it.
    EXPECT_EQ(scratch.names(), std::vector<std::string>{"in.mid"});
}

} // namespace
