// What an adversarial run against the tool tries: times at the ends of what a log can hold, files
// that are folders, paths that are missing, too long or not UTF-8, nonsense numbers, a tempo of 0,
// and a disk that fills up. Each ends within bounds of time and memory, with the exit status and
// message that say what happened, and leaves on disk only what it should.

#include "tests/support/SmallDisk.h"
#include "tests/tool/ToolSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace tooltest;

namespace {

// Far more than the tool needs for these inputs, far less than a run that grows without end
// reaches before the time runs out.
constexpr const char* TimeLimit = "20";
// 2^31 bytes, 2 GiB, written as a complete prlimit option so that it can be passed on as one
// argument.
constexpr const char* AddressSpaceLimit = "--as=2147483648";
// Takes the place of the address space limit in sanitized builds.
constexpr int ResidentLimitMb = 1024;

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer with this macro; Clang answers through __has_feature. The
// second test is nested because a compiler without __has_feature could not parse the call, even
// behind a defined() in the same condition.
constexpr bool Sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif
#else
constexpr bool Sanitized = false;
#endif

// ovhost in `scratch`'s folder, killed after TimeLimit seconds and kept to bounded memory: by its
// address space, or where the address sanitizer reserves more than that for itself, by its resident
// size.
Result boundedOvhost(const Scratch& scratch, const std::vector<std::string>& args) {
    // The command line is built from the outside in: timeout, then prlimit where it is used, then
    // ovhost and its arguments. KILL cannot be caught, so a hanging run does end, and timeout then
    // reports 128 + 9 instead of its usual 124.
    std::vector<std::string> all{"-s", "KILL", TimeLimit};
    RunOptions options;
    // Cases can name files relative to the scratch folder, and the messages then show those short
    // names, such as "adir".
    options.workingFolder = scratch.path("");
    if (Sanitized) {
        // Options already given to the sanitizer are kept, and the memory limit is joined to them
        // with a colon.
        const char* given = std::getenv("ASAN_OPTIONS");
        options.environment.push_back(std::string("ASAN_OPTIONS=") + (given ? given : "") +
                                      ":hard_rss_limit_mb=" + std::to_string(ResidentLimitMb));
    } else {
        // The "--" ends prlimit's own options, so that what follows is taken as the command to
        // run.
        all.insert(all.end(), {"/usr/bin/prlimit", AddressSpaceLimit, "--"});
    }
    all.push_back(OvhostPath.string());
    all.insert(all.end(), args.begin(), args.end());
    return Spawned(scratch, "/usr/bin/timeout", all, options).finish();
}

// Middle C on channel 1, with its note-off next. Songs, logs and expected results all use this
// pair, so a MIDI file and the log made from it can be compared directly.
const Bytes noteOn = {0x90, 0x3C, 0x64};
const Bytes noteOff = {0x80, 0x3C, 0x00};
// A hex escape swallows all the hex digits that follow it, so text added straight after \xFE could
// change the byte. The cases append their extensions with + instead.
const std::string notUtf8 = "bad\xFF\xFE"; // bytes that start no UTF-8 sequence

// The ordinary log of the cases below whose fault lies in an option or a file name, not in the
// contents.
std::string smallLog() { return logText(48000, 256, {{0, noteOn}, {100, noteOff}}); }

// The header is written by hand so that the rate can be any text, "inf" included. The other lines
// are valid, which leaves the rate as the one thing to object to.
std::string logWithRate(const std::string& rate) {
    return "Orvalis MIDI Event log\r\nSamplerate:" + rate + "\r\nBlock Size:256\r\n" + recordLine(0, noteOn);
}

// A song without damage, for cases where something else has to fail.
Bytes smallSong() { return midiFile(0, 480, {Track().at(0, noteOn).at(480, noteOff)}); }

// One tick a quarter note, and a tempo of 0 before the first note.
Bytes songWithTempoZero() { return midiFile(0, 1, {Track().tempo(0, 0).at(0, noteOn).at(480, noteOff)}); }

// A folder whose full path is longer than the 500 UTF-16 units a plugin takes a file name in.
std::string tooLongForThePlugins(const Scratch& scratch) {
    // The three folder names and the separators between them make 522 characters, past 500
    // wherever the scratch folder lies. No single name exceeds 200, because common file systems
    // refuse names over 255 bytes.
    const std::filesystem::path folder =
        scratch.path(std::string(200, 'a')) / std::string(200, 'b') / std::string(120, 'c');
    // The folder has to exist: otherwise the run could fail for a missing folder and say nothing
    // about the length.
    std::filesystem::create_directories(folder);
    return (folder / "o.txt").string();
}

// A picture that an XML reader takes whole, of bounded size.
void wellFormedSvg(const Scratch& scratch, const std::string& name) {
    const std::string svg = readFile(scratch.path(name));
    // The limit is 1 MiB. A plot over an enormous stretch of time must not grow with that stretch,
    // for instance by drawing one grid line per second.
    EXPECT_LT(svg.size(), 1u << 20);
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer(svg.data(), svg.size());
    EXPECT_TRUE(parsed) << parsed.description() << " at byte " << parsed.offset;
    // By default pugixml keeps the XML declaration and comments out of its tree, so the first
    // child is the root element.
    EXPECT_STREQ(document.first_child().name(), "svg");
}

// One run and what it must leave. prepare gets the test's own scratch folder, because the folder
// does not exist yet when the tables are built.
struct HostileCase {
    std::string name;
    // Makes the inputs in the scratch folder and gives the arguments (relative to the folder).
    std::function<std::vector<std::string>(const Scratch&)> prepare;
    // Either 0 or 2 in the tables below; a killed run gives neither.
    int status;
    std::string message;            // a part of standard error ("": anything)
    std::string out;                // a part of standard output ("": anything)
    std::vector<std::string> files; // the scratch folder's names afterwards, sorted
    // Empty by default, for cases where status, text and file names say enough.
    std::function<void(const Scratch&)> check = {};
};

// Prints the case by name; its functions have no printable form of their own.
void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

class HostileInput : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileInput, EndsInBoundsWithTheStatusMessageAndFilesThatSayWhatHappened) {
    const HostileCase& c = GetParam();
    Scratch scratch;
    // prepare writes the inputs while the arguments are being worked out, so they are in place
    // before ovhost starts.
    const Result run = boundedOvhost(scratch, c.prepare(scratch));
    // timeout's status after it has used KILL. The next line would fail as well, but this one
    // tells the reader why.
    EXPECT_NE(run.status, 128 + 9) << "killed: ran out of time or memory";
    EXPECT_EQ(run.status, c.status) << run.err;
    // An empty text is a substring of anything, which is how "" comes to mean that no particular
    // output is asked for.
    EXPECT_THAT(run.err, ::testing::HasSubstr(c.message));
    EXPECT_THAT(run.out, ::testing::HasSubstr(c.out));
    // The whole list is compared, so a leftover temporary file fails the case just as an unwanted
    // output does.
    EXPECT_EQ(scratch.names(), c.files);
    // An empty std::function tests as false; calling one would throw.
    if (c.check) c.check(scratch);
}

