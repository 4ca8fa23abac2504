// `ovhost show`: a log decoded for a person, one line a message (sample, seconds, block, offset,
// bytes, words), then a summary; with filters by kind and channel and a limit.

#include "tests/tool/ToolSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

using namespace tooltest;

namespace {

// One message line of the listing, taken apart.
struct Shown {
    // The fields stay text as captured, so the tests compare printed digits: "0.002200" would not
    // match "0.0022".
    std::string sample, seconds, block, offset, bytes, words;
};

// Gives nothing for a line that is not in the message form. That is how messageLines passes over
// the heading, the blank line and the summary without knowing where the listing starts or ends.
std::optional<Shown> parseLine(const std::string& line) {
    // Sample and block may be negative, the offset may not, and the seconds need exactly six
    // decimals. Two spaces must precede the bytes. The byte group keeps the space after its last
    // byte, and the "... " of a shortened message if there is one, so "90 3c 64 " is captured with
    // its trailing space. The padding after it is dropped before the words begin.
    static const std::regex form(
        R"(^ *(-?[0-9]+) +(-?[0-9]+\.[0-9]{6}) +(-?[0-9]+) +([0-9]+)  ((?:[0-9a-f]{2} )*(?:\.\.\. )?) *(.*)$)");
    std::smatch match;
    // The whole line has to fit the form; a line with a message somewhere inside it does not
    // count.
    if (!std::regex_match(line, match, form)) return std::nullopt;
    // Each group is copied into a string here, because the match itself only points into `line`.
    return Shown{match[1], match[2], match[3], match[4], match[5], match[6]};
}

// Keeps the order of the output, so entry i can be compared with the i-th expected message. A
// message line with a broken layout is left out silently, which is why callers check the size
// before they index.
std::vector<Shown> messageLines(const std::string& output) {
    std::vector<Shown> all;
    for (const std::string& line : lines(output)) {
        if (auto shown = parseLine(line)) all.push_back(*shown);
    }
    return all;
}

std::vector<std::string> samplesShown(const std::string& output) {
    std::vector<std::string> all;
    for (const Shown& shown : messageLines(output))
        all.push_back(shown.sample);
    return all;
}

// The summary: everything after the blank line that ends the listing.
std::string summary(const std::string& output) {
    // The first blank line is taken as the end of the listing, so a blank line printed any earlier
    // would move the start of the summary.
    const std::size_t blank = output.find("\n\n");
    // The check for npos matters: npos + 2 wraps round to 1, and substr would then return nearly
    // the whole output as if it were the summary. An empty string makes the comparison fail
    // plainly.
    return blank == std::string::npos ? std::string() : output.substr(blank + 2);
}

struct Words {
    Bytes bytes;
    std::string words;
};

// Every kind of message, and the ways a byte string fails to be one.
const std::vector<Words> everyKind = {
    {{0x90, 0x3C, 0x64}, "Note On, channel 1, C4, velocity 100"},
    {{0x9F, 0x7F, 0x01}, "Note On, channel 16, G9, velocity 1"},
    {{0x81, 0x00, 0x40}, "Note Off, channel 2, C-1, velocity 64"},
    {{0x92, 0x3D, 0x00}, "Note Off (Note On, velocity 0), channel 3, C#4"},
    {{0xA3, 0x40, 0x7F}, "Poly Pressure, channel 4, E4, value 127"},
    {{0xB4, 0x07, 0x64}, "Control Change, channel 5, controller 7 (Channel Volume), value 100"},
    {{0xB0, 0x27, 0x10}, "Control Change, channel 1, controller 39 (LSB for controller 7 (Channel Volume)), value 16"},
    {{0xB0, 0x40, 0x7F}, "Control Change, channel 1, controller 64 (Sustain Pedal), value 127"},
    {{0xB0, 0x79, 0x00}, "Control Change, channel 1, controller 121 (Reset All Controllers), value 0"},
    {{0xC5, 0x05}, "Program Change, channel 6, program 5"},
    {{0xD6, 0x30}, "Channel Pressure, channel 7, value 48"},
    {{0xE7, 0x00, 0x40}, "Pitch Bend, channel 8, value 0"},
    {{0xE7, 0x7F, 0x7F}, "Pitch Bend, channel 8, value 8191"},
    {{0xE7, 0x00, 0x00}, "Pitch Bend, channel 8, value -8192"},
    {{0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, "System Exclusive, 9 bytes, manufacturer 0x43"},
    {{0xF0, 0x00, 0x20, 0x33, 0x01, 0xF7}, "System Exclusive, 6 bytes, manufacturer 0x00 0x20 0x33"},
    {{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, "System Exclusive, 6 bytes, Universal Non-Real Time"},
    {{0xF1, 0x23}, "MTC Quarter Frame, type 2, value 3"},
    {{0xF2, 0x52, 0x09}, "Song Position, 1234 beats"},
    {{0xF3, 0x05}, "Song Select, song 5"},
    {{0xF6}, "Tune Request"},
    {{0xF4}, "Undefined System Common (0xF4)"},
    {{0xF8}, "Timing Clock"},
    {{0xFA}, "Start"},
    {{0xFB}, "Continue"},
    {{0xFC}, "Stop"},
    {{0xFE}, "Active Sensing"},
    {{0xFF}, "System Reset"},
    {{0xF9}, "Undefined Real Time (0xF9)"},
    {{0x90, 0x3C}, "Invalid (Note On takes 3 bytes, not 2)"},
    {{0xC0}, "Invalid (Program Change takes 2 bytes, not 1)"},
    {{0x3C, 0x40}, "Invalid (starts with data byte 0x3C)"},
    {{0xF7}, "Invalid (End of Exclusive without System Exclusive)"},
    {{0x90, 0x80, 0x40}, "Invalid (byte 2 is 0x80, not a data byte)"},
    {{0xF0, 0x01, 0x02}, "Invalid (System Exclusive does not end in 0xF7)"},
    {{0xF8, 0x00}, "Invalid (Timing Clock takes 1 byte, not 2)"},
};

// Writes bytes as the listing does, in lower case with a space after each one, the last included,
// to equal what parseLine captures. It never shortens, so it suits only messages that are shown
// whole.
std::string hex(const Bytes& bytes) {
    std::string text;
    for (std::uint8_t byte : bytes) {
        // Two digits, the space and the terminating null fill the four characters exactly.
        char field[4];
        std::snprintf(field, sizeof field, "%02x ", static_cast<unsigned>(byte));
        text += field;
    }
    return text;
}

// The table's values can be worked out by hand. Two data bytes combine low seven bits first: F2 52
// 09 is 0x52 + 9 * 128 = 1234 beats, and E7 7F 7F is 127 + 127 * 128 - 8192 = 8191. F1 23 splits
// into its nibbles, type 2 and value 3.
TEST(ShowCommand, NamesEveryKindOfMessageInWords) {
    Scratch scratch;
    std::vector<Record> records;
    for (std::size_t i = 0; i < everyKind.size(); ++i)
        records.push_back({static_cast<std::int64_t>(i) * 10, everyKind[i].bytes});
    const auto log = scratch.write("in.txt", logText(48000, 256, records));
    const Result run = ovhost(scratch, {"show", log});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<Shown> shown = messageLines(run.out);
    // Must stop the test on a mismatch, since the loop below indexes both lists with the same i.
    ASSERT_EQ(shown.size(), everyKind.size()) << run.out;
    for (std::size_t i = 0; i < everyKind.size(); ++i) {
        EXPECT_EQ(shown[i].bytes, hex(everyKind[i].bytes));
        EXPECT_EQ(shown[i].words, everyKind[i].words);
    }
}

// One log is shown twice: first with the rate and block size from its header, then with both
// overridden by options. Only the derived columns may change; the sample numbers stay as recorded.
TEST(ShowCommand, GivesSecondsBlockAndOffsetFromTheHeaderOrTheOptions) {
    Scratch scratch;
    const auto log = scratch.write("in.txt", logText(44100, 100,
                                                     {{0, {0xC0, 0x01}},
                                                      {97, {0xC0, 0x02}},
                                                      {100, {0xC0, 0x03}},
                                                      {12000, {0xC0, 0x04}},
                                                      {44100, {0xC0, 0x05}}}));
    struct Expected {
        std::vector<std::string> options;
        std::string heading;
        std::vector<std::vector<std::string>> columns; // sample, seconds, block, offset
    };
    // Seconds are sample / rate, rounded to six decimals: 97 / 44100 gives 0.002200. Block and
    // offset are the quotient and remainder of sample / block size, counted from zero: with blocks
    // of 64, sample 12000 is 187 * 64 + 32, so block 187, offset 32.
    const std::vector<Expected> cases = {
        {{},
         "44100 samples per second, blocks of 100",
         {{"0", "0.000000", "0", "0"},
          {"97", "0.002200", "0", "97"},
          {"100", "0.002268", "1", "0"},
          {"12000", "0.272109", "120", "0"},
          {"44100", "1.000000", "441", "0"}}},
        {{"--sample-rate", "48000", "--block-size", "64"},
         "48000 samples per second, blocks of 64",
         {{"0", "0.000000", "0", "0"},
          {"97", "0.002021", "1", "33"},
          {"100", "0.002083", "1", "36"},
          {"12000", "0.250000", "187", "32"},
          {"44100", "0.918750", "689", "4"}}},
    };
    for (const Expected& expected : cases) {
        std::vector<std::string> args{"show", log};
        args.insert(args.end(), expected.options.begin(), expected.options.end());
        const Result run = ovhost(scratch, args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(lines(run.out).at(0), log.string() + ": " + expected.heading);
        const std::vector<Shown> shown = messageLines(run.out);
        ASSERT_EQ(shown.size(), expected.columns.size()) << run.out;
        for (std::size_t i = 0; i < shown.size(); ++i) {
            // Comparing the four columns as one vector makes a failure print them together. The
            // extra parentheses keep the commas in the braces from splitting the macro's
            // arguments.
            EXPECT_EQ((std::vector<std::string>{shown[i].sample, shown[i].seconds, shown[i].block, shown[i].offset}),
                      expected.columns[i]);
        }
    }
}

// The message is 0xF0, eighteen data bytes and 0xF7, 20 bytes in all. The listing stops after
// 0x0f, the sixteenth, but the words still give the full length.
TEST(ShowCommand, LongMessagesShowTheirFirstSixteenBytes) {
    Scratch scratch;
    Bytes sysex{0xF0};
    for (std::uint8_t i = 1; i <= 18; ++i)
        sysex.push_back(i);
    sysex.push_back(0xF7);
    const auto log = scratch.write("in.txt", logText(48000, 256, {{5, sysex}}));
    const Result run = ovhost(scratch, {"show", log});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<Shown> shown = messageLines(run.out);
    ASSERT_EQ(shown.size(), 1u) << run.out;
    EXPECT_EQ(shown[0].bytes, "f0 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f ... ");
    EXPECT_EQ(shown[0].words, "System Exclusive, 20 bytes, manufacturer 0x01");
}

TEST(ShowCommand, SummaryCountsKindsSpanDensestBlockAndMalformedLines) {
    Scratch scratch;
    std::string text = logText(48000, 256,
                               {{100, {0x90, 0x3C, 0x64}},
                                {300, {0x80, 0x3C, 0x00}},
                                {512, {0x90, 0x3E, 0x64}},
                                {600, {0xB0, 0x07, 0x64}},
                                {700, {0xF8}},
                                {767, {0xF8}},
                                {800, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}}});
    // Of the four added lines, the first is no record and the second lacks the comma after its
    // sample, which makes the 2 malformed lines. The empty line is not counted. The last is a
    // valid record and the eighth message.
    text += "this line is no record\r\n    900 90 3c 64\r\n\r\n    24100, 90 3c 00 \r\n";
    const auto log = scratch.write("in.txt", text);
    const Result run = ovhost(scratch, {"show", log});
    ASSERT_EQ(run.status, 0) << run.err;
    // The second Note Off is the Note On with velocity 0 at sample 24100. The span is (24100 -
    // 100) / 48000 = 0.5 s. Block 2 covers samples 512 to 767 and holds 512, 600, 700 and 767,
    // while 800 falls in block 3. Kinds that do not occur get no line.
    EXPECT_EQ(summary(run.out),
              "8 messages, 2 malformed lines skipped\n"
              "  Note On           2\n"
              "  Note Off          2\n"
              "  Control Change    1\n"
              "  System Exclusive  1\n"
              "  Real Time         2\n"
              "time span: samples 100 to 24100 (0.500000 s)\n"
              "densest block: 2 (samples 512 to 767), 4 messages\n");
}

TEST(ShowCommand, HeaderOnlyLogShowsNoMessages) {
    Scratch scratch;
    const auto log = scratch.write("in.txt", logText(48000, 256, {}));
    const Result run = ovhost(scratch, {"show", log});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(messageLines(run.out).size(), 0u);
    // With no messages the summary ends after its count: no kinds, no time span and no densest
    // block.
    EXPECT_EQ(summary(run.out), "0 messages, 0 malformed lines skipped\n");
}

struct FilterCase {
    // Becomes part of the test's name, so it must be unique in the suite and contain only
    // characters allowed there.
    std::string name;
    std::vector<std::string> options;
    std::vector<std::string> samples; // of the messages shown
};

// GoogleTest finds this by argument type and prints the case's name in place of a dump of the
// struct.
void PrintTo(const FilterCase& c, std::ostream* out) { *out << c.name; }

class ShowFilter : public ::testing::TestWithParam<FilterCase> {};

// One message of each kind at its own sample; channels 1, 2 and 10.
const std::vector<Record> mixed = {
    {1, {0x90, 0x3C, 0x64}},
    {2, {0x81, 0x3C, 0x00}},
    {3, {0x99, 0x24, 0x00}},
    {4, {0xA1, 0x3C, 0x10}},
    {5, {0xB0, 0x07, 0x64}},
    {6, {0xC1, 0x05}},
    {7, {0xD9, 0x20}},
    {8, {0xE0, 0x00, 0x40}},
    {9, {0xF0, 0x43, 0xF7}},
    {10, {0xF3, 0x01}},
    {11, {0xFE}},
    {12, {0x90}},
};

// Filters and the limit narrow the listing only; the summary still counts all 12 messages of the
// log. Each sample number in `mixed` is the message's position, so a case can list what it expects
// by sample.
TEST_P(ShowFilter, ShowsOnlyWhatWasAskedForAndCountsEverything) {
    const FilterCase& c = GetParam();
    Scratch scratch;
    const auto log = scratch.write("in.txt", logText(48000, 256, mixed));
    std::vector<std::string> args{"show", log};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Result run = ovhost(scratch, args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(samplesShown(run.out), c.samples);
    // The "shown" part appears only when something was held back: with a limit of 2 the line
    // starts "12 messages (2 shown)", without a filter just "12 messages".
    const std::string counted = c.samples.size() == mixed.size() ? "12 messages, 0 malformed lines skipped\n"
                                                                 : "12 messages (" + std::to_string(c.samples.size()) +
                                                                       " shown), 0 malformed lines skipped\n";
    // Only the first line of the summary is compared; what follows it is not checked here.
    EXPECT_EQ(summary(run.out).substr(0, counted.size()), counted);
}

// A channel filter drops system messages and also the incomplete 0x90 at sample 12, although its
// low nibble would mean channel 1. The limit counts messages that passed the filter: the last case
// matches 5, 6, 8 and 9 and shows the first three.
INSTANTIATE_TEST_SUITE_P(
    Options, ShowFilter,
    ::testing::Values(
        FilterCase{"Everything", {}, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}},
        FilterCase{"NotesBothWays", {"--kind", "note"}, {"1", "2", "3"}},
        FilterCase{"NoteOnAlone", {"--kind", "noteon"}, {"1"}},
        FilterCase{"NoteOffIncludesVelocityZero", {"--kind", "noteoff"}, {"2", "3"}},
        FilterCase{"BothPressures", {"--kind", "pressure"}, {"4", "7"}},
        FilterCase{"PolyPressure", {"--kind", "polypressure"}, {"4"}},
        FilterCase{"ChannelPressure", {"--kind", "channelpressure"}, {"7"}},
        FilterCase{"SeveralKindsAnyCase", {"--kind", "CC,Program,pitchbend"}, {"5", "6", "8"}},
        FilterCase{"SystemKinds", {"--kind", "sysex,common,realtime,invalid"}, {"9", "10", "11", "12"}},
        FilterCase{"OneChannel", {"--channel", "1"}, {"1", "5", "8"}},
        FilterCase{"SeveralChannels", {"--channel", "2,10"}, {"2", "3", "4", "6", "7"}},
        FilterCase{"KindAndChannel", {"--kind", "note", "--channel", "10"}, {"3"}},
        FilterCase{"Limit", {"--limit", "2"}, {"1", "2"}},
        FilterCase{"LimitAfterTheFilter", {"--kind", "cc,program,pitchbend,sysex", "--limit", "3"}, {"5", "6", "8"}}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return info.param.name; });

// Note 60 becomes C3 instead of C4, and the ends of the range move with it: note 0 is C-2 and note
// 127 is G8.
TEST(ShowCommand, MiddleCC3NamesOctavesOneLower) {
    Scratch scratch;
    const auto log = scratch.write(
        "in.txt", logText(48000, 256, {{0, {0x90, 0x3C, 0x64}}, {1, {0x80, 0x00, 0x00}}, {2, {0xA0, 0x7F, 0x01}}}));
    // The option stands before the log here and after it in other tests, so both orders have to
    // work.
    const Result run = ovhost(scratch, {"show", "--middle-c", "C3", log});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<Shown> shown = messageLines(run.out);
    ASSERT_EQ(shown.size(), 3u) << run.out;
    EXPECT_EQ(shown[0].words, "Note On, channel 1, C3, velocity 100");
    EXPECT_EQ(shown[1].words, "Note Off, channel 1, C-2, velocity 0");
    EXPECT_EQ(shown[2].words, "Poly Pressure, channel 1, G8, value 1");
}

TEST(ShowCommand, RefusesUnknownFiltersAndMissingLogs) {
    Scratch scratch;
    // This log is readable, so the cases that use it can fail only because of their option.
    const auto log = scratch.write("in.txt", logText(48000, 256, mixed));
    struct Refusal {
        std::vector<std::string> args;
        std::string error;
    };
    // Follows the error when an argument is refused. A log that cannot be opened gets the error
    // line alone.
    const std::string usage = "usage: ovhost show [OPTIONS] LOG\n";
    const std::vector<Refusal> refusals = {
        {{"show", log, "--kind", "notes"}, "ovhost: --kind: unknown kind list \"notes\"\n" + usage},
        {{"show", log, "--kind", "note,"}, "ovhost: --kind: unknown kind list \"note,\"\n" + usage},
        {{"show", log, "--channel", "0"},
         "ovhost: --channel: expected channels 1-16 such as 1-4,10, got \"0\"\n" + usage},
        {{"show", log, "--channel", "17"},
         "ovhost: --channel: expected channels 1-16 such as 1-4,10, got \"17\"\n" + usage},
        {{"show", log, "--channel", "4-2"},
         "ovhost: --channel: expected channels 1-16 such as 1-4,10, got \"4-2\"\n" + usage},
        {{"show", log, "--from", "1.5"},
         "ovhost: --from: expected samples (1500) or seconds (1.5s, 10ms), got \"1.5\"\n" + usage},
        {{"show", log, "--middle-c", "C5"}, "ovhost: --middle-c: C5 not in {C3,C4}\n" + usage},
        {{"show", scratch.path("missing.txt")},
         "ovhost: " + scratch.path("missing.txt").string() + ": cannot open log (No such file or directory)\n"},
    };
    // Standard error is compared in full, so extra output or a changed wording fails too. Both
    // sorts of refusal exit with status 2.
    for (const Refusal& refusal : refusals) {
        const Result run = ovhost(scratch, refusal.args);
        EXPECT_EQ(run.status, 2) << refusal.error;
        EXPECT_EQ(run.err, refusal.error);
    }
}

} // namespace
