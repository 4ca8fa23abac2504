// File names as users give them: relative to the working folder, with blanks and letters beyond
// ASCII, and too long for the plugins to be handed.

#include "host/midi/SmfReader.h"
#include "tests/tool/ToolSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace tooltest;

namespace {

const Bytes noteOn = {0x90, 0x3C, 0x64};
const Bytes noteOff = {0x80, 0x3C, 0x00};

TEST(Paths, RelativeNamesWithBlanksAndNonAsciiLettersWorkThroughEveryCommand) {
    Scratch scratch;
    const auto folder = scratch.path("sub folder \xC3\xA9t\xC3\xA9"); // "été"
    std::filesystem::create_directories(folder);
    writeFile(folder / "in put.mid", midiFile(0, 480, {Track().at(0, noteOn).at(480, noteOff)}));
    const std::string log = "log \xC3\xA9 \xF0\x9F\x8E\xB9.txt"; // a letter with an accent and a keyboard emoji
    const std::string played = "played \xC3\xBC.mid";

    const Result logged = ovhost(scratch, {"log", "in put.mid", log}, folder);
    ASSERT_EQ(logged.status, 0) << logged.err;
    EXPECT_EQ(readFile(folder / log), logText(48000, 256, {{0, noteOn}, {24000, noteOff}}));

    const Result play = ovhost(scratch, {"play", log, played}, folder);
    ASSERT_EQ(play.status, 0) << play.err;
    const Result again = ovhost(scratch, {"log", played, "again.txt"}, folder);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(readFile(folder / "again.txt"), readFile(folder / log));

    EXPECT_EQ(ovhost(scratch, {"show", log}, folder).status, 0);
    EXPECT_EQ(ovhost(scratch, {"diff", log, "again.txt"}, folder).status, 0);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"again.txt", "in put.mid", log, played}));
}

// A folder whose full path is longer than the 500 UTF-16 units a plugin takes a file name in.
std::filesystem::path tooLongForThePlugins(const Scratch& scratch) {
    const std::filesystem::path folder =
        scratch.path(std::string(200, 'a')) / std::string(200, 'b') / std::string(120, 'c');
    std::filesystem::create_directories(folder);
    return folder;
}

TEST(Paths, LogIntoAPathTooLongForTheLoggerIsAnError) {
    Scratch scratch;
    const auto folder = tooLongForThePlugins(scratch);
    const auto input = scratch.write("in.mid", midiFile(0, 480, {Track().at(0, noteOn)}));
    const Result run = ovhost(scratch, {"log", input, folder / "out.txt"});
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.err, ::testing::StartsWith("ovhost: " + (folder / "out.txt").string() +
                                               ": full path too long for the logger ("));
    EXPECT_EQ(lines(run.err).size(), 1u);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// The plugins take full paths of at most 499 units: a log beyond that is refused before playing,
// as `log` refuses such an output, rather than played as nothing.
TEST(Paths, PlayOfALogThePlaybackCannotOpenIsAnError) {
    Scratch scratch;
    const auto folder = tooLongForThePlugins(scratch);
    writeFile(folder / "in.txt", logText(48000, 256, {{0, noteOn}, {100, noteOff}}));
    const Result run = ovhost(scratch, {"play", folder / "in.txt", scratch.path("out.mid")});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(lines(run.err).size(), 1u) << run.err;
    EXPECT_THAT(run.err, ::testing::HasSubstr((folder / "in.txt").string()));
    EXPECT_FALSE(std::filesystem::exists(scratch.path("out.mid")));
}

} // namespace