// A log `l.txt` and the arguments after it.
std::function<std::vector<std::string>(const Scratch&)> onLog(std::vector<std::string> args) {
    // Copies args into the lambda, which runs long after onLog has returned; a reference would
    // dangle by then.
    return [args](const Scratch& scratch) {
        scratch.write("l.txt", smallLog());
        // The log goes in right after the command: {"plot", "o.svg", "--to", "5"} becomes plot
        // l.txt o.svg --to 5. Cases that pass "diff", "l.txt" thus compare the log with itself.
        // args must hold at least the command, since front() is read unchecked.
        std::vector<std::string> all{args.front(), "l.txt"};
        all.insert(all.end(), args.begin() + 1, args.end());
        return all;
    };
}

// A log `h.txt` whose header gives `rate`, shown.
std::function<std::vector<std::string>(const Scratch&)> showRate(std::string rate) {
    return [rate](const Scratch& scratch) {
        // Written when the case runs, with the copied rate.
        scratch.write("h.txt", logWithRate(rate));
        return std::vector<std::string>{"show", "h.txt"};
    };
}

// The limit is 2^62 - 1 on either side of 0. The distance between the two ends is then 2^63 - 2,
// which still fits a signed 64-bit number.
const std::string beyond = " is beyond the times a log can hold (at most 4611686018427387903 samples either side of 0)";

