// Machine-readable output: show --format csv|jsonl and diff --format jsonl, read back by Python's
// own csv and json modules, as a script that consumes them would read them.

#include "tests/tool/ToolSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tooltest;

namespace {

// Runs a Python program on `file`; its standard output.
std::string python(const Scratch& scratch, const std::string& program, const std::filesystem::path& file) {
    const auto script = scratch.write("read.py", program);
    const Result run = Spawned(scratch, "/usr/bin/python3", {script.string(), file.string()}).finish();
    // An ASSERT can't be used in a function that returns a value. After a failed script the run
    // goes on, removes the script and returns whatever was printed, so the caller's comparison
    // usually fails as well.
    EXPECT_EQ(run.status, 0) << run.err;
    std::filesystem::remove(script);
    return run.out;
}

// Some rows differ by a detail that changes their kind or fields: a note on with velocity 0 is
// reported as note_off, a system exclusive that starts with 00 has a three-byte manufacturer, and
// 90 80 is invalid because a note on needs two data bytes, each below 0x80. The rows match
// expectedRecords one for one, in order.
const std::vector<Record> everyKind = {
    {0, {0x90, 0x3C, 0x64}},
    {1, {0x90, 0x3C, 0x00}},
    {300, {0xA1, 0x40, 0x22}},
    {301, {0xB2, 0x07, 0x64}},
    {302, {0xC3, 0x05}},
    {303, {0xD4, 0x33}},
    {304, {0xE5, 0x00, 0x00}},
    {305, {0xF0, 0x43, 0x10, 0x4C, 0xF7}},
    {306, {0xF0, 0x00, 0x20, 0x29, 0x01, 0xF7}},
    {307, {0xF8}},
    {308, {0xF2, 0x10, 0x00}},
    {48000, {0x90, 0x80}},
};

// Each record as the Python program prints it: its keys and values in order.
const char* const ReadJson = R"(import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    record = json.loads(line)
    print(";".join(f"{key}={record[key]}" for key in record))
)";

// DictReader gives each row all the columns, with empty text where a field does not apply. Leaving
// those out makes a row print like the JSON record, which has no such keys. The csv module wants
// newline="" so that it handles line ends itself.
const char* const ReadCsv = R"(import csv, sys
rows = list(csv.DictReader(open(sys.argv[1], newline="", encoding="utf-8")))
for row in rows:
    print(";".join(f"{key}={value}" for key, value in row.items() if value != ""))
)";

// The values are spelled as Python prints them, so types count too: seconds=0.0 needs a JSON
// number with a fraction, sample=0 one without. Channels count from 1, so status a1 is channel 2.
// Blocks hold 256 samples: sample 300 is block 1, offset 44, and sample 48000 is block 187, offset
// 128, since 187 * 256 is 47872. Bend is measured from the centre 8192, so 00 00 gives -8192.
const std::vector<std::string> expectedRecords = {
    "sample=0;seconds=0.0;block=0;offset=0;bytes=90 3c 64;kind=note_on;channel=1;note=60;note_name=C4;velocity=100",
    "sample=1;seconds=2.0833333333333333e-05;block=0;offset=1;bytes=90 3c 00;kind=note_off;channel=1;note=60;"
    "note_name=C4;velocity=0",
    "sample=300;seconds=0.00625;block=1;offset=44;bytes=a1 40 22;kind=poly_pressure;channel=2;note=64;note_name=E4;"
    "value=34",
    "sample=301;seconds=0.006270833333333333;block=1;offset=45;bytes=b2 07 64;kind=control_change;channel=3;"
    "controller=7;controller_name=Channel Volume;value=100",
    "sample=302;seconds=0.006291666666666667;block=1;offset=46;bytes=c3 05;kind=program_change;channel=4;program=5",
    "sample=303;seconds=0.0063125;block=1;offset=47;bytes=d4 33;kind=channel_pressure;channel=5;value=51",
    "sample=304;seconds=0.006333333333333333;block=1;offset=48;bytes=e5 00 00;kind=pitch_bend;channel=6;bend=-8192",
    "sample=305;seconds=0.006354166666666667;block=1;offset=49;bytes=f0 43 10 4c f7;kind=sysex;length=5;"
    "manufacturer=43",
    "sample=306;seconds=0.006375;block=1;offset=50;bytes=f0 00 20 29 01 f7;kind=sysex;length=6;"
    "manufacturer=00 20 29",
    "sample=307;seconds=0.006395833333333333;block=1;offset=51;bytes=f8;kind=real_time",
    "sample=308;seconds=0.006416666666666667;block=1;offset=52;bytes=f2 10 00;kind=system_common",
    "sample=48000;seconds=1.0;block=187;offset=128;bytes=90 80;kind=invalid",
};

TEST(RecordFormat, ShowJsonLinesGivesEveryKindItsOwnFields) {
    Scratch scratch;
    const auto log = scratch.write("in.txt", logText(48000, 256, everyKind));
    const Result run = ovhost(scratch, {"show", "--format", "jsonl", log});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto out = scratch.write("out.jsonl", run.out);
    // Python keeps the keys in the order of the line, so this checks their order as well as their
    // values.
    EXPECT_EQ(lines(python(scratch, ReadJson, out)), expectedRecords);
}

