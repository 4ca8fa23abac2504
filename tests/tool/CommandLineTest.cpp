// The command line itself: help for every subcommand, and what it refuses.

#include "tests/tool/ToolSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tooltest;

namespace {

// Starts the ovhost program with chosen argument lists and judges it by exit status, standard
// output and standard error alone. Tests work in a Scratch folder of their own, which serves both
// as the place for inputs and as evidence: its list of names shows whether a run left a file
// behind. Some expectations are fixed text; others compare two runs that ought to be the same,
// such as "help log" with "log --help", so a rewording of the help needs no change there. Help
// ends with status 0 and its text on standard output, a refused line with status 2 and its reason
// on standard error.
TEST(CommandLine, HelpOnTheToolAndEverySubcommandExitsZero) {
    Scratch scratch;
    // Only the first element spells out its type: the loop takes the list's element type from it,
    // and the bare braces after it convert to that type. Without it the loop does not compile.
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
        // With two arguments the first is the command, whose help must mention it by name. The
        // lone "--help" has no command to look for.
        if (args.size() == 2) {
            EXPECT_THAT(run.out, ::testing::HasSubstr(args.front()));
        }
    }
    EXPECT_EQ(scratch.names(), std::vector<std::string>{});
}

TEST(CommandLine, VersionIsTheProjects) {
    Scratch scratch;
    const Result run = ovhost(scratch, {"--version"});
    EXPECT_EQ(run.status, 0);
    // The whole output is compared, newline included, so an extra line after the version fails.
    // The number comes from the build's macro, so a new version needs no edit here.
    EXPECT_EQ(run.out, std::string("ovhost ") + NOTEWARDEN_VERSION + "\n");
}

TEST(CommandLine, HelpCommandGivesTheSameHelpAsTheOption) {
    Scratch scratch;
    EXPECT_EQ(ovhost(scratch, {"help"}).out, ovhost(scratch, {"--help"}).out);
    for (const char* command : {"info", "log", "play", "show", "diff", "plot"}) {
        const Result help = ovhost(scratch, {"help", command});
        EXPECT_EQ(help.status, 0);
        // Compared with the option's output rather than with fixed text, so the two ways of asking
        // cannot drift apart, whatever the help says.
        EXPECT_EQ(help.out, ovhost(scratch, {command, "--help"}).out) << command;
    }
    const Result unknown = ovhost(scratch, {"help", "frobnicate"});
    EXPECT_EQ(unknown.status, 2);
    // The match stops after "usage: ovhost ", which leaves the rest of that line open. The unknown
    // name must be quoted in the reason.
    EXPECT_THAT(unknown.err, ::testing::StartsWith("ovhost: help: no command \"frobnicate\"\nusage: ovhost "));
}

TEST(CommandLine, HelpShowsTheDefaults) {
    Scratch scratch;
    // A command and the fragments its --help must contain, in any order.
    struct Default {
        const char* command;
        std::vector<std::string> shown;
    };
    // The fragments are plain substrings, so help text that broke a line inside one would fail.
    // The one ending in "beside" stops early and leaves the rest of its sentence free.
    for (const Default& d : {Default{"log", {"(default: 48000)", "(default: 256)", "(default: $NOTEWARDEN_MODULE, else Notewarden.ovm beside"}},
                             Default{"play", {"(default: the log's header)"}},
                             Default{"show", {"(default: C4)", "(default: text)", "(default: all)"}},
                             Default{"diff", {"(default: 10ms at A's rate)", "(default: 0)"}},
                             Default{"plot", {"(default: the logs' start)", "(default: C4)"}}}) {
        const Result help = ovhost(scratch, {d.command, "--help"});
        for (const std::string& text : d.shown)
            EXPECT_THAT(help.out, ::testing::HasSubstr(text)) << d.command;
    }
}

// Each refusal is the reason prefixed "ovhost:", then the command's usage line.
TEST(CommandLine, ArgumentErrorsGiveTheReasonAndTheUsageLine) {
    Scratch scratch;
    // The reason is given without the "ovhost: " prefix and the usage without its newline; the
    // comparison below adds both.
    struct Refusal {
        std::vector<std::string> args;
        std::string reason, usage;
    };
    // A valid log without records, so that arguments naming a log point at a real file and the
    // fault under test is the one reported.
    const std::string log = scratch.write("in.txt", logText(48000, 256, {})).string();
    for (const Refusal& r : {
             // in.mid is not written here, yet the reason expected is the missing OUTPUT: the
             // arguments are judged before the input is opened.
             Refusal{{"log", "in.mid"}, "OUTPUT is required", "usage: ovhost log [OPTIONS] INPUT OUTPUT"},
             Refusal{{"diff", "--window", "soon", log, log},
                     "--window: expected samples (1500) or seconds (1.5s, 10ms), got \"soon\"",
                     "usage: ovhost diff [OPTIONS] A B"},
             Refusal{{"show", "--format", "xml", log},
                     "--format: xml not in {text,csv,jsonl}",
                     "usage: ovhost show [OPTIONS] LOG"},
             Refusal{{"diff", "--format", "csv", log, log},
                     "--format: csv not in {text,jsonl}",
                     "usage: ovhost diff [OPTIONS] A B"},
             Refusal{{"plot", "--channel", "1-17", log, "out.svg"},
                     "--channel: expected channels 1-16 such as 1-4,10, got \"1-17\"",
                     "usage: ovhost plot [OPTIONS] LOG OUTPUT"},
             Refusal{{},
                     "A subcommand is required",
                     "usage: ovhost COMMAND [OPTIONS] ... (ovhost help lists the commands)"},
         }) {
        const Result run = ovhost(scratch, r.args);
        EXPECT_EQ(run.status, 2);
        // Equality, not a substring: standard error holds these two lines and nothing else.
        EXPECT_EQ(run.err, "ovhost: " + r.reason + "\n" + r.usage + "\n") << ::testing::PrintToString(r.args);
    }
}