// The refused times all fit a signed 64-bit number, so it is the log's own limit that must stop
// them; 4611686018427387904 is past it by one. The accepted plots touch the limits themselves, one
// of them spanning the full range, and must still give a picture of modest size. Refused plots
// leave l.txt alone in the folder.
INSTANTIATE_TEST_SUITE_P(
    Times, HostileInput,
    ::testing::Values(
        HostileCase{"PlotToTheLargestSignedNumber",
                    onLog({"plot", "o.svg", "--to", "9223372036854775807"}),
                    2,
                    "--to: \"9223372036854775807\"" + beyond,
                    "",
                    {"l.txt"}},
        HostileCase{"PlotFromTheSmallestSignedNumber",
                    onLog({"plot", "o.svg", "--from", "-9223372036854775808"}),
                    2,
                    "--from: \"-9223372036854775808\"" + beyond,
                    "",
                    {"l.txt"}},
        HostileCase{"PlotOfAHundredSamplesJustBeyondTheTop",
                    onLog({"plot", "o.svg", "--from", "4611686018427387904", "--to", "4611686018427388004"}),
                    2,
                    "--from: \"4611686018427387904\"" + beyond,
                    "",
                    {"l.txt"}},
        HostileCase{"PlotOfEveryTimeALogCanHold",
                    onLog({"plot", "o.svg", "--from", "-4611686018427387903", "--to", "4611686018427387903"}),
                    0,
                    "",
                    "",
                    {"l.txt", "o.svg"},
                    [](const Scratch& s) { wellFormedSvg(s, "o.svg"); }},
        HostileCase{"PlotOfTheLastHundredSamplesALogCanHold",
                    onLog({"plot", "o.svg", "--from", "4611686018427387803", "--to", "4611686018427387903"}),
                    0,
                    "",
                    "",
                    {"l.txt", "o.svg"},
                    [](const Scratch& s) { wellFormedSvg(s, "o.svg"); }},
        HostileCase{"PlotOfTheFirstSampleALogCanHold",
                    onLog({"plot", "o.svg", "--from", "-4611686018427387903", "--to", "-4611686018427387902"}),
                    0,
                    "",
                    "",
                    {"l.txt", "o.svg"},
                    [](const Scratch& s) { wellFormedSvg(s, "o.svg"); }},
        HostileCase{"ShowToTheLargestSignedNumber",
                    onLog({"show", "--to", "9223372036854775807"}),
                    2,
                    "--to: \"9223372036854775807\"" + beyond,
                    "",
                    {"l.txt"}},
        HostileCase{"DiffFromTheSmallestSignedNumber",
                    onLog({"diff", "l.txt", "--from", "-9223372036854775808"}),
                    2,
                    "--from: \"-9223372036854775808\"" + beyond,
                    "",
                    {"l.txt"}}),
    [](const auto& info) { return info.param.name; });

