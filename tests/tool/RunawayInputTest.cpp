// Inputs that once made ovhost run for hours, hold one block's events or a claimed size in memory,
// or lose what it had logged: each is a row of a table (the command, the input the test makes, the
// exit status, the message, the files afterwards), run within bounds of time and memory.

#include "eventlog/LogReader.h"
#include "tests/tool/BoundedRun.h"
#include "tests/tool/ToolSupport.h"

#include <elf.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace tooltest;

namespace {

const Bytes noteOn = {0x90, 0x3C, 0x64};

// The log's 32-bit time of `sample`.
std::int64_t wrapped(std::int64_t sample) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(sample)); }

// ---- the inputs ----

// 1 tick a quarter at 16.777215 s a quarter, then a note 0x0FFFFFFF ticks on: 40 bytes, and a
// message 216172768423576 samples away at 48000.
Bytes farNoteFile() {
    const Bytes track = {0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                         0xFF, 0x7F, 0x90, 0x3C, 0x64, 0x00, 0xFF, 0x2F, 0x00};
    return join({header(0, 1, 1), chunk("MTrk", track)});
}
constexpr std::int64_t FarNoteSample = 216172768423576;

// Notes at the given samples: 24000 ticks a quarter at 500000 us make a tick a sample at 48000,
// and empty text events bridge gaps longer than one delta time holds.
Bytes notesAtSamples(const std::vector<std::int64_t>& samples) {
    Track track;
    std::int64_t now = 0;
    for (const std::int64_t sample : samples) {
        while (sample - now > 0x0FFFFFFF) {
            now += 0x0FFFFFFF;
            track.at(static_cast<std::uint64_t>(now), {0xFF, 0x01, 0x00});
        }
        track.at(static_cast<std::uint64_t>(sample), noteOn);
        now = sample;
    }
    return midiFile(0, 24000, {track});
}

// `count` notes, all at tick 0, in one track.
Bytes notesAtTickZero(std::size_t count) {
    Bytes body;
    body.reserve(count * 4 + 4);
    for (std::size_t i = 0; i < count; ++i)
        body.insert(body.end(), {0x00, 0x90, 0x3C, 0x64});
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    return join({header(0, 1, 480), chunk("MTrk", body)});
}

// 1000 records, each 2^31 - 3 samples after the one before: 22 kB, and 2.1e12 samples long.
std::vector<Record> leapingRecords() {
    std::vector<Record> records;
    for (std::int64_t i = 1; i <= 1000; ++i)
        records.push_back({wrapped(i * (std::int64_t{1} << 31) - 3 * i), {0xC0, static_cast<std::uint8_t>(i % 128)}});
    return records;
}

// A system exclusive of 400,000 bytes: a record line of 1.2 MB.
Bytes longSysex() {
    Bytes sysex(400000, 0x11);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    return sysex;
}
const std::vector<Record> withLongSysex = {{10, noteOn}, {100, longSysex()}, {200, {0x80, 0x3C, 0x00}}};

constexpr std::size_t HugeRecordBytes = std::size_t{32} << 20;

// The built module with the offset and size of one section header replaced: `section` is a section's
// name, or "" for the table of section names itself.
Bytes moduleWithSection(const std::string& section, std::uint64_t offset, std::uint64_t size) {
    const std::string image = readFile(ModulePath);
    Bytes bytes(image.begin(), image.end());
    Elf64_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    const auto sectionAt = [&](std::size_t index) {
        Elf64_Shdr entry;
        std::memcpy(&entry, bytes.data() + header.e_shoff + index * sizeof entry, sizeof entry);
        return entry;
    };
    const Elf64_Shdr names = sectionAt(header.e_shstrndx);
    for (std::size_t index = 0; index < header.e_shnum; ++index) {
        Elf64_Shdr entry = sectionAt(index);
        const bool wanted = section.empty() ? index == header.e_shstrndx
                                            : image.compare(names.sh_offset + entry.sh_name, section.size() + 1,
                                                            section.c_str(), section.size() + 1) == 0;
        if (!wanted) continue;
        entry.sh_offset = offset;
        entry.sh_size = size;
        std::memcpy(bytes.data() + header.e_shoff + index * sizeof entry, &entry, sizeof entry);
    }
    return bytes;
}

