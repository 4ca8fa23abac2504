// The manual page and the bash completion, both made at build time from the tool's own help.

#include "tests/tool/ToolSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace tooltest;

namespace {

// Checks the generated page as roff source, then as man renders it, and drives the completion
// script in a real bash. The paths of both files and the version come in as macros from the build,
// so these tests read what was built and do not generate it. The bash runs go through Spawned with
// startup files turned off, which keeps a user's own settings out of the result.
const std::vector<std::string> commands = {"info", "log", "play", "show", "diff", "plot", "help"};

TEST(Manual, ListsEveryCommandWithItsOptionsAndTheFilesAndExitStatus) {
    const std::string page = readFile(OVHOST_MANUAL);
    ASSERT_THAT(page, ::testing::StartsWith(".\\\" DO NOT MODIFY THIS FILE!"));
    EXPECT_THAT(page, ::testing::HasSubstr(std::string(".TH OVHOST \"1\"")));
    EXPECT_THAT(page, ::testing::HasSubstr(std::string("\"ovhost ") + NOTEWARDEN_VERSION + "\""));
    // The local name hides the helper function of the same name, so the call has to be qualified.
    const std::vector<std::string> lines = tooltest::lines(page);
    for (const std::string& command : commands)
        EXPECT_THAT(lines, ::testing::Contains(command)) << command; // each command's own heading line
    // These match the roff source, where a hyphen in an option is written as \-, so the
    // backslashes belong to the expected text. Section titles of more than one word are in quotes
    // there for the same reason.
    for (const char* option :
         {"\\-\\-window", "\\-\\-strict\\-rate", "\\-\\-format", "\\-\\-middle\\-c", "\\-\\-quiet"})
        EXPECT_THAT(page, ::testing::HasSubstr(option));
    for (const char* section : {".SH FILES", ".SH \"RECORD FORMATS\"", ".SH \"EXIT STATUS\""})
        EXPECT_THAT(page, ::testing::HasSubstr(section));
    // Nothing of the machine that built it.
    EXPECT_THAT(page, ::testing::Not(::testing::HasSubstr(OvhostPath.parent_path().string())));
}

// As a person's terminal shows it: troff's warnings mean lines it could not lay out.
TEST(Manual, RendersWithoutWarningsInEightyColumns) {
    if (!std::filesystem::exists("/usr/bin/man")) GTEST_SKIP() << "no man here to render the page";
    Scratch scratch;
    // MANWIDTH fixes the width whatever the terminal, -l takes a file path instead of a page name,
    // and cat stands in for a pager that would wait for keys.
    const std::string script = "MANWIDTH=80 man -l -P cat '" + std::string(OVHOST_MANUAL) + "'";
    const Result run = Spawned(scratch, "/bin/bash", {"--norc", "--noprofile", "-c", script}).finish();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_THAT(run.out, ::testing::HasSubstr("ovhost"));
}

// What bash offers after `words`, the last being the word completed.
std::string complete(const Scratch& scratch, const std::string& words) {
    // Does by hand what bash does on Tab: fills COMP_WORDS, points COMP_CWORD at the last word,
    // calls the function and reads COMPREPLY. The words are pasted in as shell source, so ''
    // stands for a word not yet begun: "ovhost ''" makes two words and COMP_CWORD 1. Sorting frees
    // the expected text from the order of the offers; with no offers, printf still prints one
    // empty line.
    const std::string script = "source '" + std::string(OVHOST_COMPLETION) +
                               "'\n"
                               "COMP_WORDS=(" +
                               words +
                               ")\n"
                               "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                               "_ovhost\n"
                               "printf '%s\\n' \"${COMPREPLY[@]}\" | sort\n";
    const Result run = Spawned(scratch, "/bin/bash", {"--norc", "--noprofile", "-c", script}).finish();
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

TEST(Completion, CompletesCommandsOptionsAndTheirValuesInABashSession) {
    Scratch scratch;
    EXPECT_EQ(complete(scratch, "ovhost ''"), "--help\n--version\ndiff\nhelp\ninfo\nlog\nplay\nplot\nprocess\nshow\n");
    EXPECT_EQ(complete(scratch, "ovhost p"), "play\nplot\nprocess\n");
    EXPECT_EQ(complete(scratch, "ovhost show --fo"), "--format\n");
    EXPECT_EQ(complete(scratch, "ovhost diff --s"), "--strict-rate\n");
    EXPECT_EQ(complete(scratch, "ovhost log --qu"), "--quiet\n");
    EXPECT_EQ(complete(scratch, "ovhost show --format ''"), "csv\njsonl\ntext\n");
    EXPECT_EQ(complete(scratch, "ovhost show --middle-c ''"), "C3\nC4\n");
    EXPECT_EQ(complete(scratch, "ovhost help sh"), "show\n");
    // No command or option fits this word, so the offer has to come from the file system; the
    // file's content plays no part.
    scratch.write("song-log.txt", std::string());
    EXPECT_EQ(complete(scratch, "ovhost show '" + scratch.path("song-").string() + "'"),
              scratch.path("song-log.txt").string() + "\n");
}

} // namespace