TEST(RecordFormat, ShowCsvHasTheSameFieldsInFixedColumns) {
    Scratch scratch;
    const auto log = scratch.write("in.txt", logText(48000, 256, everyKind));
    const Result run = ovhost(scratch, {"show", "--format", "csv", log});
    ASSERT_EQ(run.status, 0) << run.err;
    // ReadCsv leaves out empty values, so the full set of columns and their order are checked
    // here, on the raw output.
    EXPECT_EQ(lines(run.out).front(),
              "sample,seconds,block,offset,bytes,kind,channel,note,note_name,velocity,"
              "controller,controller_name,value,program,bend,length,manufacturer");
    const auto out = scratch.write("out.csv", run.out);
    // CSV writes seconds with six decimals; the rest reads as in JSON.
    std::vector<std::string> expected;
    // Taken by value, since the seconds are replaced in place and expectedRecords is shared with
    // the JSON test.
    for (std::string record : expectedRecords) {
        // ";seconds=" is 9 characters long, so from is the first character of the number and to is
        // the semicolon after it. For sample 1, 2.0833333333333333e-05 is cut out, read as a
        // double and put back as 0.000021.
        const std::size_t from = record.find(";seconds=") + 9, to = record.find(';', from);
        const double seconds = std::stod(record.substr(from, to - from));
        char fixed[32];
        std::snprintf(fixed, sizeof fixed, "%.6f", seconds);
        expected.push_back(record.replace(from, to - from, fixed));
    }
    EXPECT_EQ(lines(python(scratch, ReadCsv, out)), expected);
}

// Three of the twelve records pass both filters: the note on and note off on channel 1 and the
// poly pressure on channel 2. The channel pressure is on channel 5, and 90 80 is left out as
// invalid although its status byte is that of a note on channel 1. With middle C called C3, note
// 60 is no longer C4.
TEST(RecordFormat, ShowFiltersAndMiddleCApplyToRecordsToo) {
    Scratch scratch;
    const auto log = scratch.write("in.txt", logText(48000, 256, everyKind));
    const Result run = ovhost(
        scratch, {"show", "--format", "jsonl", "--kind", "note,pressure", "--channel", "1-2", "--middle-c", "C3", log});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto out = scratch.write("out.jsonl", run.out);
    const std::vector<std::string> read = lines(python(scratch, ReadJson, out));
    // Stops the test here if the count is wrong, since read[2] below would be out of range.
    ASSERT_EQ(read.size(), 3u) << run.out;
    EXPECT_THAT(read[0], ::testing::HasSubstr("note_name=C3"));
    EXPECT_THAT(read[2], ::testing::HasSubstr("kind=poly_pressure;channel=2"));
}

// The three equal notes of A meet two in B, so the pairing has to choose. The notes at 0 and 200
// go with 3 and 203, and the one at 100 is missing. Taking them simply in order would pair 100
// with 203, which is also within the window of 480 samples.
TEST(RecordFormat, DiffJsonLinesGivesPairsMissingAndExtraInTimeOrderThenASummary) {
    Scratch scratch;
    const auto a = scratch.write(
        "a.txt",
        logText(48000, 256,
                {{0, {0x90, 0x3C, 0x64}}, {100, {0x90, 0x3C, 0x64}}, {200, {0x90, 0x3C, 0x64}}, {300, {0xC0, 0x01}}}));
    const auto b = scratch.write(
        "b.txt",
        logText(48000, 256, {{3, {0x90, 0x3C, 0x64}}, {203, {0x90, 0x3C, 0x64}}, {250, {0xF8}}, {303, {0xC0, 0x01}}}));
    const Result run = ovhost(scratch, {"diff", "--format", "jsonl", a, b});
    // Status 1 says that the logs differ; a failure of the tool itself would give another status.
    EXPECT_EQ(run.status, 1) << run.err;
    const auto out = scratch.write("out.jsonl", run.out);
    // Missing records are placed by their time in A and extra ones by their time in B, which puts
    // the extra at 250 between the pairs that start at 200 and 300. Each difference is B minus A,
    // here 3 throughout, so with a tolerance of 0 the three pairs count as outside it. The summary
    // comes last, and False is Python's spelling of JSON's false.
    EXPECT_EQ(lines(python(scratch, ReadJson, out)),
              (std::vector<std::string>{
                  "type=pair;a_sample=0;a_seconds=0.0;a_block=0;a_offset=0;b_sample=3;b_seconds=6.25e-05;b_block=0;"
                  "b_offset=3;difference=3;bytes=90 3c 64;kind=note_on;channel=1;note=60;note_name=C4;velocity=100",
                  "type=missing;a_sample=100;a_seconds=0.0020833333333333333;a_block=0;a_offset=100;bytes=90 3c 64;"
                  "kind=note_on;channel=1;note=60;note_name=C4;velocity=100",
                  "type=pair;a_sample=200;a_seconds=0.004166666666666667;a_block=0;a_offset=200;b_sample=203;"
                  "b_seconds=0.004229166666666667;b_block=0;b_offset=203;difference=3;bytes=90 3c 64;kind=note_on;"
                  "channel=1;note=60;note_name=C4;velocity=100",
                  "type=extra;b_sample=250;b_seconds=0.005208333333333333;b_block=0;b_offset=250;bytes=f8;"
                  "kind=real_time",
                  "type=pair;a_sample=300;a_seconds=0.00625;a_block=1;a_offset=44;b_sample=303;"
                  "b_seconds=0.0063125;b_block=1;b_offset=47;difference=3;bytes=c0 01;kind=program_change;"
                  "channel=1;program=1",
                  "type=summary;a=" + a.string() + ";b=" + b.string() +
                      ";a_sample_rate=48000.0;b_sample_rate=48000.0;b_converted=False;pairs=3;missing=1;extra=1;"
                      "min_difference=3;median_difference=3;max_difference=3;window=480;tolerance=0;"
                      "outside_tolerance=3;runs_cut=0;a_skipped_lines=0;b_skipped_lines=0;verdict=differ",
              }));
}

} // namespace