// Ordinary mistakes whose message must name the real cause. The system's own wording, such as "Is
// a directory", is part of the expected text. A rate of 0 is worded differently by show, which
// takes fractions, and by log, which takes a range of whole numbers.
INSTANTIATE_TEST_SUITE_P(
    Causes, HostileInput,
    ::testing::Values(HostileCase{"LogOfAFolder",
                                  [](const Scratch& s) {
                                      // A folder can be opened for reading on Linux and fails only
                                      // when it is read, so the cause has to be picked up there
                                      // too.
                                      std::filesystem::create_directory(s.path("adir"));
                                      return std::vector<std::string>{"log", "adir", "o.txt"};
                                  },
                                  2,
                                  "ovhost: adir: cannot read (Is a directory)\n",
                                  "",
                                  {"adir"}},
                      HostileCase{"InfoOfAFolder",
                                  [](const Scratch& s) {
                                      std::filesystem::create_directory(s.path("adir"));
                                      return std::vector<std::string>{"info", "adir"};
                                  },
                                  2,
                                  "ovhost: adir: a folder, not a module file\n",
                                  "",
                                  {"adir"}},
                      HostileCase{"LogIntoAMissingFolder",
                                  [](const Scratch& s) {
                                      // The song is valid, so the missing folder is the one thing
                                      // left to complain about.
                                      s.write("song.mid", smallSong());
                                      return std::vector<std::string>{"log", "song.mid", "missing/o.txt"};
                                  },
                                  2,
                                  "ovhost: missing/o.txt: cannot write (No such file or directory)\n",
                                  "",
                                  {"song.mid"}},
                      HostileCase{"LogIntoAPathTooLongForThePlugin",
                                  [](const Scratch& s) {
                                      s.write("song.mid", smallSong());
                                      // The helper makes the folders and gives a full path. The
                                      // message is therefore matched from "o.txt" on, and the
                                      // length in its brackets is left open because it varies with
                                      // the scratch folder.
                                      return std::vector<std::string>{"log", "song.mid", tooLongForThePlugins(s)};
                                  },
                                  2,
                                  "o.txt: full path too long for the logger (",
                                  "",
                                  {std::string(200, 'a'), "song.mid"},
                                  [](const Scratch& s) {
                                      // The folder's list of names shows its top level only, so
                                      // the deepest folder is looked into here for a leftover
                                      // file.
                                      EXPECT_TRUE(std::filesystem::is_empty(s.path(std::string(200, 'a')) /
                                                                            std::string(200, 'b') /
                                                                            std::string(120, 'c')));
                                  }},
                      HostileCase{
                          "ShowAtASampleRateOfZero",
                          onLog({"show", "--sample-rate", "0"}),
                          2,
                          "--sample-rate: expected samples per second above 0 and at most 10^12, with at most 9 "
                          "decimals (44100, 44100.5), got \"0\"",
                          "",
                          {"l.txt"}},
                      HostileCase{"LogAtASampleRateOfZero",
                                  [](const Scratch& s) {
                                      s.write("song.mid", smallSong());
                                      return std::vector<std::string>{"log", "song.mid", "o.txt", "--sample-rate", "0"};
                                  },
                                  2,
                                  "--sample-rate: Value 0 not in range 1 to 10000000",
                                  "",
                                  {"song.mid"}},
                      HostileCase{"DiffWithANegativeTolerance",
                                  onLog({"diff", "l.txt", "--tolerance", "-1"}),
                                  2,
                                  "--tolerance: must not be negative, got \"-1\"",
                                  "",
                                  {"l.txt"}}),
    [](const auto& info) { return info.param.name; });

