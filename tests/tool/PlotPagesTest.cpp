// plot's pages, byte for byte, on logs made by a fixed generator: drawn one message at a time and
// per pixel column, zoomed, compared, read from standard input, with CR LF line ends and with
// times that go back. Each page's size and FNV-1a hash were taken from the tool when it still held
// whole logs in memory, so the pages show what they showed then.

#include "tests/tool/ToolSupport.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace tooltest;

uint64_t fnv1a(const std::string& bytes) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// A log of `count` messages of every kind, a few pitches and channels, times moving on in small
// steps with a step back now and then when `backwards` says so.
std::string generatedLog(uint64_t seed, int count, bool backwards, bool crlf = false) {
    uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    const auto next = [&](uint32_t below) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>((state >> 33) % below);
    };
    const std::string end = crlf ? "\r\n" : "\n";
    std::string log = "Orvalis MIDI Event log" + end + "Samplerate:48000.000000" + end + "Block Size:256" + end;
    int64_t time = 1000;
    for (int i = 0; i < count; ++i) {
        static constexpr int Steps[] = {0, 0, 0, 1, 3, 10, 100, 1000};
        time += backwards && next(50) == 0 ? -static_cast<int64_t>(next(500) + 1) : Steps[next(8)];
        const uint8_t channel = static_cast<uint8_t>(next(3));
        std::vector<uint8_t> bytes;
        const uint32_t kind = next(100);
        if (kind < 45) {
            bytes = {static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(58 + next(7)),
                     static_cast<uint8_t>(next(4) == 0 ? 0 : 100)};
        } else if (kind < 70) {
            bytes = {static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(58 + next(7)), 0};
        } else if (kind < 80) {
            static constexpr uint8_t Controllers[] = {1, 7, 64};
            bytes = {static_cast<uint8_t>(0xB0 | channel), Controllers[next(3)], static_cast<uint8_t>(next(128))};
        } else if (kind < 85) {
            bytes = {static_cast<uint8_t>(0xE0 | channel), static_cast<uint8_t>(next(128)),
                     static_cast<uint8_t>(next(128))};
        } else if (kind < 88) {
            bytes = {0xF0, 0x7E, 0x7F, static_cast<uint8_t>(next(128)), 0xF7};
        } else if (kind < 91) {
            bytes = {0xF8};
        } else if (kind < 93) {
            bytes = {static_cast<uint8_t>(next(256)), static_cast<uint8_t>(next(256))};
        } else if (kind < 96) {
            bytes = {static_cast<uint8_t>(0xC0 | channel), static_cast<uint8_t>(next(128))};
        } else {
            bytes = {static_cast<uint8_t>(0xD0 | channel), static_cast<uint8_t>(next(128))};
        }
        char field[32];
        std::snprintf(field, sizeof field, "%8" PRId64 ", ", time);
        log += field;
        for (const uint8_t byte : bytes) {
            std::snprintf(field, sizeof field, "%02x ", byte);
            log += field;
        }
        log += end;
    }
    return log;
}

struct PageCase {
    std::string name;
    std::string a, b; // b empty: no comparison
    std::vector<std::string> options;
    bool fromStandardInput = false;
    std::size_t size;
    uint64_t hash;
};
void PrintTo(const PageCase& c, std::ostream* out) { *out << c.name; }

class PlotPages : public ::testing::TestWithParam<PageCase> {};

TEST_P(PlotPages, AreWhatTheyWereWhenLogsWereHeldWhole) {
    const PageCase& c = GetParam();
    Scratch scratch;
    const std::filesystem::path a = scratch.write("a.txt", c.a);
    // Named as given, the same in every run, since the page shows the names.
    std::vector<std::string> args = {"plot", c.fromStandardInput ? "-" : "a.txt", "out.svg"};
    if (!c.b.empty()) {
        scratch.write("b.txt", c.b);
        args.push_back("--compare");
        args.push_back("b.txt");
    }
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunOptions options;
    options.workingFolder = a.parent_path();
    if (c.fromStandardInput) options.input = a;
    const Result run = ovhost(scratch, args, options);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string svg = readFile(scratch.path("out.svg"));
    EXPECT_EQ(svg.size(), c.size);
    EXPECT_EQ(fnv1a(svg), c.hash) << "a page of " << svg.size() << " bytes, hash 0x" << std::hex << fnv1a(svg);
}

const std::string Song = generatedLog(1, 300, false);
const std::string SongLater = generatedLog(2, 300, false);
const std::string Busy = generatedLog(3, 5000, true);
const std::string BusyOther = generatedLog(4, 5000, true);
const std::string Header = "Orvalis MIDI Event log\nSamplerate:48000.000000\nBlock Size:256\n";

INSTANTIATE_TEST_SUITE_P(
    Plot, PlotPages,
    ::testing::Values(
        PageCase{"EachMessageDrawn", Song, "", {}, false, 79688, 0x693debed8e198e37ull},
        PageCase{"EachMessageDrawnFromStandardInput", Song, "", {}, true, 79706, 0xa89732660533577ull},
        PageCase{"CrLfLineEnds", generatedLog(1, 300, false, true), "", {}, false, 79688, 0x693debed8e198e37ull},
        PageCase{"EmptyLog", Header, "", {}, false, 3143, 0xca01d321cd7e53c8ull},
        PageCase{"BinnedWithTimesGoingBack", Busy, "", {}, false, 274031, 0x2ff501cb02d8e124ull},
        PageCase{
            "ZoomedIntoABusyLog", Busy, "", {"--from", "40000", "--to", "60000"}, false, 61537, 0x302dfc7b4b47e095ull},
        PageCase{"ChannelSelected", Busy, "", {"--channel", "2"}, false, 312209, 0x7df20c071bcb3a20ull},
        PageCase{"ComparedEachDrawn", Song, SongLater, {}, false, 307845, 0x18965c670813d71full},
        PageCase{"ComparedBinnedTooManyToCross", Busy, BusyOther, {}, false, 650905, 0xc440faa6453e45f5ull},
        PageCase{"ComparedWithItselfZoomed",
                 Busy,
                 Busy,
                 {"--from", "100000", "--to", "150000"},
                 false,
                 218795,
                 0xb8f1e3ed7e37c5e3ull},
        PageCase{"ComparedFromStandardInput", Song, Busy, {"--to", "90000"}, true, 509745, 0x5752dc85b7da5304ull}),
    [](const auto& info) { return info.param.name; });

} // namespace
