// The logger's record writer formats by hand; its lines must be byte for byte those of one
// formatted-output call per template of the format ("%8d, ", "%02x " per byte, the line end).

#include "eventlog/LogWriter.h"
#include "platform/File16.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string contents(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) != 0;)
        text.append(chunk, got);
    std::fclose(file);
    return text;
}

// A log writer over a fresh file, and the text it leaves there once closed.
class WrittenLog {
public:
    // A file of the test's own: the tests of this binary run side by side.
    WrittenLog()
        : path(std::filesystem::temp_directory_path() /
               ("notewarden-writer-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
                "-" + std::to_string(::getpid()) + ".txt")) {
        writer.open(openFileForWriting(path.u16string().c_str()));
    }
    ~WrittenLog() { std::filesystem::remove(path); }
    std::string close() {
        writer.close();
        return contents(std::fopen(path.string().c_str(), "rb"));
    }
    LogWriter writer;

private:
    std::filesystem::path path;
};

void writeByTemplates(std::FILE* file, int32_t time, const std::vector<uint8_t>& bytes) {
    std::fprintf(file, "%8d, ", static_cast<int>(time));
    for (const uint8_t byte : bytes)
        std::fprintf(file, "%02x ", static_cast<unsigned>(byte));
    std::fprintf(file, "\r\n");
}

TEST(LogWriterOutput, RecordLinesMatchOneFormattedCallPerTemplate) {
    const int32_t times[] = {0,        1,         9,         10,        99,         1234567,    9999999,
                             10000000, 99999999,  100000000, INT32_MAX, -1,         -9,         -1234567,
                             -9999999, -10000000, -99999999, INT32_MIN, 1000000000, -1000000000,
                             100000009, 199999999, 900000000, 999999999, 1000000001, 1099999999,
                             1999999999, 2000000000, 2100000000};
    // Short and empty records, and lines around the writer's buffer: the longest it holds whole
    // (21838 bytes), one more, and several times that, which go out in pieces; together they fill
    // the buffer many times over.
    const int sizes[] = {0, 1, 2, 3, 8, 339, 340, 341, 342, 1000, 5000, 21838, 21839, 70000};
    WrittenLog written;
    std::FILE* expected = std::tmpfile();
    ASSERT_TRUE(written.writer.isOpen());
    ASSERT_NE(expected, nullptr);
    int n = 0;
    for (const int32_t time : times) {
        for (const int size : sizes) {
            std::vector<uint8_t> bytes(static_cast<std::size_t>(size));
            for (int i = 0; i < size; ++i)
                bytes[static_cast<std::size_t>(i)] = static_cast<uint8_t>(n * 31 + i * 7);
            ++n;
            written.writer.writeRecord(time, bytes.data(), size);
            writeByTemplates(expected, time, bytes);
        }
    }
    written.writer.writeRecord(5, nullptr, -3); // a negative size writes the time and line end only
    writeByTemplates(expected, 5, {});
    EXPECT_EQ(written.close(), contents(expected));
}

// A log of short records only goes out in whole lines at every fill of the buffer, whose first
// fills are the shorter ones.
TEST(LogWriterOutput, ShortRecordsAcrossEveryFillMatchTheFormattedTemplate) {
    WrittenLog written;
    std::FILE* expected = std::tmpfile();
    ASSERT_TRUE(written.writer.isOpen());
    ASSERT_NE(expected, nullptr);
    // About 600 kB: the shorter first fills, then ten of the whole buffer.
    for (int32_t n = 0; n < 30'000; ++n) {
        const std::vector<uint8_t> bytes = {static_cast<uint8_t>(0x90 | (n & 0x0F)), static_cast<uint8_t>(n % 128),
                                            static_cast<uint8_t>(n * 7 % 128)};
        const int32_t time = n / 3 * 1021;
        written.writer.writeRecord(time, bytes.data(), 3);
        writeByTemplates(expected, time, bytes);
    }
    EXPECT_EQ(written.close(), contents(expected));
}

