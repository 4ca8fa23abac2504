// `ovhost log` of a long MIDI file, which it reads on a thread of its own while the logger runs:
// the same log, the same warnings and the same errors as a short file of the same messages, read
// without one, and a signal that ends it still removes the temporary.
//
// A chunk that no reader reads, after the tracks, makes the long file out of the short one without
// moving anything before it, so that even the offsets in error messages stay the same.

#include "host/drive/ReadAhead.h"
#include "tests/tool/ToolSupport.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace tooltest;

namespace {

// A format 1 file of `tracks` tracks with 480 ticks a quarter (50 samples a tick at 48000 until
// the first tempo change): notes under running status, many sharing a tick across tracks, tempo
// changes in the first track and system exclusives, program changes and escapes in the second.
struct Shape {
    int tracks = 4;
    std::size_t eventsPerTrack = 0;
    // Every track pauses halfway for 2e8 ticks, far more samples than the log's 32-bit times hold.
    bool gapHalfway = false;
    // The third track keeps running status across a meta event once, a repair with a warning.
    bool repair = false;
    // The last track's chunk ends inside a note halfway through the others' events.
    bool cutLastTrack = false;
    std::size_t padding = 0; // bytes of an unknown chunk after the tracks
};

void append(Bytes& to, const Bytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

Bytes fileOf(const Shape& shape) {
    Bytes file = header(1, static_cast<std::uint16_t>(shape.tracks), 480);
    for (int t = 0; t < shape.tracks; ++t) {
        const bool cut = shape.cutLastTrack && t == shape.tracks - 1;
        const std::size_t events = cut ? shape.eventsPerTrack / 2 : shape.eventsPerTrack;
        Bytes body;
        std::uint64_t now = 0;
        const auto at = [&](std::uint64_t tick, const Bytes& bytes) {
            append(body, vlq(static_cast<std::uint32_t>(tick - now)));
            append(body, bytes);
            now = tick;
        };
        const auto status = static_cast<std::uint8_t>(0x90 | t);
        for (std::size_t i = 0; i < events; ++i) {
            std::uint64_t tick = i * static_cast<std::uint64_t>(t + 2) / 3;
            if (shape.gapHalfway && i >= shape.eventsPerTrack / 2) tick += 200'000'000;
            const auto note = static_cast<std::uint8_t>(36 + i % 48);
            if (i % 2 == 1) {
                // The note's end, under running status.
                if (shape.repair && t == 2 && i == events / 3 * 2 + 1) at(tick, {0xFF, 0x01, 0x00});
                at(tick, {note, 0x00});
                continue;
            }
            if (t == 0 && i % 200 == 0) {
                const std::uint32_t tempo = i % 400 == 0 ? 500000 : 400000;
                at(tick, join({{0xFF, 0x51, 0x03}, bigEndian(tempo, 3)}));
            }
            if (t == 1 && i % 150 == 0) at(tick, {0xF0, 0x04, 0x7E, 0x00, static_cast<std::uint8_t>(i % 128), 0xF7});
            // Messages of every length the read-ahead holds apart: 2 and 1 bytes, and once a system
            // exclusive longer than a batch's storage.
            if (t == 1 && i % 150 == 50) at(tick, {0xC1, static_cast<std::uint8_t>(i % 128)});
            if (t == 1 && i % 150 == 100) at(tick, {0xF7, 0x01, 0xF8});
            if (t == 1 && i == events / 2) at(tick, join({{0xF0}, vlq(14'000), Bytes(13'999, 0x11), {0xF7}}));
            at(tick, {status, note, static_cast<std::uint8_t>(1 + i % 127)});
        }
        if (cut) {
            append(body, {0x00, status, 0x3C}); // the velocity is missing
        } else {
            append(body, {0x00, 0xFF, 0x2F, 0x00});
        }
        append(file, chunk("MTrk", body));
    }
    if (shape.padding != 0) append(file, chunk("XPAD", Bytes(shape.padding, 0x55)));
    return file;
}

// Messages enough for many batches of the read-ahead, in a file short enough to be read without it.
constexpr std::size_t EventsPerTrack = 12'000;

Shape shortOf(Shape shape) {
    shape.eventsPerTrack = EventsPerTrack;
    return shape;
}

Shape longOf(Shape shape) {
    shape = shortOf(shape);
    shape.padding = ReadAhead::LeastInputBytes;
    return shape;
}

struct Logged {
    Result run;
    std::string log;
    std::vector<std::string> names; // what the scratch folder holds afterwards
};

Logged logOf(const Shape& shape, const std::vector<std::string>& options) {
    Scratch scratch;
    const Bytes file = fileOf(shape);
    scratch.write("in.mid", file);
    std::vector<std::string> args{"log"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"in.mid", "out.txt"});
    Logged logged;
    logged.run = ovhost(scratch, args, scratch.path(""));
    logged.log = readFile(scratch.path("out.txt"));
    logged.names = scratch.names();
    return logged;
}

TEST(LogReadAhead, ALongFileLogsTheSameBytesAndWarningsAsItsMessagesInAShortOne) {
    ASSERT_LT(fileOf(shortOf({})).size(), ReadAhead::LeastInputBytes);
    struct Case {
        std::string name;
        Shape shape;
        std::vector<std::string> options;
    };
    for (const Case& c :
         {Case{"plain", {}, {}},
          Case{"16 tracks in blocks of 64, 100 and 256", {.tracks = 16}, {"--block-sizes", "64,100,256"}},
          Case{"repaired, with a gap the log's times cannot hold", {.gapHalfway = true, .repair = true}, {}},
          Case{"a track cut short", {.cutLastTrack = true}, {}}}) {
        SCOPED_TRACE(c.name);
        const Logged shortRun = logOf(shortOf(c.shape), c.options);
        const Logged longRun = logOf(longOf(c.shape), c.options);
        EXPECT_EQ(shortRun.run.status, 0) << shortRun.run.err;
        EXPECT_EQ(longRun.run.status, 0) << longRun.run.err;
        EXPECT_GT(lines(longRun.log).size(), 2 * EventsPerTrack);
        EXPECT_TRUE(longRun.log == shortRun.log) << "the logs differ";
        EXPECT_EQ(longRun.run.err, shortRun.run.err);
        if (c.shape.repair) {
            EXPECT_NE(withoutSummary(longRun.run.err, "log"), "");
        }
    }
}

TEST(LogReadAhead, AnErrorHalfwayThroughALongFileIsTheShortFilesAndLeavesNoLog) {
    for (const Shape& shape : {Shape{.gapHalfway = true}, Shape{.cutLastTrack = true}}) {
        SCOPED_TRACE(shape.gapHalfway ? "a gap the log's times cannot hold" : "a track cut short");
        const Logged shortRun = logOf(shortOf(shape), {"--strict"});
        const Logged longRun = logOf(longOf(shape), {"--strict"});
        EXPECT_EQ(longRun.run.status, 2);
        EXPECT_EQ(longRun.run.err, shortRun.run.err);
        EXPECT_EQ(lines(longRun.run.err).size(), 1u) << longRun.run.err;
        EXPECT_EQ(longRun.names, (std::vector<std::string>{"in.mid"}));
        EXPECT_EQ(shortRun.names, (std::vector<std::string>{"in.mid"}));
    }
}

TEST(LogReadAhead, SigtermWhileALongFileIsLoggedRemovesTheTemporaryAndEndsWithStatus143) {
    Scratch scratch;
    // Long enough that the log is still being written when the signal comes.
    Shape shape;
    shape.eventsPerTrack = 500'000;
    scratch.write("in.mid", fileOf(shape));
    RunOptions options;
    options.workingFolder = scratch.path("");
    Spawned run(scratch, OvhostPath, {"log", "-q", "in.mid", "out.txt"}, options);
    // The temporary has bytes once the logger has taken its first batches.
    bool writing = false;
    for (int tries = 0; tries < 5000 && !writing; ++tries) {
        for (const auto& entry : std::filesystem::directory_iterator(scratch.path(""))) {
            std::error_code error;
            if (entry.path().filename().string().rfind(".out.txt.", 0) == 0 && entry.file_size(error) > 0)
                writing = true;
        }
        if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(run.id(), SIGTERM);
    const Result done = run.finish();
    ASSERT_TRUE(writing) << "the temporary never grew";
    EXPECT_EQ(done.status, 128 + SIGTERM) << done.err;
    EXPECT_EQ(scratch.names(), (std::vector<std::string>{"in.mid"}));
}

} // namespace
