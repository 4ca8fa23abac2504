// The reader takes the writer's own lines by a quick road and every other line by the general
// rules; near misses of the writer's layout must read exactly as the general rules read them.

#include "eventlog/LogReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

struct LineCase {
    const char* name;
    std::string line;
    std::optional<int32_t> time; // nothing: the line is no record
    std::vector<uint8_t> bytes;
};
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class LogReaderLine : public testing::TestWithParam<LineCase> {};

TEST_P(LogReaderLine, ReadsAsTheGeneralRulesReadIt) {
    const LineCase& c = GetParam();
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / (std::string("notewarden-line-") + c.name + ".txt");
    // The line between two records that frame it, so a skipped line shows as the next record.
    const std::string text = "h1\r\nh2\r\nh3\r\n       1, 01 \r\n" + c.line + "\r\n       2, 02 \r\n";
    std::ofstream(path, std::ios::binary) << text;
    std::FILE* file = std::fopen(path.string().c_str(), "rb");
    ASSERT_NE(file, nullptr);
    LogReader reader;
    reader.attach(file);
    reader.skipHeader();
    LogRecord record{};
    ASSERT_TRUE(reader.readRecord(record));
    ASSERT_EQ(record.time, 1);
    ASSERT_TRUE(reader.readRecord(record));
    if (c.time) {
        EXPECT_EQ(record.time, *c.time);
        EXPECT_EQ(std::vector<uint8_t>(record.bytes, record.bytes + record.size), c.bytes);
        ASSERT_TRUE(reader.readRecord(record));
    }
    EXPECT_EQ(record.time, 2);
    EXPECT_EQ(reader.skippedLines(), c.time ? 0u : 1u);
    std::fclose(file);
    std::filesystem::remove(path);
}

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
                    LineCase{"GarbageAfterTheFields", "    1024, 90 x", std::nullopt, {}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
