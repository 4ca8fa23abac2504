// How the playback plugin reads a log, seen from the host: which lines are records and go out
// whole, and which are skipped whole with nothing of them sent.

#include "tests/module/ModuleHarness.h"

#include <string>
#include <vector>

using namespace harness;

namespace {

// Writes a log text to a scratch folder, has the playback plugin play it, and compares the
// complete list of messages the host received with the expected one. The path is the same in each
// suite: play() writes the file, names it to the plugin in block 0 and plays block 1, and
// deliveries() turns what the recording host kept into block, timestamp and bytes. Expected
// deliveries therefore carry block 1 and the record's own time. The suites differ in the text they
// feed: damaged lines, spellings of a good record, line ends, header contents and very long lines.
constexpr const char16_t* PlaybackId = u"OV Notewarden Playback";
constexpr std::size_t MiB = 1024 * 1024;

const std::vector<uint8_t> NoteOn = {0x90, 0x3c, 0x64};
const std::vector<uint8_t> NoteOff = {0x80, 0x3c, 0x00};

// The module is declared first, so it is unloaded last, after the host and the folder are gone.
// The plugin lives inside play() and is released before any of them.
class LogReading : public testing::Test {
protected:
    LogReading() { host.services.directory = scratch.path; }
    // A failed assertion here keeps the test body from running, so module.factory() is not called
    // on a library that did not load.
    void SetUp() override { ASSERT_TRUE(module.loaded()) << loadError(); }

    // Plays `text` as the whole log file, named in a block of no frames and then played through
    // one block of 256 frames, and returns what was sent.
    std::vector<Delivery> play(const std::string& text) {
        writeFile(scratch.path / "log.txt", text);
        Plugin playback(module.factory(), PlaybackId, host);
        EXPECT_EQ(playback.result, ResultOk);
        // The file has to be on disk by now. A block of no frames takes up block index 0 without
        // advancing time, so a record at time 10 falls on frame 10 of the next block.
        playback.process(0, EventList().value(0, 0, u"log.txt"));
        // 256 frames cover times 0 to 255. The records expected in these tests stay below that, so
        // one block brings them all out.
        playback.process(256);
        return deliveries(host);
    }

    LoadedModule module;
    ScratchDirectory scratch;
    RecordingHost host;
};

// A record line of exactly `length` characters before its line end: time 7, then as many bytes
// 5a as fit, padded with trailing blanks. `bytes` receives the bytes it carries.
std::string recordOfLength(std::size_t length, std::vector<uint8_t>& bytes) {
    // Each byte takes three characters after the two of "7,": a length of 300002 gives 100000
    // bytes and no padding, 1048576 gives 349524 bytes and two blanks. The length must be at least
    // 2, or the unsigned subtraction wraps.
    const std::size_t count = (length - 2) / 3;
    bytes.assign(count, 0x5a);
    std::string line = "7,";
    line.reserve(length);
    for (std::size_t i = 0; i < count; ++i)
        line += " 5a";
    // The count was rounded down, so this adds at most two blanks and never cuts a byte off.
    line.resize(length, ' ');
    return line;
}

} // namespace

class DamagedLine : public LogReading, public testing::WithParamInterface<std::string> {};

// The same bad line stands before, between and after two good records. A time or bytes left over
// from it would show as an extra delivery or as a change in the records at 10 and 20.
TEST_P(DamagedLine, IsSkippedWholeAndReusesNothingOfAnEarlierRecord) {
    const std::string& line = GetParam();
    EXPECT_EQ(
        play(logHeader() + line + "\r\n" + "10, 90 3c 64\r\n" + line + "\r\n" + "20, 80 3c 00\r\n" + line + "\r\n"),
        (std::vector<Delivery>{{1, 10, NoteOn}, {1, 20, NoteOff}}));
}