// Every width of time, and the digits of every position: times stepping through the whole 32-bit
// range by a stride that is prime to every power of ten.
TEST(LogWriterOutput, TimesOfEveryWidthMatchTheFormattedTemplate) {
    WrittenLog written;
    std::FILE* expected = std::tmpfile();
    ASSERT_NE(expected, nullptr);
    const uint8_t byte = 0x90;
    std::vector<int64_t> times;
    for (int64_t time = INT32_MIN; time <= INT32_MAX; time += 2'147'483)
        times.push_back(time);
    for (int64_t power = 1; power <= 1'000'000'000; power *= 10) {
        for (const int64_t near : {power - 1, power, power + 1})
            times.insert(times.end(), {near, -near});
    }
    times.insert(times.end(), {INT32_MAX, INT32_MIN, INT32_MIN + 1});
    for (const int64_t time : times) {
        const auto time32 = static_cast<int32_t>(time);
        written.writer.writeRecord(time32, &byte, 1);
        writeByTemplates(expected, time32, {byte});
        // The length a host counts for the line, as the template gives it.
        const int start = std::snprintf(nullptr, 0, "%8d, ", static_cast<int>(time32));
        EXPECT_EQ(LogWriter::recordLength(time32, 1), static_cast<std::size_t>(start) + 3 + 2) << time32;
    }
    EXPECT_EQ(written.close(), contents(expected));
}

TEST(LogWriterOutput, EveryByteValueIsTwoLowercaseDigitsAndASpace) {
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[static_cast<std::size_t>(i)] = static_cast<uint8_t>(i);
    WrittenLog written;
    std::FILE* expected = std::tmpfile();
    ASSERT_TRUE(written.writer.isOpen());
    ASSERT_NE(expected, nullptr);
    written.writer.writeRecord(42, all.data(), 256);
    writeByTemplates(expected, 42, all);
    EXPECT_EQ(written.close(), contents(expected));
}

} // namespace

namespace {

// The usual eight-digit times are split into digits all at once; every width and digit must come
// out as the formatted-output call writes it.
TEST(LogWriterOutput, TimesAcrossTheEightDigitFieldMatchOneFormattedCall) {
    WrittenLog written;
    std::FILE* expected = std::tmpfile();
    ASSERT_TRUE(written.writer.isOpen());
    ASSERT_NE(expected, nullptr);
    std::vector<int32_t> times;
    for (int32_t t = 0; t < 100'000'000; t += 9973)
        times.push_back(t);
    for (int32_t power = 1; power <= 100'000'000; power *= 10) {
        for (const int32_t near : {power - 1, power, power + 1})
            times.push_back(near);
    }
    const std::vector<uint8_t> bytes = {0x90};
    for (const int32_t time : times) {
        written.writer.writeRecord(time, bytes.data(), 1);
        writeByTemplates(expected, time, bytes);
    }
    EXPECT_EQ(written.close(), contents(expected));
}

} // namespace

namespace {

// A host that knows what it delivered tells a log the disk cut short by its size alone: the lengths
// the writer states must be those of what it writes, header and every kind of record line.
TEST(LogWriterOutput, StatedLengthsAreExactlyTheBytesWritten) {
    const int32_t times[] = {0, 9, 99999999, 100000000, INT32_MAX, -1, -9999999, -10000000, INT32_MIN};
    const int sizes[] = {-3, 0, 1, 3, 21838, 70000};
    const std::pair<float, int32_t> headers[] = {{48000.0f, 256}, {44100.5f, 1}, {1e7f, 1 << 20}, {1.0f, -5}};
    for (const auto& [rate, block] : headers) {
        WrittenLog written;
        ASSERT_TRUE(written.writer.isOpen());
        written.writer.writeHeader(rate, block);
        std::size_t stated = LogWriter::headerLength(rate, block);
        for (const int32_t time : times) {
            for (const int size : sizes) {
                const std::vector<uint8_t> bytes(static_cast<std::size_t>(size > 0 ? size : 0), 0x7F);
                written.writer.writeRecord(time, bytes.data(), size);
                stated += LogWriter::recordLength(time, size);
            }
        }
        EXPECT_EQ(written.close().size(), stated) << rate << " " << block;
    }
}

} // namespace