// ---- the table ----

struct Row {
    std::string name;
    // Writes the inputs into the scratch folder.
    std::function<void(const Scratch&)> make;
    // The arguments; one that begins with '@' names a file in the scratch folder.
    std::vector<std::string> args;
    int status;
    // What standard error holds exactly; '@' followed by a name stands for that file's path.
    std::string err;
    std::vector<std::string> files; // the folder afterwards
    // Anything more to check of the run and the files.
    std::function<void(const Scratch&, const BoundedResult&)> check = {};
    Limits limits = {60, 1024};
};
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

std::string inScratch(const Scratch& scratch, const std::string& text) {
    std::string resolved;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '@') {
            resolved += text[i++];
            continue;
        }
        const std::size_t end = text.find_first_of(" :\n", i);
        resolved += scratch.path(text.substr(i + 1, end - i - 1)).string();
        i = end == std::string::npos ? text.size() : end;
    }
    return resolved;
}

class RunawayInput : public ::testing::TestWithParam<Row> {};

TEST_P(RunawayInput, EndsWithinItsBoundsAndSaysWhatHappened) {
    const Row& row = GetParam();
    Scratch scratch;
    row.make(scratch);
    std::vector<std::string> args;
    for (const std::string& arg : row.args)
        args.push_back(inScratch(scratch, arg));
    const BoundedResult ran = ovhostWithin(scratch, args, row.limits);
    ASSERT_TRUE(ran.finished) << "still running after " << row.limits.seconds << " s";
    EXPECT_EQ(ran.run.status, row.status) << ran.run.err;
    EXPECT_EQ(ran.run.err, inScratch(scratch, row.err));
    EXPECT_EQ(scratch.names(), row.files);
    if (row.check) row.check(scratch, ran);
}

const std::string gapWarning =
    "ovhost: @far.mid: warning: a gap of 216172768423576 samples at sample 0: the log's "
    "32-bit times wrap; playback, show and diff cannot tell and misplace what follows\n"
    "ovhost log: 1 messages, 4503599342.157833 s, written to @far.txt\n";

