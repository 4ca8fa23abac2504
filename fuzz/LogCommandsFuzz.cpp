// The tool's log readers as show, diff and plot use them, on arbitrary logs and on ranges up to and
// beyond the ends of what a log can hold. The first four bytes choose the command and its options
// (the command, its format and its selection of kinds and channels; --from; --to; block sizes or
// diff's window and tolerance); the rest is the log, or two logs split at a line "@@@@" (without
// one, the log is compared with itself). A run ends with a status (0, or 1 for logs that differ) or
// a HostError, the error every bad input is reported by; anything else thrown, a crash, a hang past
// the fuzzer's -timeout or an allocation past its -malloc_limit_mb is a finding. A picture written
// is well-formed XML, of a size bounded whatever the numbers. Compiles the tool's commands and the
// host's sources.

#include "fuzz/FuzzSupport.h"
#include "host/commands/Commands.h"
#include "host/common/HostError.h"

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Ranges a person or a script might give, the ends of what a log holds and just beyond them.
constexpr const char* Times[] = {
    nullptr,
    "0",
    "1",
    "-1",
    "100",
    "2147483647",
    "-2147483648",
    "2147483648",
    "4294967296",
    "4611686018427387903",
    "-4611686018427387903",
    "4611686018427387803",
    "-4611686018427387902",
    "4611686018427387904",
    "9223372036854775807",
    "-9223372036854775808",
    "1.5s",
    "-0.25s",
    "10ms",
    "96000000000000s",
    "0.000000000001s",
};
constexpr std::size_t TimeCount = sizeof Times / sizeof Times[0];

const std::vector<int32_t> BlockSizes[] = {{}, {1}, {256}, {64, 100, 256}, {1 << 20}, {7, 1 << 20, 1}};
constexpr std::size_t BlockSizeCount = sizeof BlockSizes / sizeof BlockSizes[0];

constexpr const char* Spans[] = {"0", "1", "480", "2147483647", "4611686018427387903", "1s"};
constexpr std::size_t SpanCount = sizeof Spans / sizeof Spans[0];

std::optional<TimeValue> timeAt(uint8_t choice) {
    const char* text = Times[choice % TimeCount];
    if (text == nullptr) return std::nullopt;
    return TimeValue::parse(text);
}

TimeValue spanAt(uint8_t choice) { return TimeValue::parse(Spans[choice % SpanCount]).value(); }

void checkPicture(const std::string& path) {
    const std::string svg = fuzz::readWhole(path);
    // Bounded by the page's columns and rows, not by the numbers or the log's length.
    FUZZ_CHECK(svg.size() < (64u << 20));
    pugi::xml_document document;
    FUZZ_CHECK(document.load_buffer(svg.data(), svg.size()));
    FUZZ_CHECK(std::string_view(document.first_child().name()) == "svg");
}

int run(uint8_t command, const ReadOptions& read, uint8_t spans, const std::string& a, const std::string& b) {
    const Format formats[] = {Format::Text, Format::Csv, Format::Jsonl};
    switch (command % 6) {
        case 0:
        case 1:
        case 2: {
            ShowOptions show;
            show.log = a;
            show.read = read;
            show.format = formats[command % 6];
            show.limit = command / 6 % 4;
            return runShow(show);
        }
        case 3:
        case 4: {
            DiffOptions diff;
            diff.a = a;
            diff.b = b;
            diff.read = read;
            diff.read.blockSizes.clear();
            diff.window = spanAt(spans);
            diff.tolerance = spanAt(spans / 16);
            diff.format = command % 6 == 3 ? Format::Text : Format::Jsonl;
            diff.all = (command / 6) % 2 == 1;
            return runDiff(diff);
        }
        default: {
            PlotOptions plot;
            plot.log = a;
            plot.read = read;
            if ((command / 6) % 2 == 1) plot.compare = b;
            plot.output = fuzz::scratchPath("plot.svg");
            const int status = runPlot(plot);
            checkPicture(plot.output.string());
            return status;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // What the commands print for a person goes nowhere; the fuzzer reports on standard error.
    FUZZ_CHECK(std::freopen("/dev/null", "w", stdout) != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const uint8_t command = data[0];
    ReadOptions read;
    read.from = timeAt(data[1]);
    read.to = timeAt(data[2]);
    read.blockSizes = BlockSizes[data[3] % BlockSizeCount];
    // The selections show, diff and plot share, each way or none.
    const uint8_t selection = command / 24 % 4;
    if (selection & 1) read.kinds = filter::parseKindFilter("note,cc,sysex,invalid");
    if (selection & 2) read.channels = filter::parseChannelFilter("1-4,10");
    if (selection == 3) read.middleC = describe::MiddleC::C3;
    const std::string_view logs(reinterpret_cast<const char*>(data + 4), size - 4);

    const std::size_t split = logs.find("\n@@@@\n");
    const std::string_view first = logs.substr(0, split);
    const std::string_view second = split == std::string_view::npos ? first : logs.substr(split + 6);
    const std::string a = fuzz::scratchPath("a.txt");
    const std::string b = fuzz::scratchPath("b.txt");
    fuzz::writeWhole(a, reinterpret_cast<const uint8_t*>(first.data()), first.size());
    fuzz::writeWhole(b, reinterpret_cast<const uint8_t*>(second.data()), second.size());

    try {
        const int status = run(command, read, data[3], a, b);
        FUZZ_CHECK(status == 0 || status == 1);
    } catch (const HostError&) {
        // A bad log, a range it cannot show, or times beyond what it holds: one line, exit status 2.
    }
    return 0;
}