// Names are bytes to the file system, so show, diff, plot and info must work with these. log and
// play have to pass a name on in UTF-16, which these bytes have no form in, and must refuse
// instead of altering the name.
INSTANTIATE_TEST_SUITE_P(
    NamesNotUtf8, HostileInput,
    ::testing::Values(
        HostileCase{"ShowReadsTheLog",
                    [](const Scratch& s) {
                        s.write(notUtf8 + ".txt", smallLog());
                        // The expected output repeats the name byte for byte, with nothing
                        // replaced.
                        return std::vector<std::string>{"show", notUtf8 + ".txt"};
                    },
                    0,
                    "",
                    notUtf8 + ".txt: 48000 samples per second",
                    {notUtf8 + ".txt"}},
        HostileCase{"DiffReadsBothLogs",
                    [](const Scratch& s) {
                        // Both logs have the same contents, so the verdict must be agreement and
                        // the name is all that could go wrong.
                        s.write(notUtf8 + ".txt", smallLog());
                        s.write("l.txt", smallLog());
                        return std::vector<std::string>{"diff", notUtf8 + ".txt", "l.txt"};
                    },
                    0,
                    "",
                    "verdict: agree",
                    {notUtf8 + ".txt", "l.txt"}},
        HostileCase{"PlotWritesAPictureThatStaysWellFormed",
                    [](const Scratch& s) {
                        s.write(notUtf8 + ".txt", smallLog());
                        // Both the input and the output carry the bad bytes, so reading and
                        // writing are tried in one run.
                        return std::vector<std::string>{"plot", notUtf8 + ".txt", notUtf8 + ".svg"};
                    },
                    0,
                    "",
                    "",
                    {notUtf8 + ".svg", notUtf8 + ".txt"},
                    [](const Scratch& s) {
                        wellFormedSvg(s, notUtf8 + ".svg");
                        // Raw bytes would make the XML invalid, so the picture shows U+FFFD in
                        // their place, one for each of the two bytes. The file's name on disk
                        // keeps the original bytes.
                        EXPECT_THAT(readFile(s.path(notUtf8 + ".svg")), ::testing::HasSubstr("bad\uFFFD\uFFFD.txt"));
                    }},
        HostileCase{"InfoReadsTheModule",
                    [](const Scratch& s) {
                        // A copy of the real module, so that info has something it can read under
                        // the odd name.
                        std::filesystem::copy_file(ModulePath, s.path(notUtf8 + ".ovm"));
                        return std::vector<std::string>{"info", notUtf8 + ".ovm"};
                    },
                    0,
                    "",
                    "module: " + notUtf8 + ".ovm\n",
                    {notUtf8 + ".ovm"}},
        HostileCase{"LogRefusesToHandTheLoggerSuchAName",
                    [](const Scratch& s) {
                        // Here the output has the bad name; the case after this one gives it to
                        // the input of play.
                        s.write("song.mid", smallSong());
                        return std::vector<std::string>{"log", "song.mid", notUtf8 + ".txt"};
                    },
                    2,
                    notUtf8 + ".txt: the full path is not valid UTF-8, and the logger takes file names in UTF-16, "
                              "which it cannot be turned into\n",
                    "",
                    {"song.mid"}},
        HostileCase{"PlayRefusesToHandThePlaybackSuchAName",
                    [](const Scratch& s) {
                        s.write(notUtf8 + ".txt", smallLog());
                        return std::vector<std::string>{"play", notUtf8 + ".txt", "o.mid"};
                    },
                    2,
                    notUtf8 + ".txt: the full path is not valid UTF-8, and the playback plugin takes file names in "
                              "UTF-16, which it cannot be turned into\n",
                    "",
                    {notUtf8 + ".txt"}}),
    [](const auto& info) { return info.param.name; });