// "12, 90 3c 64 x" has good bytes before the bad field, and they must be held back too. 2147483648
// and -2147483649 lie just outside the 32-bit range. The two strings built with a length keep
// their embedded zero character, which a plain literal would end at. Header lines are damaged
// lines once they stand below the header.
INSTANTIATE_TEST_SUITE_P(LogReading, DamagedLine,
                         testing::Values("abc", "12 90 3c", "12", "12 90 3c 64 ", "12, 9g", "12, 123", "12, 90 3c64",
                                         "12, 0x", "12, 0x123", "12, 0xg0", "12,, 90", "12, 90,3c", "12, 90, 3c",
                                         "12, 90 3c 64 x", "12, 90 ;", "99999999999, 90", "2147483648, 90",
                                         "-2147483649, 90", "+-12, 90", "--12, 90", "- 12, 90", "1 2, 90", ", 90",
                                         "12; 90", "0x12, 90", "12.5, 90", "12a, 90", "1e3, 90",
                                         std::string("12\0, 90", 7), std::string("12, 90\0 3c", 10),
                                         "Orvalis MIDI Event log", "Samplerate:48000.000000", "Block Size:256"));

struct RecordLine {
    std::string line;
    int32_t time;
    std::vector<uint8_t> bytes;
};
// googletest finds this overload through the argument's type and uses it in failure messages.
// PrintToString quotes the text, so tabs and blanks in it stay visible.
inline void PrintTo(const RecordLine& record, std::ostream* out) { *out << testing::PrintToString(record.line); }

class WellFormedLine : public LogReading, public testing::WithParamInterface<RecordLine> {};

TEST_P(WellFormedLine, IsReadAsARecord) {
    const RecordLine& record = GetParam();
    // The neighbours at 5 and 40 show that the line neither swallows nor disturbs what is around
    // it. Deliveries follow file order, not time order: "-0, 90" is expected at timestamp 0 after
    // the record at 5.
    EXPECT_EQ(play(logHeader() + "5, 01\r\n" + record.line + "\r\n" + "40, 02\r\n"),
              (std::vector<Delivery>{{1, 5, {0x01}}, {1, record.time, record.bytes}, {1, 40, {0x02}}}));
}

// Blanks and tabs may surround the fields, a byte may have one or two digits in either case with
// an optional 0x, and "0012" is decimal 12. A line with nothing after the comma is still a record
// and goes out as a message of no bytes.
INSTANTIATE_TEST_SUITE_P(LogReading, WellFormedLine,
                         testing::Values(RecordLine{"      12, 90 3c 64 ", 12, NoteOn},
                                         RecordLine{"12,90 3c 64", 12, NoteOn}, RecordLine{"12 , 90", 12, {0x90}},
                                         RecordLine{"\t12\t,\t90\t3c\t", 12, {0x90, 0x3c}},
                                         RecordLine{"+12, 90", 12, {0x90}}, RecordLine{"0012, 90", 12, {0x90}},
                                         RecordLine{"-0, 90", 0, {0x90}}, RecordLine{"12, 0x90 0X3C", 12, {0x90, 0x3c}},
                                         RecordLine{"12, 9 A b", 12, {0x09, 0x0a, 0x0b}},
                                         RecordLine{"12, FF fF", 12, {0xff, 0xff}},
                                         RecordLine{"12, 0x0 00 0", 12, {0x00, 0x00, 0x00}}, RecordLine{"12,", 12, {}},
                                         RecordLine{"12, ", 12, {}}, RecordLine{"12   ,   ", 12, {}},
                                         RecordLine{"12, 90   3c     64   ", 12, NoteOn}));

struct LogText {
    // Also serves as the test's name, so it has to consist of characters googletest accepts there
    // and be unique within its suite.
    const char* what;
    std::string text;
};
inline void PrintTo(const LogText& log, std::ostream* out) { *out << log.what; }

class SameRecords : public LogReading, public testing::WithParamInterface<LogText> {};

