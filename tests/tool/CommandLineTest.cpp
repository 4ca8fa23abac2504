// The command line itself: help for every subcommand, and what it refuses.

#include "tests/tool/ToolSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tooltest;

namespace {

TEST(CommandLine, HelpOnTheToolAndEverySubcommandExitsZero) {
    Scratch scratch;
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                                 {"info", "--help"},
                                                 {"log", "--help"},
                                                 {"play", "--help"},
                                                 {"show", "--help"},
                                                 {"diff", "--help"}}) {
        SCOPED_TRACE(args.front());
        const Result run = ovhost(scratch, args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_THAT(run.out, ::testing::HasSubstr("Usage:"));
        if (args.size() == 2) {
            EXPECT_THAT(run.out, ::testing::HasSubstr(args.front()));
        }
    }
    EXPECT_EQ(scratch.names(), std::vector<std::string>{});
}

TEST(CommandLine, RefusedCommandLinesExitTwo) {
    Scratch scratch;
    const auto midi = scratch.write("in.mid", midiFile(0, 480, {Track().at(0, {0x90, 0x3C, 0x64})}));
    const std::string out = scratch.path("out.txt");
    for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                                 {"nonsense"},
                                                 {"log", midi},
                                                 {"log", "--block-size", "64", "--block-sizes", "64,100", midi, out},
                                                 {"log", "--block-size", "0", midi, out},
                                                 {"log", "--block-sizes", "64,0", midi, out},
                                                 {"log", "--sample-rate", "0", midi, out},
                                                 {"log", "--frobnicate", midi, out},
                                                 {"diff", out}}) {
        const Result run = ovhost(scratch, args);
        EXPECT_EQ(run.status, 2) << ::testing::PrintToString(args);
        EXPECT_NE(run.err, "");
    }
    EXPECT_EQ(scratch.names(), std::vector<std::string>{"in.mid"});
}

} // namespace