// Values that are no number, lie out of range or have too many digits must be refused with the
// offending text quoted back in full. The cases that end with status 0 are questionable but
// usable: they give a warning on standard error and still do the work.
INSTANTIATE_TEST_SUITE_P(
    Nonsense, HostileInput,
    ::testing::Values(
        HostileCase{"ShowAtASampleRateNotANumber",
                    onLog({"show", "--sample-rate", "nan"}),
                    2,
                    "--sample-rate: expected samples per second above 0 and at most 10^12, with at most 9 "
                    "decimals (44100, 44100.5), got \"nan\"",
                    "",
                    {"l.txt"}},
        HostileCase{"HeaderRateInfinite",
                    showRate("inf"),
                    2,
                    "h.txt: not an event log: line 2 is \"Samplerate:inf\" where \"Samplerate:\" and a positive "
                    "number belong\n",
                    "",
                    {"h.txt"}},
        HostileCase{"HeaderRateBelowAnyThatCanBeShown",
                    showRate("1e-300"),
                    2,
                    "h.txt: not an event log: line 2 is \"Samplerate:1e-300\" where \"Samplerate:\" and a "
                    "positive number belong\n",
                    "",
                    {"h.txt"}},
        HostileCase{"BlockSizesWithEmptyItems",
                    [](const Scratch& s) {
                        // "64,," leaves two empty items after a valid size. They must be refused,
                        // not skipped.
                        s.write("song.mid", smallSong());
                        return std::vector<std::string>{"log", "song.mid", "o.txt", "--block-sizes", "64,,"};
                    },
                    2,
                    "--block-sizes: expected sizes of 1 to 1048576 frames separated by commas (64,100,256), got "
                    "\"64,,\"",
                    "",
                    {"song.mid"}},
        HostileCase{"BlockSizesOfMoreDigitsThanANumberHolds",
                    [](const Scratch& s) {
                        s.write("song.mid", smallSong());
                        // Forty nines overflow a 64-bit number by far. The value must be refused
                        // as it stands, not wrapped round to some size that happens to be allowed.
                        return std::vector<std::string>{"log", "song.mid", "o.txt", "--block-sizes",
                                                        "64," + std::string(40, '9')};
                    },
                    2,
                    "--block-sizes: expected sizes of 1 to 1048576 frames separated by commas (64,100,256), got "
                    "\"64," +
                        std::string(40, '9') + "\"",
                    "",
                    {"song.mid"}},
        HostileCase{"HeaderBlockSizeOfMoreDigitsThanANumberHolds",
                    [](const Scratch& s) {
                        // Twenty nines have as many digits as 2^64 - 1, which is
                        // 18446744073709551615, yet exceed it, so a check on the number of digits
                        // alone would let them through.
                        s.write("h.txt", "Orvalis MIDI Event log\r\nSamplerate:48000\r\nBlock Size:" +
                                             std::string(20, '9') + "\r\n");
                        return std::vector<std::string>{"show", "h.txt"};
                    },
                    2,
                    "h.txt: not an event log: line 3 is \"Block Size:" + std::string(20, '9') +
                        "\" where \"Block Size:\" and a positive whole number belong\n",
                    "",
                    {"h.txt"}},
        HostileCase{"ShowWithANegativeLimit",
                    onLog({"show", "--limit", "-1"}),
                    2,
                    "--limit: expected a whole number of messages (0 for all), got \"-1\"",
                    "",
                    {"l.txt"}},
        HostileCase{"DiffWithAToleranceWiderThanTheWindow",
                    onLog({"diff", "l.txt", "--tolerance", "1000"}),
                    0,
                    "ovhost diff: warning: --tolerance of 1000 samples is wider than the window of 480: messages "
                    "further apart than the window do not pair, so no pair can differ by more than 480\n",
                    "verdict: agree",
                    {"l.txt"}},
        HostileCase{"LogOfATempoOfZero",
                    [](const Scratch& s) {
                        // The tempo event's delta is at byte 22, where the track body starts, so
                        // the event itself is at 23. With the tempo ignored, 480 ticks of one
                        // quarter note each last 240 s, which is 11520000 samples at 48000.
                        s.write("t0.mid", songWithTempoZero());
                        return std::vector<std::string>{"log", "t0.mid", "o.txt"};
                    },
                    0,
                    "t0.mid: warning: track 1: tempo of 0 microseconds per quarter note at offset 23; ignored, the "
                    "tempo before it kept (1 event)\n",
                    "",
                    {"o.txt", "t0.mid"},
                    [](const Scratch& s) {
                        // Half a second a quarter note, as before any tempo.
                        EXPECT_EQ(readFile(s.path("o.txt")), logText(48000, 256, {{0, noteOn}, {11520000, noteOff}}));
                    }},
        HostileCase{"StrictLogOfATempoOfZero",
                    [](const Scratch& s) {
                        s.write("t0.mid", songWithTempoZero());
                        // The same song under --strict: what was a warning becomes the error, and
                        // no log is written.
                        return std::vector<std::string>{"log", "--strict", "t0.mid", "o.txt"};
                    },
                    2,
                    "t0.mid: track 1: tempo of 0 microseconds per quarter note at offset 23\n",
                    "",
                    {"t0.mid"}}),
    [](const auto& info) { return info.param.name; });

// ---- a full disk ----

using testsupport::SmallDisk;

// 20,000 notes, a log of 420,065 bytes.
Bytes manyNotes() {
    Track track;
    // Note-ons and note-offs alternate, so every note is closed before the next begins.
    for (std::uint64_t i = 0; i < 20000; ++i)
        track.at(i + 1, i % 2 == 0 ? noteOn : noteOff);
    return midiFile(0, 96, {track});
}

// 100,000 records: a MIDI file of 400,033 bytes, a picture of about 12 kB.
std::string manyRecords() {
    // The records lie 10 samples apart, and one table serves both play and plot, whose outputs
    // differ greatly in size.
    std::vector<Record> records;
    for (std::int64_t i = 0; i < 100000; ++i)
        records.push_back({i * 10, i % 2 == 0 ? noteOn : noteOff});
    return logText(48000, 256, records);
}