// Each text spells the same four records, so one expected list serves them all. The record at 30
// has no bytes and must not be mistaken for a blank line.
TEST_P(SameRecords, ReadAlikeWhateverTheLineEndsAndBlankLines) {
    EXPECT_EQ(play(GetParam().text),
              (std::vector<Delivery>{{1, 10, NoteOn}, {1, 20, NoteOff}, {1, 30, {}}, {1, 40, {0xf0, 0xf7}}}));
}

// The Lf and Mixed texts spell the header out because logHeader() ends its lines in CR LF. The
// texts without a last line end check that the end of the file completes a record just as a line
// end does.
INSTANTIATE_TEST_SUITE_P(
    LogReading, SameRecords,
    testing::Values(
        LogText{"CrLf", logHeader() + "10, 90 3c 64\r\n20, 80 3c 00\r\n30,\r\n40, f0 f7\r\n"},
        LogText{"Lf",
                "Orvalis MIDI Event log\nSamplerate:48000.000000\nBlock Size:256\n"
                "10, 90 3c 64\n20, 80 3c 00\n30,\n40, f0 f7\n"},
        LogText{"Mixed",
                "Orvalis MIDI Event log\nSamplerate:48000.000000\r\nBlock Size:256\n"
                "10, 90 3c 64\r\n20, 80 3c 00\n30,\r\n40, f0 f7\n"},
        LogText{"CrLfWithoutLastLineEnd", logHeader() + "10, 90 3c 64\r\n20, 80 3c 00\r\n30,\r\n40, f0 f7"},
        LogText{"LfWithoutLastLineEnd", logHeader() + "10, 90 3c 64\n20, 80 3c 00\n30,\n40, f0 f7"},
        LogText{"LastLineEndsInBlanks", logHeader() + "10, 90 3c 64\r\n20, 80 3c 00\r\n30,\r\n40, f0 f7 \t"},
        LogText{"BlankLinesBetween",
                logHeader() + "\r\n10, 90 3c 64\r\n\r\n\r\n20, 80 3c 00\n\n   \r\n30,\r\n \t \r\n40, f0 f7\r\n\r\n  "},
        LogText{"WriterLines", logHeader() + logRecord(10, NoteOn) + logRecord(20, NoteOff) + logRecord(30, {}) +
                                   logRecord(40, {0xf0, 0xf7})}),
    [](const testing::TestParamInfo<LogText>& info) { return info.param.what; });

class HeaderLines : public LogReading, public testing::WithParamInterface<LogText> {};

// The header is skipped by counting lines, not by recognising them. Blank lines count here, unlike
// between records: three empty lines use up the header, and the record at 4 is the first one sent.
TEST_P(HeaderLines, AreTheFirstThreeSkippedWhateverTheyHold) {
    EXPECT_EQ(play(GetParam().text), (std::vector<Delivery>{{1, 4, {0x04}}, {1, 5, {0x05}}}));
}

INSTANTIATE_TEST_SUITE_P(LogReading, HeaderLines,
                         testing::Values(LogText{"Records", "1, 01\r\n2, 02\r\n3, 03\r\n4, 04\r\n5, 05\r\n"},
                                         LogText{"BlankLines", "\r\n\r\n\r\n4, 04\r\n5, 05\r\n"},
                                         LogText{"LfLines", "1, 01\n\n3, 03\n4, 04\n5, 05"}),
                         [](const testing::TestParamInfo<LogText>& info) { return info.param.what; });

struct LongHeaderLine {
    int line; // which of the three, from 0
    std::size_t length;
};
inline void PrintTo(const LongHeaderLine& header, std::ostream* out) {
    *out << "line " << header.line + 1 << " of " << header.length << " characters";
}

class LongHeader : public LogReading, public testing::WithParamInterface<LongHeaderLine> {};

