/*
 * Draws one log, or two for comparison, as an SVG page. Each log is read twice: the first pass
 * gives the survey its span and message count, from which the view and the way of drawing are
 * chosen, and the second feeds the messages to the builder in time order. PlotSource stands
 * between reader and consumer in both passes, dropping kinds and channels not asked for and
 * bringing times to A's rate, so that both logs share one time axis. The output is opened only
 * once the page is complete.
 */
#include "host/commands/Commands.h"
#include "host/commands/LogInput.h"
#include "host/common/HostError.h"
#include "host/common/OutputFile.h"
#include "host/common/RegularInput.h"
#include "host/common/StandardStreams.h"
#include "host/plot/PlotLayout.h"
#include "host/plot/SvgWriter.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {

// A log as plot reads it, once to survey it and once to draw it: its kinds and channels selected
// (the range is the view's), and B's times converted to A's rate, as diff converts them.
class PlotSource {
public:
    // Clearing the range matters for B: its limits are in samples at B's own rate, while the times
    // handed on are at A's.
    PlotSource(LogInput& input, const SampleRate& rate)
        : input(input), own(input.file().sampleRate()), rate(rate), converting(!(own == rate)) {
        kinds = input.selected();
        kinds.from = kinds.to = std::nullopt;
    }

    // Reads the file itself, since LogInput::next would apply the range as well. Kinds are tested
    // before the conversion, so a time that cannot be converted is an error only in a selected
    // message.
    bool operator()(TimedMessage& message) {
        while (input.file().next(message)) {
            if (!kinds.selects(message)) continue;
            if (converting) {
                const std::optional<int64_t> converted = convertSample(message.sample, own, rate);
                if (!converted)
                    throw HostError(input.file().name() + ": a time beyond what the conversion of rate can hold");
                message.sample = *converted;
            }
            return true;
        }
        return false;
    }

private:
    LogInput& input;
    filter::Selection kinds;
    SampleRate own;
    SampleRate rate;
    bool converting;
};

// A folder is refused by the log reader, in its words, rather than copied.
const std::filesystem::path& notFolder(const std::filesystem::path& given, const ReadOptions& options) {
    std::error_code error;
    // The reader is built only for the error it throws. If the folder query itself fails, the path
    // counts as no folder and goes on to RegularInput.
    if (!isStandardStream(given) && std::filesystem::is_directory(given, error)) LogInput(given, options);
    return given;
}

// Neither log is held: each is read twice, so one that is not a regular file is read through a copy.
struct PlotLog {
    // `file` is initialised before the member `options`, so notFolder must get the parameter,
    // which hides the member here.
    PlotLog(const std::filesystem::path& given, const ReadOptions& options)
        : file(notFolder(given, options)), options(options) {}
    // A pass uses up its reader, so each call makes a new one at the start of the log.
    std::unique_ptr<LogInput> open() const { return std::make_unique<LogInput>(file.path(), options, file.name()); }
    RegularInput file;
    ReadOptions options;
};

} // namespace

int runPlot(const PlotOptions& options) {
    if (options.compare && isStandardStream(options.log) && isStandardStream(*options.compare))
        throw HostError("only one of LOG and --compare can be standard input (-)");
    OutputFile::refuseInputs(options.output, {options.log, options.compare.value_or(options.log)});
    const PlotLog fileA(options.log, options.read);
    std::unique_ptr<LogInput> logA = fileA.open();
    const SampleRate rate = logA->file().sampleRate();
    std::optional<PlotLog> fileB;
    std::unique_ptr<LogInput> logB;
    if (options.compare) {
        fileB.emplace(*options.compare, options.read);
        logB = fileB->open();
    }
    // In samples at A's rate, the one B's times are converted to.
    const filter::Selection range = logA->selected();

    // The first pass: the logs' span, and how many messages the view holds.
    plot::Survey survey(range.from, range.to);
    {
        // The sources must not outlive this block: they refer to the readers that the second pass
        // replaces.
        TimedMessage message;
        PlotSource a(*logA, rate);
        while (a(message))
            survey.add(message.sample);
        if (logB) {
            PlotSource b(*logB, rate);
            while (b(message))
                survey.add(message.sample);
        }
    }
    const std::vector<int32_t> blockSizes =
        options.read.blockSizes.empty() ? std::vector<int32_t>{logA->file().blockSize()} : options.read.blockSizes;
    const std::optional<plot::ViewRange> view = plot::viewRange(survey, blockSizes.front());
    if (!view) {
        throw HostError(logA->file().name() + ": no samples to show from " + std::to_string(range.from.value_or(0)) +
                        " to " + std::to_string(range.to.value_or(0)) + " (--from must be below --to)");
    }

    plot::PlotInput input;
    input.comparing = options.compare.has_value();
    input.sampleRate = rate.value();
    input.blockSize = blockSizes.front();
    input.blockSizes = logA->blocks().list();
    input.window = samplesOf(*TimeValue::parse("10ms"), rate, "--window");
    input.view = *view;

    // The second pass draws.
    logA = fileA.open();
    if (fileB) logB = fileB->open();
    // The builder is told before its first message whether the view holds more than the threshold,
    // which is why the first pass has to count.
    plot::PlotBuilder builder(input, survey.within > input.binThreshold);
    PlotSource a(*logA, rate);
    if (logB) {
        PlotSource b(*logB, rate);
        logdiff::feedInTimeOrder(builder, a, b);
    } else {
        // Without a second log the other side is a source that is at its end from the start.
        logdiff::feedInTimeOrder(builder, a, [](TimedMessage&) { return false; });
    }
    const plot::Layout page = builder.finish();

    plot::Caption caption;
    caption.log = logA->file().name();
    if (logB) {
        caption.compare = logB->file().name();
        if (!(logB->file().sampleRate() == rate)) {
            char text[96];
            std::snprintf(text, sizeof text, " (times converted from %.9g samples per second)",
                          logB->file().sampleRate().value());
            caption.compare += text;
        }
    }
    caption.blockSizeGiven = !options.read.blockSizes.empty();
    caption.middleC = options.read.middleC;

    OutputFile output(options.output, OutputFile::Access::Stream);
    plot::writeSvg(output.stream(), page, caption);
    output.commit();
    // Asked of the second pass's readers alone, so a bad line met in both passes is not reported
    // twice.
    logA->file().warnAboutMalformedLines();
    if (logB) logB->file().warnAboutMalformedLines();
    return 0;
}
