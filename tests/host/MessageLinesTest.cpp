// Show's lines written by hand, compared with the printf line they stand for over the places where
// a column's usual width ends (each number at its column's limit and past it), where the seconds
// change their count of whole digits, and at lines repeating the time of the one before, which
// reuse its columns.

#include "host/log/MessageLines.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

struct Line {
    int64_t sample;
    double rate;
    text::BlockPlace place;
    std::vector<uint8_t> bytes;
};

std::string printfLine(const Line& line) {
    std::string column;
    for (std::size_t i = 0; i < line.bytes.size() && i < text::ShownBytes; ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02x ", static_cast<unsigned>(line.bytes[i]));
        column += pair;
    }
    if (line.bytes.size() > text::ShownBytes) column += "... ";
    const std::string words = describe::describeMessage(line.bytes.data(), line.bytes.size()).text;
    std::vector<char> text(1024);
    std::snprintf(text.data(), text.size(), "%12" PRId64 " %12.6f %10" PRId64 " %6" PRId64 "  %-24s %s\n", line.sample,
                  static_cast<double>(line.sample) / line.rate, line.place.block, line.place.offset, column.c_str(),
                  words.c_str());
    return text.data();
}

// The lines as one MessageLines writes them in turn, so that each may reuse the last one's columns.
std::vector<std::string> written(const std::vector<Line>& lines) {
    MessageLines writer;
    std::vector<std::string> all;
    std::string room(MessageLines::LineMaxChars + 64, '#');
    for (const Line& line : lines) {
        const TimedMessage message{line.sample, line.bytes};
        const char* end = writer.write(room.data(), message, static_cast<double>(line.sample) / line.rate,
                                       line.place, describe::classify(line.bytes.data(), line.bytes.size()),
                                       describe::MiddleC::C4);
        all.emplace_back(static_cast<const char*>(room.data()), end);
    }
    return all;
}

void expectPrintfLines(const std::vector<Line>& lines) {
    const std::vector<std::string> shown = written(lines);
    ASSERT_EQ(shown.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        ASSERT_EQ(shown[i], printfLine(lines[i])) << "line " << i;
}

} // namespace

TEST(MessageLines, AreLaidOutAsPrintfDoesAtEveryColumnsLimit) {
    const std::vector<uint8_t> note = {0x90, 0x3C, 0x64};
    std::vector<Line> lines;
    const std::vector<int64_t> samples = {0,
                                          1,
                                          47'999,
                                          48'000,
                                          479'999,
                                          480'000, // ten seconds at 48 kHz
                                          99'999'999,
                                          100'000'000,
                                          100'000'001,
                                          4'799'999'999,
                                          4'800'000'000, // 10^5 seconds
                                          99'999'999'999,
                                          100'000'000'000,
                                          999'999'999'999,
                                          1'000'000'000'000,
                                          -1,
                                          -100'000'000};
    const std::vector<int64_t> blocks = {0, 9, 99'999'999, 100'000'000, 9'999'999'999, -1};
    const std::vector<int64_t> offsets = {0, 255, 9'999, 10'000, 999'999, 1'000'000, 12'345'678};
    for (const double rate : {48000.0, 44100.0, 1.0, 7.0, 0.001, 1e9}) {
        for (const int64_t sample : samples) {
            for (const int64_t block : blocks)
                lines.push_back({sample, rate, {block, 17}, note});
            for (const int64_t offset : offsets)
                lines.push_back({sample, rate, {sample / 256, offset}, note});
        }
    }
    expectPrintfLines(lines);
}

TEST(MessageLines, ReuseTheTimingOfTheLineBeforeOnlyWhenItIsTheSame) {
    const std::vector<uint8_t> on = {0x91, 0x40, 0x7F}, off = {0x81, 0x40, 0x00}, cc = {0xB0, 0x07, 0x64};
    const std::vector<uint8_t> sysex = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    std::vector<uint8_t> longSysex = {0xF0, 0x43};
    longSysex.resize(40, 0x11);
    longSysex.push_back(0xF7);
    std::vector<Line> lines;
    std::mt19937_64 draw(256);
    int64_t sample = 0;
    for (int i = 0; i < 20'000; ++i) {
        // Mostly small steps forward, sometimes none, sometimes to a time beyond the usual widths
        // and back, so that lines of the usual and of the general layout follow one another.
        const uint64_t roll = draw() % 16;
        if (roll < 6)
            sample += static_cast<int64_t>(draw() % 300);
        else if (roll == 6)
            sample = -sample;
        else if (roll == 7)
            sample = static_cast<int64_t>(draw() >> 20);
        else if (roll == 8)
            sample = sample < 0 ? -sample : sample % 1'000'000;
        const std::vector<uint8_t>* bytes[] = {&on, &off, &cc, &sysex, &longSysex};
        const int64_t size = roll == 9 ? 1'048'576 : 256;
        const int64_t block = sample >= 0 ? sample / size : -((-sample + size - 1) / size);
        lines.push_back({sample, roll == 10 ? 44100.5 : 48000.0, {block, sample - block * size}, *bytes[draw() % 5]});
    }
    expectPrintfLines(lines);
}