// ovhost defines only the command a line names first unless another argument is a command's name;
// either way a line means the same.
TEST(CommandLine, AnArgumentNamedAsACommandIsAnOrdinaryArgument) {
    Scratch scratch;
    const std::string midi =
        scratch.write("in.mid", midiFile(0, 480, {Track().at(0, {0x90, 0x3C, 0x64}).at(480, {0x80, 0x3C, 0})}))
            .string();
    // Run in the scratch folder, so that the output is named exactly "show".
    const Result named = ovhost(scratch, {"log", "--quiet", midi, "show"}, scratch.path(""));
    // The control run: the same command and input with an output name that is no command. Its log
    // is what the run above must reproduce.
    const Result plain = ovhost(scratch, {"log", "--quiet", midi, "out.txt"}, scratch.path(""));
    // Both runs must have succeeded before their files are compared; otherwise two missing logs
    // could be mistaken for a result.
    ASSERT_EQ(named.status, 0) << named.err;
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(readFile(scratch.path("show")), readFile(scratch.path("out.txt")));

    // The two halves of a pair differ in the argument that happens to be a command's name. The
    // last pair has one file argument where log needs two, so "diff" has to count as INPUT, just
    // as the MIDI file does.
    const struct {
        std::vector<std::string> named, plain; // the same refusal, one with an argument named "diff"
    } refusals[] = {
        {{"log", "--frobnicate", midi, "diff"}, {"log", "--frobnicate", midi, "out2.txt"}},
        {{"log", "--sample-rate", "0", midi, "diff"}, {"log", "--sample-rate", "0", midi, "out2.txt"}},
        {{"log", "diff"}, {"log", midi}},
    };
    for (const auto& r : refusals) {
        const Result a = ovhost(scratch, r.named, scratch.path(""));
        const Result b = ovhost(scratch, r.plain, scratch.path(""));
        EXPECT_EQ(a.status, 2) << ::testing::PrintToString(r.named);
        EXPECT_EQ(a.status, b.status);
        // Equal texts also mean that the reason mentions neither "diff" nor "out2.txt", the one
        // thing that differs between the lines.
        EXPECT_EQ(a.err, b.err) << ::testing::PrintToString(r.named);
    }
    // The refused runs added neither "diff" nor "out2.txt". The parentheses keep the commas inside
    // the braces from splitting the macro's arguments.
    EXPECT_EQ(scratch.names(), (std::vector<std::string>{"in.mid", "out.txt", "show"}));
}

TEST(CommandLine, MiddleCNamesNotesAlikeInShowAndPlot) {
    Scratch scratch;
    // Key 0x3C is 60, the note whose octave number the option decides.
    const auto log = scratch.write("in.txt", logText(48000, 256, {{0, {0x90, 0x3C, 0x64}}, {100, {0x80, 0x3C, 0x00}}}));
    // The option's value is also the name expected for key 60, so C3 must give C3 and C4 must give
    // C4.
    for (const auto& [middleC, name] : {std::pair{"C3", "C3"}, std::pair{"C4", "C4"}}) {
        const Result show = ovhost(scratch, {"show", "--middle-c", middleC, log});
        EXPECT_THAT(show.out, ::testing::HasSubstr(std::string("Note On, channel 1, ") + name));
        // The output "-" sends the picture to standard output, where the checks below read it and
        // no file needs opening.
        const Result plot = ovhost(scratch, {"plot", "--middle-c", middleC, log, "-"});
        EXPECT_THAT(plot.out, ::testing::HasSubstr(std::string(">") + name + "</text>")); // the row's name
        EXPECT_THAT(plot.out, ::testing::HasSubstr(std::string("Note On, channel 1, ") + name));
    }
}

TEST(CommandLine, RefusedCommandLinesExitTwo) {
    Scratch scratch;
    const auto midi = scratch.write("in.mid", midiFile(0, 480, {Track().at(0, {0x90, 0x3C, 0x64})}));
    const std::string out = scratch.path("out.txt");
    // Faults of several kinds: no command, an unknown one, too few files, two options that exclude
    // each other, zero where a size or rate must be positive, and an unknown option. A zero is
    // refused inside a list too, as in "64,0".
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
        // Only the presence of a message is checked here; the exact wording of such refusals is
        // checked by the tests above.
        EXPECT_NE(run.err, "");
    }
    // out.txt was named by most of these lines, but a refused line must not create it.
    EXPECT_EQ(scratch.names(), std::vector<std::string>{"in.mid"});
}

} // namespace
