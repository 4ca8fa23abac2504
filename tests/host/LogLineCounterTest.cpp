// The line count that tells `play` when the plugin has read the whole log: every line that is not
// blank, after the header, counted exactly, wherever a line or a run of blanks falls against the
// counter's blocks of 64 characters and its pieces; and on any log, as many lines as the log's own
// reader finds records and skipped lines together.

#include "host/common/HostError.h"
#include "host/log/LogFile.h"
#include "host/log/LogLineCounter.h"
#include "tests/host/SmfTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <vector>

using smftest::TempDir;

namespace {

const std::string Header = "Orvalis MIDI Event log\r\nSamplerate:48000.000000\r\nBlock Size:256\r\n";

std::filesystem::path writeText(const TempDir& dir, const std::string& text) {
    const std::filesystem::path path = dir.path("log.txt");
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::uint64_t counted(const std::filesystem::path& path) {
    LogLineCounter counter(path, path.string());
    counter.readToEnd();
    EXPECT_TRUE(counter.complete());
    return counter.lines();
}

// The same count the slow way: the lines after the third line feed with a character that is no blank.
std::uint64_t reference(const std::string& text) {
    std::size_t at = 0;
    for (int line = 0; line < 3; ++line) {
        at = text.find('\n', at);
        if (at == std::string::npos) return 0;
        ++at;
    }
    std::uint64_t count = 0;
    bool inLine = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '\n') {
            count += inLine ? 1 : 0;
            inLine = false;
        } else if (c != ' ' && c != '\t' && c != '\r') {
            inLine = true;
        }
    }
    return count + (inLine ? 1 : 0);
}

struct CountCase {
    const char* name;
    std::string text;
    std::uint64_t lines;
    friend void PrintTo(const CountCase& c, std::ostream* out) { *out << c.name; }
};

std::vector<CountCase> countCases() {
    const std::string record = "    1024, 90 3c 64 \r\n";
    return {
        {"HeaderOnly", Header, 0},
        {"HeaderWithoutItsLastLineEnd", "Orvalis MIDI Event log\r\nSamplerate:48000\r\nBlock Size:256", 0},
        {"HeaderCutShort", "Orvalis MIDI Event log\r\nSamplerate:48000\r\n", 0},
        {"RecordsWithCrLf", Header + record + record + record, 3},
        {"RecordsWithLf", Header + "1,90 3c 64\n2,80 3c 00\n", 2},
        {"BlankLinesOfEveryBlank", Header + "\n \n\t\n\r\n \t\r \r\n" + record + "\r\r\r\n", 1},
        {"LastLineWithoutLineEnd", Header + record + "    2048, 80 3c 00", 2},
        {"LastLineOfBlanksWithoutLineEnd", Header + record + " \t\r", 1},
        {"LinesThatAreNoRecordsCount", Header + "not a record\r\n,\r\n" + std::string(1, '\0') + "\n", 3},
        {"LoneCarriageReturnsDoNotEndALine", Header + "1, 90\r2, 80\r\n", 1},
        {"LineOf63", Header + std::string(62, ' ') + "x\n", 1},
        {"LineOf64", Header + "x" + std::string(62, ' ') + "\n", 1},
        {"LineOf65", Header + std::string(64, ' ') + "x\n", 1},
        {"BlanksAcrossBlocks", Header + "x" + std::string(200, ' ') + "\n" + std::string(300, '\t') + "\n", 1},
        // The counter's blocks begin where the header ends.
        {"CharacterEndsABlockAndItsLineFeedStartsTheNext", Header + std::string(63, ' ') + "x\n\n", 1},
        {"CharacterEndsABlockAndBlanksFillTheNext", Header + std::string(63, ' ') + "x" + std::string(64, ' ') + "\n",
         1},
        {"LineFeedEndsABlockAfterABlankLine", Header + "x\n" + std::string(61, ' ') + "\n\n", 1},
        {"ManyShortLines", Header + std::string(1000, '\n') + std::string(1000, 'x') + "\nx\nx\n\n x", 4},
    };
}