// The long line reads as a record from character 499 on, should any part of it be read as one.
TEST_P(LongHeader, LineIsSkippedWhole) {
    // A reader that lost the first 499 characters would send 90 3c 64 at time 77, which the
    // expected list does not contain. The length must be at least 511, or the resize below would
    // cut into that record.
    std::string longLine(499, 'x');
    longLine += "77, 90 3c 64";
    longLine.resize(GetParam().length, ' ');
    std::string header[3] = {"Orvalis MIDI Event log", "Samplerate:48000.000000", "Block Size:256"};
    // The other two lines keep their usual text, so a long line miscounted as two would make the
    // record at 10 come out wrong or let a header line through as data.
    header[GetParam().line] = longLine;
    EXPECT_EQ(play(header[0] + "\r\n" + header[1] + "\r\n" + header[2] + "\r\n10, 80 3c 00\r\n"),
              (std::vector<Delivery>{{1, 10, NoteOff}}));
}

INSTANTIATE_TEST_SUITE_P(LogReading, LongHeader,
                         testing::Values(LongHeaderLine{0, 10000}, LongHeaderLine{1, 10000}, LongHeaderLine{2, 10000},
                                         LongHeaderLine{1, MiB + MiB / 2}));

struct LongRecord {
    const char* what;
    std::size_t length; // characters before the line end
    // An empty string makes the record the last line of the file, ended by the end of the file
    // itself.
    const char* lineEnd;
    bool damagedAtTheEnd; // its last field is no hex number
};
inline void PrintTo(const LongRecord& record, std::ostream* out) { *out << record.what; }

class LongRecordLine : public LogReading, public testing::WithParamInterface<LongRecord> {};

// However long the line, a record goes out whole: the reader holds its bytes, not its text. A
// damage at the end of a long line still keeps all of it back.
TEST_P(LongRecordLine, IsSentWholeHoweverLongItsLineAndSkippedWholeWhenDamagedAtItsEnd) {
    const LongRecord& record = GetParam();
    std::vector<uint8_t> bytes;
    std::string line = recordOfLength(record.length, bytes);
    ASSERT_EQ(line.size(), record.length);
    // The last 'a' belongs to the last "5a", whatever blanks follow it, so the line stays as long
    // as before and only its final byte field becomes "5g".
    if (record.damagedAtTheEnd) line.replace(line.find_last_of('a'), 1, "g");
    std::vector<Delivery> expected = {{1, 5, {0x01}}};
    if (!record.damagedAtTheEnd) expected.push_back({1, 7, bytes});
    // Without a line end, text placed after the record would become part of it, so the record at 9
    // is added only when there is one. Where present, it shows that reading resumes correctly
    // behind the long line.
    if (*record.lineEnd != '\0') expected.push_back({1, 9, {0x02}});
    const std::string after = *record.lineEnd != '\0' ? "9, 02" + std::string(record.lineEnd) : "";
    EXPECT_EQ(play(logHeader() + "5, 01\r\n" + line + record.lineEnd + after), expected);
}

// The lengths fall exactly on one mebibyte, one character beyond it and well past it, each with
// different endings. The damaged cases expect nothing from a line that carries 1048575 fields, all
// but the last of them good.
INSTANTIATE_TEST_SUITE_P(LogReading, LongRecordLine,
                         testing::Values(LongRecord{"HundredThousandBytes", 300002, "\r\n", false},
                                         LongRecord{"OneMebibyteLf", MiB, "\n", false},
                                         LongRecord{"OneMebibyteCrLf", MiB, "\r\n", false},
                                         LongRecord{"OneMebibyteAtTheEnd", MiB, "", false},
                                         LongRecord{"OverOneMebibyteLf", MiB + 1, "\n", false},
                                         LongRecord{"OverOneMebibyteCrLf", MiB + 1, "\r\n", false},
                                         LongRecord{"OverOneMebibyteAtTheEnd", MiB + 1, "", false},
                                         LongRecord{"ThreeMebibytes", 3 * MiB, "\r\n", false},
                                         LongRecord{"ThreeMebibytesDamaged", 3 * MiB, "\r\n", true},
                                         LongRecord{"ThreeMebibytesDamagedAtTheEnd", 3 * MiB, "", true}),
                         [](const testing::TestParamInfo<LongRecord>& info) { return info.param.what; });
