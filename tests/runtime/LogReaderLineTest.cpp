// The reader takes the writer's own lines by a quick road and every other line by the general
// rules; near misses of the writer's layout must read exactly as the general rules read them.

#include "eventlog/LogReader.h"
#include "eventlog/LogWriter.h"
#include "platform/File16.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace {

// One input line and what must come of it. The test writes the line to a file between two known
// records, so a case gives the bare line without a line ending.
struct LineCase {
    // Serves twice, as the suffix of the generated test's name and as part of the scratch file's
    // name. It must therefore be unique in the list and hold only characters that GoogleTest
    // accepts in a name.
    const char* name;
    // A std::string rather than a C string, because two cases carry a NUL inside the line and pass
    // their length explicitly.
    std::string line;
    std::optional<int32_t> time; // nothing: the line is no record
    // Empty both for a line that is no record and for a record without fields, such as "       7,
    // ". Only `time` tells the two apart.
    std::vector<uint8_t> bytes;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages, instead of a dump of the struct's raw bytes.
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class LogReaderLine : public testing::TestWithParam<LineCase> {};

// Reads the framed line and checks both the result and the skip count. A case with a time expects
// three records and no skips. A case without one expects the reader to pass over the line silently
// to the closing record and count exactly one skip.
TEST_P(LogReaderLine, ReadsAsTheGeneralRulesReadIt) {
    const LineCase& c = GetParam();
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / (std::string("notewarden-line-") + c.name + ".txt");
    // The line between two records that frame it, so a skipped line shows as the next record.
    const std::string text = "h1\r\nh2\r\nh3\r\n       1, 01 \r\n" + c.line + "\r\n       2, 02 \r\n";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is opened for reading. Binary mode keeps the "\r\n" endings and any stray carriage
    // return in the case as they are.
    std::ofstream(path, std::ios::binary) << text;
    std::FILE* file = std::fopen(path.string().c_str(), "rb");
    ASSERT_NE(file, nullptr);
    LogReader reader;
    reader.attach(file);
    // Steps over h1, h2 and h3, so the first record read below is the framing one with time 1.
    reader.skipHeader();
    LogRecord record{};
    ASSERT_TRUE(reader.readRecord(record));
    ASSERT_EQ(record.time, 1);
    // Yields the case's own record if the line is good, or already the closing record if the line
    // was skipped. No case uses time 2, so the two outcomes can't be confused.
    ASSERT_TRUE(reader.readRecord(record));
    if (c.time) {
        EXPECT_EQ(record.time, *c.time);
        EXPECT_EQ(std::vector<uint8_t>(record.bytes, record.bytes + record.size), c.bytes);
        // Only a good line needs this further read to reach the closing record. After the branch,
        // `record` is expected to hold time 2 either way.
        ASSERT_TRUE(reader.readRecord(record));
    }
    EXPECT_EQ(record.time, 2);
    EXPECT_EQ(reader.skippedLines(), c.time ? 0u : 1u);
    std::fclose(file);
    std::filesystem::remove(path);
}

// Each case probes one deviation from the layout of a time right-aligned in eight characters, a
// comma, a blank, and two-digit hex fields each followed by a blank. The smallest time is written
// as -2147483647 - 1 because 2147483648 does not fit a 32-bit int before the minus is applied. The
// NUL cases split their literals after "\0", since a digit directly behind it would be read as
// part of the octal escape, and their lengths, 13 and 17, count the NUL.
INSTANTIATE_TEST_SUITE_P(
    LogReader, LogReaderLine,
    testing::Values(LineCase{"WritersLine", "    1024, 90 3c 64 ", 1024, {0x90, 0x3c, 0x64}},
                    LineCase{"LeadingZeros", "00001024, 90 ", 1024, {0x90}},
                    LineCase{"EightDigits", "99999999, 90 ", 99999999, {0x90}},
                    LineCase{"OneDigit", "       7, ", 7, {}},
                    LineCase{"BangAmongTheBlanks", "   !1024, 90 ", std::nullopt, {}},
                    LineCase{"BlankInsideTheNumber", "  12 345, 90 ", std::nullopt, {}},
                    LineCase{"OnlyBlanksBeforeTheComma", "        , 90 ", std::nullopt, {}},
                    LineCase{"LetterInTheField", "  1a1024, 90 ", std::nullopt, {}},
                    LineCase{"ColonAfterTheDigits", "   1024:, 90 ", std::nullopt, {}},
                    LineCase{"MinusSign", "-0000012, 90 ", -12, {0x90}},
                    LineCase{"PlusSign", "+0000012, 90 ", 12, {0x90}},
                    LineCase{"TabAmongTheBlanks", "\t   1024, 90 ", 1024, {0x90}},
                    LineCase{"WideTime", "123456789, 90 ", 123456789, {0x90}},
                    LineCase{"TwoBlanksAfterTheComma", "    1024,  90 ", 1024, {0x90}},
                    LineCase{"OneDigitField", "    1024, 9 ", 1024, {0x09}},
                    LineCase{"NoBlankAfterTheLastField", "    1024, 90 3c 64", 1024, {0x90, 0x3c, 0x64}},
                    LineCase{"UppercaseAndPrefix", "    1024, 0x9A BC ", 1024, {0x9a, 0xbc}},
                    LineCase{"ThreeDigitField", "    1024, 901 ", std::nullopt, {}},
                    LineCase{"GarbageAfterTheFields", "    1024, 90 x", std::nullopt, {}},
                    // Times wider than eight characters, as the writer writes them and near misses.
                    LineCase{"TenDigits", "1234567890, 90 ", 1234567890, {0x90}},
                    LineCase{"LargestTime", "2147483647, 90 ", 2147483647, {0x90}},
                    LineCase{"OneOverTheLargestTime", "2147483648, 90 ", std::nullopt, {}},
                    LineCase{"TenDigitsBeyondThirtyTwoBits", "9999999999, 90 ", std::nullopt, {}},
                    LineCase{"NegativeInEight", "     -12, 90 ", -12, {0x90}},
                    LineCase{"MinusAloneInEight", "       -, 90 ", std::nullopt, {}},
                    LineCase{"BlankAfterTheMinus", "    - 12, 90 ", std::nullopt, {}},
                    LineCase{"MinusInsideTheNumber", "   12-34, 90 ", std::nullopt, {}},
                    LineCase{"NegativeNineWide", "-12345678, 90 ", -12345678, {0x90}},
                    LineCase{"NegativeTenWide", "-123456789, 90 ", -123456789, {0x90}},
                    LineCase{"SmallestTime", "-2147483648, 90 ", -2147483647 - 1, {0x90}},
                    LineCase{"OneBelowTheSmallestTime", "-2147483649, 90 ", std::nullopt, {}},
                    LineCase{"PlusWide", "+123456789, 90 ", 123456789, {0x90}},
                    LineCase{"ElevenDigitsWithLeadingZeros", "00000000012, 90 ", 12, {0x90}},
                    LineCase{"TwelveWideWithLeadingZero", "-02147483648, 90 ", -2147483647 - 1, {0x90}},
                    LineCase{"BlankInsideAWideNumber", "1234 56789, 90 ", std::nullopt, {}},
                    LineCase{"LetterInAWideNumber", "12345678a9, 90 ", std::nullopt, {}},
                    LineCase{"LetterBeforeTheLastEight", "1a23456789, 90 ", std::nullopt, {}},
                    LineCase{"WideWithoutTheBlankAfterTheComma", "1234567890,90 ", 1234567890, {0x90}},
                    LineCase{"WideAndThreeDigitField", "1234567890, 901 ", std::nullopt, {}},
                    LineCase{"WideWithNoFields", "1234567890, ", 1234567890, {}},
                    // Every width from eight to eleven, with blanks, signs and zeros where the
                    // writer puts none, and the 32-bit extremes at each width they take.
                    LineCase{"NineWideWithABlankFirst", " 12345678, 90 ", 12345678, {0x90}},
                    LineCase{"TenWideWithBlanksFirst", "  12345678, 90 ", 12345678, {0x90}},
                    LineCase{"TenWideWithABlankThenTheSign", " -12345678, 90 ", -12345678, {0x90}},
                    LineCase{"ElevenWideWithBlanksThenTheSign", "   -1234567, 90 ", -1234567, {0x90}},
                    LineCase{"ElevenWideWithABlankFirst", " 1234567890, 90 ", 1234567890, {0x90}},
                    LineCase{"ElevenWideWithALeadingZero", "01234567890, 90 ", 1234567890, {0x90}},
                    LineCase{"ElevenDigits", "12345678901, 90 ", std::nullopt, {}},
                    LineCase{"ElevenDigitsWhoseLastTenFit", "11234567890, 90 ", std::nullopt, {}},
                    LineCase{"ElevenWideNegativeOfTenDigits", "-1000000000, 90 ", -1000000000, {0x90}},
                    LineCase{"SmallestTimeButOne", "-2147483647, 90 ", -2147483647, {0x90}},
                    LineCase{"NegativeZero", "-000000000, 90 ", 0, {0x90}},
                    LineCase{"SignInTheEighthCharacter", "       -1, 90 ", -1, {0x90}},
                    LineCase{"SignAfterTheFirstDigit", "1-23456789, 90 ", std::nullopt, {}},
                    LineCase{"TwoSigns", "--12345678, 90 ", std::nullopt, {}},
                    LineCase{"BlankInTheFirstTwoOfTen", "1 23456789, 90 ", std::nullopt, {}},
                    LineCase{"BlankAfterAWideNumber", "123456789 , 90 ", 123456789, {0x90}},
                    LineCase{"EightBlanksAndTwoDigits", "        12, 90 ", 12, {0x90}},
                    LineCase{"CommaInTheFirstEight", "1234,5678, 90 ", std::nullopt, {}},
                    LineCase{"NulInTheTime", std::string("    10\0" "4, 90 ", 13), std::nullopt, {}},
                    LineCase{"NulAmongTheFields", std::string("    1024, 90 \0" "3c ", 17), std::nullopt, {}},
                    LineCase{"CarriageReturnBetweenTheFields", "    1024, 90\r3c ", 1024, {0x90, 0x3c}},
                    LineCase{"CarriageReturnBeforeTheLineEnd", "    1024, 90 \r", 1024, {0x90}},
                    LineCase{"TenWideUppercaseFields", "1234567890, 9A BC ", 1234567890, {0x9a, 0xbc}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// Reads every record of `text` (no header) with `reader`.
struct ReadBack {
    // Time and bytes of each record in the order read, comparable as a whole with an expected
    // list.
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> records;
    // Includes the records that are over the limit, which `oversize` counts as well.
    uint64_t skipped = 0;
    uint64_t oversize = 0;
};

// A file name no other process running these tests uses at the same time.
std::filesystem::path scratchFile(const std::string& name) {
#ifdef _WIN32
    const int process = _getpid();
#else
    const int process = ::getpid();
#endif
    // The process number separates processes only. Within one process, callers must pass different
    // names or remove the file before the name is used again.
    return std::filesystem::temp_directory_path() /
           ("notewarden-reader-" + std::to_string(process) + "-" + name + ".txt");
}

// Passes `text` through a real file and collects everything the reader returns until its first
// false. It doesn't call skipHeader, so the first line of `text` is already read as a record.
// `limit` is the largest number of bytes a record may have.
ReadBack readAll(const std::string& text, std::size_t limit = LogReader::MaxRecordBytes) {
    // Texts of equal length and limit share a name. That works because each call deletes its file
    // before it returns.
    const std::filesystem::path path = scratchFile(std::to_string(text.size()) + "-" + std::to_string(limit));
    std::ofstream(path, std::ios::binary) << text;
    std::FILE* file = std::fopen(path.string().c_str(), "rb");
    LogReader reader(limit);
    reader.attach(file);
    ReadBack back;
    LogRecord record{};
    // The bytes are copied out before the next read, so the result doesn't depend on how long the
    // memory behind `record.bytes` stays unchanged.
    while (reader.readRecord(record))
        back.records.emplace_back(record.time, std::vector<uint8_t>(record.bytes, record.bytes + record.size));
    back.skipped = reader.skippedLines();
    back.oversize = reader.oversizeRecords();
    // The file was opened here and is closed here, so the reader is detached first and keeps no
    // pointer to a closed file.
    reader.attach(nullptr);
    std::fclose(file);
    std::filesystem::remove(path);
    return back;
}

} // namespace

// A line longer than the read buffer streams through it in pieces: whichever character falls on
// the cut, the line reads as it would whole.
TEST(LogReaderLongLine, ReadsAsIfWholeWhereverThePiecesAreCut) {
    // The tails place signs, 0x prefixes, digit pairs, commas, tabs and a carriage return where a
    // cut can split them. Some are well formed and some are not. What each should read as isn't
    // stated here, only that padding must not change it.
    const std::vector<std::string> tails = {
        "  +12 ,0x5A 7  0Xb 00 ff\t\r", "-2147483648, 90 3c 64 ", "12, 0x", "12, 90 3c64", "12, 0x123", "12 , 0",
        "000000000000012, 7f 0"};
    for (const std::string& tail : tails) {
        // The reference result: the same tail in a short line, with no padding in front.
        const ReadBack whole = readAll("       1, 01 \r\n" + tail + "\r\n       2, 02 \r\n");
        // Shift 0 puts 65540 blanks before the tail, so it begins four characters past 64 KiB,
        // counted from the line's start. Shift 19 leaves 65521 blanks, and the tail begins fifteen
        // characters before that point.
        for (std::size_t shift = 0; shift < 20; ++shift) {
            SCOPED_TRACE("\"" + tail + "\" shifted by " + std::to_string(shift));
            // Blanks before the line put each of its characters on the buffer's end in turn.
            const std::string line = std::string(64 * 1024 + 4 - shift, ' ') + tail;
            const ReadBack cut = readAll("       1, 01 \r\n" + line + "\r\n       2, 02 \r\n");
            EXPECT_EQ(cut.records, whole.records);
            // The skip count is compared too, so a rejected tail must be counted once, not once
            // for each piece of its long line.
            EXPECT_EQ(cut.skipped, whole.skipped);
        }
    }
}

TEST(LogReaderLongLine, RecordsOfAnyLengthUpToTheLimitReadBackAndLongerOnesAreSkippedAndCounted) {
    std::string record = "7,";
    for (int i = 0; i < 40000; ++i)
        record += " 5a"; // 120 kB of text, more than the read buffer holds
    const std::vector<uint8_t> bytes(40000, 0x5a);
    // Five lines: a short record, one of exactly 40000 bytes, the same with a bad field "5g" at
    // its end, another short record, and one of 40001 bytes that ends with the file instead of a
    // line break.
    const std::string text = "1, 01\n" + record + "\n" + record + " 5g\n2, 02\n" + record + " 00";
    // The first limit equals the long record's size, which shows that the limit itself is still
    // allowed. The second leaves room for the 40001-byte record too.
    for (const std::size_t limit : {std::size_t{40000}, std::size_t{100000}}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        const ReadBack back = readAll(text, limit);
        using Records = std::vector<std::pair<int32_t, std::vector<uint8_t>>>;
        std::vector<uint8_t> longer = bytes;
        longer.push_back(0x00);
        Records expected = {{1, {0x01}}, {7, bytes}, {2, {0x02}}};
        // At limit 40000 the last line is one byte too long and drops out. At 100000 it is read as
        // a fourth record.
        if (limit > 40000) expected.push_back({7, longer});
        EXPECT_EQ(back.records, expected);
        // The damaged one is skipped whatever the limit; the one over it only by the limit.
        EXPECT_EQ(back.skipped, limit > 40000 ? 1u : 2u);
        // The damaged line isn't counted here even at limit 40000, although its bad field stands
        // where byte 40001 would be. Only the last line counts as oversize.
        EXPECT_EQ(back.oversize, limit > 40000 ? 0u : 1u);
    }
}

// Every time the writer writes, whatever its width (eight characters up to eleven with the sign),
// reads back as written, mixed with records of other widths as a long log has them.
TEST(LogReaderWriterLines, EveryTimeTheWriterWritesReadsBackAsWritten) {
    // Values on both sides of each change in width: 99999999 fills eight characters and 100000000
    // takes nine, while -9999999 fills eight with its sign and -10000000 takes nine. Zero and both
    // 32-bit extremes are included.
    std::vector<int32_t> times = {0,          1,          9,          99999999,    100000000,      999999999,
                                  1000000000, 2147483647, -1,         -9,          -9999999,       -10000000,
                                  -99999999,  -100000000, -999999999, -1000000000, -2147483647 - 1};
    // Counts in 64 bits because the step after the last value, 2099429885, would overflow an
    // int32_t. It adds 44 times spread over the whole range to the 17 above.
    for (int64_t time = -2147483648LL; time <= 2147483647LL; time += 98765431)
        times.push_back(static_cast<int32_t>(time));
    const std::filesystem::path path = scratchFile("writer");
    {
        // The enclosing block ends the writer's life before the file is opened again, so the
        // reader meets the finished file.
        LogWriter writer;
        writer.open(openFileForWriting(path.u16string().c_str()));
        writer.writeHeader(48000.0f, 256);
        for (std::size_t i = 0; i < times.size(); ++i) {
            // The middle byte carries the record's index. With 61 records it never repeats, so a
            // lost, doubled or swapped record shows in the bytes as well as in the time.
            const uint8_t bytes[3] = {0x90, static_cast<uint8_t>(i & 0x7F), 0x40};
            writer.writeRecord(times[i], bytes, 3);
        }
    }
    std::FILE* file = std::fopen(path.string().c_str(), "rb");
    ASSERT_NE(file, nullptr);
    LogReader reader;
    reader.attach(file);
    // Needed here because writeHeader put a header before the records.
    reader.skipHeader();
    LogRecord record{};
    for (std::size_t i = 0; i < times.size(); ++i) {
        SCOPED_TRACE("time " + std::to_string(times[i]));
        ASSERT_TRUE(reader.readRecord(record));
        EXPECT_EQ(record.time, times[i]);
        EXPECT_EQ(std::vector<uint8_t>(record.bytes, record.bytes + record.size),
                  (std::vector<uint8_t>{0x90, static_cast<uint8_t>(i & 0x7F), 0x40}));
    }
    // Nothing may follow the last record, so a line that was split in two and read as an extra
    // record would fail here.
    EXPECT_FALSE(reader.readRecord(record));
    EXPECT_EQ(reader.skippedLines(), 0u);
    reader.attach(nullptr);
    std::fclose(file);
    std::filesystem::remove(path);
}

// The writer's lines of every width, many read buffers of them: wherever the buffer's end cuts a
// line, and whatever an earlier fill left behind it, each reads whole and as written. The last
// line, cut short by the end of the file, reads by the general rules.
TEST(LogReaderWriterLines, ReadWholeWhereverTheBufferEndsCutsThem) {
    struct Shape {
        const char* text;
        int32_t time;
        std::vector<uint8_t> bytes;
    };
    // Times from eight to eleven characters wide, with none to eleven fields, two of the lines
    // having no fields at all. Uppercase hex occurs once among the lowercase.
    const std::vector<Shape> shapes = {{"       5, 90 3c 40 ", 5, {0x90, 0x3c, 0x40}},
                                       {"123456789, 90 ", 123456789, {0x90}},
                                       {"1234567890, 7f 00 ", 1234567890, {0x7f, 0x00}},
                                       {"-1234567890, 01 ", -1234567890, {0x01}},
                                       {"-12345678, ", -12345678, {}},
                                       {"-123456789, ff ", -123456789, {0xff}},
                                       {"   -9999, F0 41 10 42 12 40 00 7F 00 41 F7 ", -9999,
                                        {0xf0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7f, 0x00, 0x41, 0xf7}},
                                       {"99999999, b0 07 64 ", 99999999, {0xb0, 0x07, 0x64}},
                                       {"2147483647, c0 05 ", 2147483647, {0xc0, 0x05}},
                                       {"-2147483648, 80 3c 00 ", -2147483647 - 1, {0x80, 0x3c, 0x00}},
                                       {"      -1, ", -1, {}}};
    // Each extra blank at the start moves every later line one character further, so the same
    // lines meet the buffer's end at 25 different places.
    for (std::size_t shift = 0; shift < 25; ++shift) {
        SCOPED_TRACE("shifted by " + std::to_string(shift));
        std::string text = std::string(shift, ' ') + "1, 01\n";
        std::vector<std::pair<int32_t, std::vector<uint8_t>>> expected = {{1, {0x01}}};
        // Fills at least 196608 characters, three times 64 KiB, so lines are read after several
        // refills and not just the first.
        for (std::size_t i = 0; text.size() < 3 * 64 * 1024; ++i) {
            const Shape& shape = shapes[i % shapes.size()];
            text += shape.text;
            // Every third line ends in "\r\n". As there are eleven shapes, the pairing shifts from
            // round to round and each shape occurs with both endings.
            text += i % 3 == 0 ? "\r\n" : "\n";
            expected.emplace_back(shape.time, shape.bytes);
        }
        // Neither a blank nor a line break follows the last field, yet it must count as a complete
        // record.
        text += "1234567890, 90 3c";
        expected.push_back({1234567890, {0x90, 0x3c}});
        const ReadBack back = readAll(text);
        EXPECT_EQ(back.records, expected);
        EXPECT_EQ(back.skipped, 0u);
    }
}