class CountsLines : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountsLines, ThatAreNotBlankAfterTheHeader) {
    const CountCase& c = GetParam();
    TempDir dir;
    EXPECT_EQ(reference(c.text), c.lines);
    EXPECT_EQ(counted(writeText(dir, c.text)), c.lines);
}

INSTANTIATE_TEST_SUITE_P(LogLineCounter, CountsLines, ::testing::ValuesIn(countCases()),
                         [](const ::testing::TestParamInfo<CountCase>& info) { return info.param.name; });

// Lines of every kind and many lengths, some longer than a piece, some blank across whole pieces.
std::string mixedLog(std::uint32_t seed) {
    std::mt19937 random(seed);
    const auto pick = [&](std::uint32_t below) { return static_cast<std::uint32_t>(random() % below); };
    const char alphabet[] = {' ', ' ', ' ', '\t', '\r', 'x', '1', ','};
    std::string text = Header;
    char line[64];
    while (text.size() < 3 * LogLineCounter::PieceBytes) {
        switch (pick(8)) {
            case 0: // a record as the logger writes it
            case 1:
                std::snprintf(line, sizeof line, "%8u, 9%x %02x %02x \r\n", pick(100000000), pick(16), pick(128),
                              pick(128));
                text += line;
                break;
            case 2: // a hand-written record
                std::snprintf(line, sizeof line, "\t%u ,0x90 3C\n", pick(1000));
                text += line;
                break;
            case 3: // characters of any kind
                for (std::uint32_t n = pick(200); n != 0; --n)
                    text += alphabet[pick(sizeof alphabet)];
                text += '\n';
                break;
            case 4: // a blank line, perhaps a long one
                text += std::string(pick(8) == 0 ? pick(3 * 64 * 1024) : pick(70), ' ') + "\r\n";
                break;
            case 5:
                text += "\n";
                break;
            case 6: // a long record of a system exclusive
                text += "  12345, f0";
                for (std::uint32_t n = pick(8) == 0 ? pick(100000) : pick(40); n != 0; --n)
                    text += " 01";
                text += " f7 \r\n";
                break;
            default:
                text += "not a record " + std::to_string(pick(1000)) + "\r\n";
                break;
        }
    }
    if (pick(2) == 0) text += "  99999, c0 01 "; // a last line without its line end
    return text;
}

TEST(LogLineCounter, CountsAsManyLinesAsTheLogsReaderFindsRecordsAndSkippedLines) {
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TempDir dir;
        const std::string text = mixedLog(seed);
        const std::filesystem::path path = writeText(dir, text);
        LogFile log(path);
        TimedMessage message;
        while (log.next(message)) {
        }
        ASSERT_GT(log.malformedLines(), 0u);
        EXPECT_EQ(counted(path), log.records() + log.malformedLines());
        EXPECT_EQ(counted(path), reference(text));
    }
}

TEST(LogLineCounter, ReadsAPieceAtATimeUntilTheEnd) {
    TempDir dir;
    const std::string text = mixedLog(7);
    LogLineCounter counter(writeText(dir, text), "log.txt");
    std::uint64_t before = 0;
    int pieces = 0;
    while (!counter.complete()) {
        ASSERT_TRUE(counter.readPiece());
        EXPECT_GE(counter.lines(), before);
        before = counter.lines();
        ++pieces;
    }
    EXPECT_EQ(pieces, static_cast<int>(text.size() / LogLineCounter::PieceBytes) + 2); // the last read finds the end
    EXPECT_FALSE(counter.readPiece());
    EXPECT_EQ(counter.lines(), reference(text));
}

TEST(LogLineCounter, MissingFileIsAnErrorNamingIt) {
    TempDir dir;
    try {
        LogLineCounter counter(dir.path("missing.txt"), "missing.txt");
        FAIL() << "opened a missing file";
    } catch (const HostError& error) {
        EXPECT_THAT(error.what(), ::testing::StartsWith("missing.txt: cannot open log ("));
    }
}

} // namespace