// A command with an output too large for its disk. The input is made in the scratch folder, which
// has room for it, so that writing is what fails.
struct FullDiskCase {
    std::string name;
    std::string command;
    std::function<std::string(const Scratch&)> input; // makes the input, gives its name
    std::string output;                               // the output's name on the small disk
    std::size_t diskBytes;                            // more than a header, less than the output
};

// Prints a failing case by its name.
void PrintTo(const FullDiskCase& c, std::ostream* out) { *out << c.name; }

class FullDisk : public ::testing::TestWithParam<FullDiskCase> {};

// The disk must fill up partway through the output, which is harder to clean up after than a file
// that cannot be opened at all.
TEST_P(FullDisk, IsAnErrorThatNamesTheCauseAndLeavesNoOutput) {
    const FullDiskCase& c = GetParam();
    Scratch scratch;
    const std::string input = c.input(scratch);
    SmallDisk disk(scratch.path("disk"), c.diskBytes); // unmounted before the scratch folder goes
    // Relative to the scratch folder, where boundedOvhost runs, so the message must give the same
    // short path.
    std::string target = "disk/" + c.output;
    if (disk.mounted) {
        // Printed so that the test's output tells which of the two ways was used.
        std::printf("[ full disk ] a tmpfs of %zu bytes\n", c.diskBytes);
    } else {
        std::printf("[ full disk ] /dev/full: no tmpfs can be mounted here (%s)\n", disk.problem.c_str());
        // On Linux a write to /dev/full fails as it would on a full disk. This needs no right to
        // mount anything, but no partial file can be left there to look for.
        target = "/dev/full";
    }
    const Result run = boundedOvhost(scratch, {c.command, input, target});
    EXPECT_EQ(run.status, 2) << run.err;
    // The name must be the one given on the command line, not that of a temporary file.
    EXPECT_THAT(run.err, ::testing::StartsWith("ovhost: " + target + ": cannot write"));
    EXPECT_THAT(run.err, ::testing::HasSubstr("(No space left on device)"));
    // A failed write followed by a failed close must still give a single message.
    EXPECT_EQ(lines(run.err).size(), 1u) << run.err;
    EXPECT_EQ(run.out, "");
    // Tells something when the small disk is mounted; with /dev/full as the target nothing was
    // aimed at this folder.
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path("disk")));
}

// The sizes make each output overflow its disk: 256 KiB is 262144 bytes against a log of 420065
// and a MIDI file of 400033, and 8 KiB is 8192 against a picture of about 12 kB. Inputs made
// smaller would need smaller disks.
INSTANTIATE_TEST_SUITE_P(
    Outputs, FullDisk,
    ::testing::Values(
        FullDiskCase{"Log", "log", [](const Scratch& s) { return s.write("song.mid", manyNotes()).string(); }, "o.txt",
                     256 * 1024},
        FullDiskCase{"Play", "play", [](const Scratch& s) { return s.write("l.txt", manyRecords()).string(); }, "o.mid",
                     256 * 1024},
        FullDiskCase{"Plot", "plot", [](const Scratch& s) { return s.write("l.txt", manyRecords()).string(); }, "o.svg",
                     8 * 1024}),
    [](const auto& info) { return info.param.name; });

// A folder no one may write to, even the superuser that tests may run as: a read-only file system.
TEST(ReadOnlyFolder, LogIntoItIsAnErrorThatSaysSo) {
    Scratch scratch;
    // The song lies outside the read-only disk, which could not take it.
    scratch.write("song.mid", smallSong());
    SmallDisk disk(scratch.path("disk"), 64 * 1024, MS_RDONLY);
    // Mounting needs rights the test may lack. Unlike the full disk, this has no device to fall
    // back on, so the test is skipped rather than failed.
    if (!disk.mounted) GTEST_SKIP() << "no read-only tmpfs can be mounted here (" << disk.problem << ")";
    const Result run = boundedOvhost(scratch, {"log", "song.mid", "disk/o.txt"});
    EXPECT_EQ(run.status, 2);
    // The system's reason must come through unchanged; a vague "cannot write" would not pass.
    EXPECT_EQ(run.err, "ovhost: disk/o.txt: cannot write (Read-only file system)\n");
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path("disk")));
}

} // namespace