std::vector<Row> rows() {
    const auto write = [](std::string name, auto content) {
        return [name, content](const Scratch& scratch) { scratch.write(name, content); };
    };
    return {
        // Hours of empty blocks, once stepped one by one, now crossed in a few calls each.
        {"LogCrossesTwoHundredTrillionSamplesWithoutEventsAndWarnsOfTheGap",
         write("far.mid", farNoteFile()),
         {"log", "@far.mid", "@far.txt"},
         0,
         gapWarning,
         {"far.mid", "far.txt"},
         [](const Scratch& scratch, const BoundedResult&) {
             EXPECT_EQ(readFile(scratch.path("far.txt")), logText(48000, 256, {{wrapped(FarNoteSample), noteOn}}));
         }},
        {"StrictLogRefusesTheGapAndWritesNothing",
         write("far.mid", farNoteFile()),
         {"log", "--strict", "@far.mid", "@far.txt"},
         2,
         "ovhost: @far.mid: a gap of 216172768423576 samples at sample 0: the log's 32-bit times wrap (refused "
         "with --strict)\n",
         {"far.mid"}},
        // The longest step the log holds is 2^31 - 1 samples; one sample more reads as going back.
        {"LogTakesTheLongestGapItsTimesHoldWithoutAWord",
         write("in.mid", notesAtSamples({5, 2147483652, 4294967299})),
         {"log", "--block-sizes", "64,100,256,17", "@in.mid", "@out.txt"},
         0,
         "ovhost log: 3 messages, 89478.485396 s, written to @out.txt\n",
         {"in.mid", "out.txt"},
         [](const Scratch& scratch, const BoundedResult&) {
             EXPECT_EQ(readFile(scratch.path("out.txt")),
                       logText(48000, 64, {{5, noteOn}, {wrapped(2147483652), noteOn}, {wrapped(4294967299), noteOn}}));
         }},
        {"LogWarnsOfTheFirstGapOneSampleLongerAndCountsThem",
         write("in.mid", notesAtSamples({5, 2147483652, 4294967300, 4294967400, 7294967400})),
         {"log", "@in.mid", "@out.txt"},
         0,
         "ovhost: @in.mid: warning: a gap of 2147483648 samples at sample 2147483652: the log's 32-bit times wrap; "
         "playback, show and diff cannot tell and misplace what follows (2 such gaps)\n"
         "ovhost log: 5 messages, 151978.487500 s, written to @out.txt\n",
         {"in.mid", "out.txt"}},
        // 1000 records 2^31 - 3 samples apart, once 80 s of empty blocks.
        {"PlayCrossesLeapsOfTwoToTheThirtyFirstSamplesQuickly",
         write("in.txt", logText(48000, 256, leapingRecords())),
         {"play", "@in.txt", "@out.mid"},
         0,
         "ovhost play: 1000 messages, 44739242.604167 s, written to @out.mid\n",
         {"in.txt", "out.mid"},
         [](const Scratch& scratch, const BoundedResult&) {
             // Back through the logger, every record at its sample.
             const Result again = ovhost(scratch, {"log", scratch.path("out.mid"), scratch.path("again.txt")});
             EXPECT_EQ(again.status, 0) << again.err;
             EXPECT_EQ(readFile(scratch.path("again.txt")), readFile(scratch.path("in.txt")));
         }},
        // Two million messages at one time: once one list of all of them, now bounded calls.
        {"LogOfMillionsOfMessagesAtOneTimeHoldsLittle",
         write("in.mid", notesAtTickZero(2'000'000)),
         {"log", "@in.mid", "@out.txt"},
         0,
         "ovhost log: 2000000 messages, 0.000000 s, written to @out.txt\n",
         {"in.mid", "out.txt"},
         [](const Scratch& scratch, const BoundedResult& ran) {
             EXPECT_EQ(lines(readFile(scratch.path("out.txt"))).size(), 3u + 2'000'000u);
             // AddressSanitizer's quarantine and shadow add a few megabytes; the old list, far more.
             EXPECT_LT(ran.peakKiB, (PeaksAreTheProgramsOwn ? 48 : 80) * 1024) << "the old driver held 86 MB here";
         }},
        // A record line of 1.2 MB, once skipped as too long by every command.
        {"ShowReadsARecordOfFourHundredThousandBytes",
         write("in.txt", logText(48000, 256, withLongSysex)),
         {"show", "@in.txt"},
         0,
         "",
         {"in.txt"},
         [](const Scratch&, const BoundedResult& ran) {
             EXPECT_THAT(lines(ran.run.out), ::testing::Contains("3 messages, 0 malformed lines skipped"));
             EXPECT_THAT(lines(ran.run.out), ::testing::Contains("  System Exclusive  1"));
         }},
        // Played into a MIDI file and logged again, the long record is the same line; the round trip
        // agrees with the original and shows the message.
        {"PlayReadsARecordOfFourHundredThousandBytes",
         write("in.txt", logText(48000, 256, withLongSysex)),
         {"play", "@in.txt", "@out.mid"},
         0,
         "ovhost play: 3 messages, 0.004167 s, written to @out.mid\n",
         {"in.txt", "out.mid"},
         [](const Scratch& scratch, const BoundedResult&) {
             const Result again = ovhost(scratch, {"log", scratch.path("out.mid"), scratch.path("again.txt")});
             EXPECT_EQ(again.status, 0) << again.err;
             EXPECT_EQ(readFile(scratch.path("again.txt")), readFile(scratch.path("in.txt")));
             const Result diff = ovhost(scratch, {"diff", scratch.path("in.txt"), scratch.path("again.txt")});
             EXPECT_EQ(diff.status, 0) << diff.out;
             EXPECT_THAT(lines(diff.out), ::testing::Contains("pairs: 3"));
             const Result show = ovhost(scratch, {"show", scratch.path("again.txt")});
             EXPECT_THAT(lines(show.out), ::testing::Contains("  System Exclusive  1"));
         }},
        // A record of 32 MiB (a line of 96 MiB): the reader holds its bytes, not its text.
        {"ShowHoldsARecordOfThirtyTwoMebibytesAsItsBytes",
         [](const Scratch& scratch) {
             Bytes sysex(HugeRecordBytes, 0x11);
             sysex.front() = 0xF0;
             sysex.back() = 0xF7;
             scratch.write("in.txt", logText(48000, 256, {{10, noteOn}, {100, sysex}}));
         },
         {"show", "@in.txt"},
         0,
         "",
         {"in.txt"},
         [](const Scratch& scratch, const BoundedResult& ran) {
             EXPECT_THAT(lines(ran.run.out), ::testing::Contains("2 messages, 0 malformed lines skipped"));
             if (!PeaksAreTheProgramsOwn) return;
             // What show holds beside the record, measured on the same log without it.
             scratch.write("small.txt", logText(48000, 256, {{10, noteOn}}));
             const BoundedResult small = ovhostWithin(scratch, {"show", scratch.path("small.txt")}, {60, 1024});
             EXPECT_LT(ran.peakKiB - small.peakKiB, static_cast<long>(HugeRecordBytes / 1024 * 5 / 4))
                 << "the line's text is " << 3 * HugeRecordBytes / 1024 << " KiB";
         }},
        {"DiffOfALogAndItsCopyWithoutTheLongRecordDiffers",
         [](const Scratch& scratch) {
             scratch.write("a.txt", logText(48000, 256, withLongSysex));
             scratch.write("b.txt", logText(48000, 256, {withLongSysex[0], withLongSysex[2]}));
         },
         {"diff", "@a.txt", "@b.txt"},
         1,
         "",
         {"a.txt", "b.txt"},
         [](const Scratch&, const BoundedResult& ran) {
             EXPECT_THAT(lines(ran.run.out), ::testing::Contains("missing (in A, not in B): 1"));
             EXPECT_THAT(lines(ran.run.out), ::testing::Contains("verdict: differ"));
         }},
        // A line that is no record is not compared, so the logs are not known to agree.
        {"DiffOfLogsThatAgreeButForALineSkippedInOneDiffers",
         [](const Scratch& scratch) {
             scratch.write("a.txt", logText(48000, 256, withLongSysex));
             scratch.write("b.txt", logText(48000, 256, withLongSysex) + "  300, 90 3g 64 \r\n");
         },
         {"diff", "@a.txt", "@b.txt"},
         1,
         "ovhost: @b.txt: warning: 1 of 4 lines are not records and were skipped\n",
         {"a.txt", "b.txt"},
         [](const Scratch&, const BoundedResult& ran) {
             EXPECT_THAT(lines(ran.run.out), ::testing::Contains("pairs: 3"));
             EXPECT_THAT(lines(ran.run.out), ::testing::Contains("lines skipped in B (not compared): 1"));
             EXPECT_THAT(lines(ran.run.out), ::testing::Contains("verdict: differ"));
         }},
        // Sizes in a module's section headers that the file cannot hold, once allocated as claimed
        // or wrapped around past the file's end.
        {"InfoRefusesADescriptionSectionLargerThanTheFile",
         write("big.ovm", moduleWithSection("GMPXML", 4096, 3u << 30)),
         {"info", "@big.ovm"},
         2,
         "ovhost: @big.ovm: the GMPXML section claims 3221225472 bytes at byte 4096, beyond the end of the file\n",
         {"big.ovm"},
         {},
         {60, 512}},
        {"InfoRefusesADescriptionSectionWhoseEndWrapsAround",
         write("wrap.ovm", moduleWithSection("GMPXML", 4096, ~std::uint64_t{0} - 4095)),
         {"info", "@wrap.ovm"},
         2,
         "ovhost: @wrap.ovm: the GMPXML section claims 18446744073709547520 bytes at byte 4096, beyond the end of "
         "the file\n",
         {"wrap.ovm"},
         {},
         {60, 512}},
        {"InfoRefusesASectionNameTableWhoseEndWrapsAround",
         write("names.ovm", moduleWithSection("", 64, ~std::uint64_t{0} - 63)),
         {"info", "@names.ovm"},
         2,
         "ovhost: @names.ovm: the section name table claims 18446744073709551552 bytes at byte 64, beyond the end of "
         "the file\n",
         {"names.ovm"},
         {},
         {60, 512}},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, RunawayInput, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

// A record of one byte more than the reader holds (512 MiB of text, in fields of one digit): every
// command reads the records around it, says it skipped it, and a diff cannot agree.
TEST(RunawayInputLimit, ARecordOverTheReadersLimitIsSkippedAndEveryCommandSaysSo) {
    if (!AddressSpaceCanBeCapped) {
        GTEST_SKIP() << "2 GB of log text through four commands take minutes in the sanitizer build; the "
                        "optimised build runs this test";
    }
    Scratch scratch;
    const auto log = scratch.path("over.txt");
    {
        std::ofstream out(log, std::ios::binary);
        out << logText(48000, 256, {{10, noteOn}}) << "      20,";
        std::string fields;
        for (int i = 0; i < 1 << 20; ++i)
            fields += " 7";
        for (std::size_t written = 0; written < LogReader::MaxRecordBytes; written += 1 << 20)
            out << fields;
        out << " 7\r\n" << recordLine(30, {0x80, 0x3C, 0x00});
    }
    const std::string warning =
        "ovhost: " + log.string() + ": warning: 1 of 3 lines are not records and were skipped\n" +
        "ovhost: " + log.string() + ": warning: 1 record skipped for carrying more than " +
        std::to_string(LogReader::MaxRecordBytes) + " bytes (256 MiB), the most one record read back may hold\n";
    struct Command {
        std::vector<std::string> args;
        int status;
        std::string err;
        std::size_t megabytes; // a reader holds up to the limit for one record
    };
    for (const Command& command : {
             Command{{"show", log}, 0, warning, 1024},
             Command{
                 {"play", log, scratch.path("out.mid")},
                 0,
                 warning + "ovhost play: 2 messages, 0.000625 s, written to " + scratch.path("out.mid").string() + "\n",
                 1024},
             Command{{"diff", log, log}, 1, warning + warning, 1536},
             Command{{"plot", log, scratch.path("out.svg")}, 0, warning, 1024},
         }) {
        SCOPED_TRACE(command.args.front());
        const BoundedResult ran = ovhostWithin(scratch, command.args, {120, command.megabytes});
        ASSERT_TRUE(ran.finished);
        EXPECT_EQ(ran.run.status, command.status);
        EXPECT_EQ(ran.run.err, command.err);
        if (command.args.front() == "show") {
            EXPECT_THAT(lines(ran.run.out), ::testing::Contains("2 messages, 1 malformed lines skipped"));
        }
        if (command.args.front() == "diff") {
            EXPECT_THAT(lines(ran.run.out), ::testing::Contains("lines skipped in A (not compared): 1"));
        }
    }
    EXPECT_EQ(scratch.names(), (std::vector<std::string>{"out.mid", "out.svg", "over.txt"}));
}

// The limit the reader skips beyond is the number every command that reads logs states.
TEST(RunawayInputLimit, EveryCommandThatReadsLogsStatesTheLimit) {
    Scratch scratch;
    const std::string limit = "up to " + std::to_string(LogReader::MaxRecordBytes) + " bytes";
    for (const char* command : {"show", "play", "diff", "plot"}) {
        const Result help = ovhost(scratch, {command, "--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_THAT(help.out, ::testing::HasSubstr(limit)) << command;
    }
}

} // namespace
