#include "host/commands/Commands.h"
#include "host/commands/LogInput.h"
#include "host/common/HostError.h"
#include "host/common/OutputFile.h"
#include "host/common/StandardStreams.h"
#include "host/plot/PlotLayout.h"
#include "host/plot/SvgWriter.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The whole log in memory, its kinds and channels selected (the range is the view's): the layout
// pairs notes and messages across all of it, and a view needs the values held from before its
// start. B's times are converted to A's rate, as diff converts them.
std::vector<StoredMessage> readAll(LogInput& input, const SampleRate& rate) {
    filter::Selection kinds = input.selected();
    kinds.from = kinds.to = std::nullopt;
    std::vector<StoredMessage> messages;
    const SampleRate own = input.file().sampleRate();
    const bool converting = !(own == rate);
    TimedMessage message;
    while (input.file().next(message)) {
        if (!kinds.selects(message)) continue;
        if (converting) {
            const std::optional<int64_t> converted = convertSample(message.sample, own, rate);
            if (!converted)
                throw HostError(input.file().name() + ": a time beyond what the conversion of rate can hold");
            message.sample = *converted;
        }
        messages.emplace_back(message);
    }
    return messages;
}

} // namespace

int runPlot(const PlotOptions& options) {
    if (options.compare && isStandardStream(options.log) && isStandardStream(*options.compare))
        throw HostError("only one of LOG and --compare can be standard input (-)");
    OutputFile::refuseInputs(options.output, {options.log, options.compare.value_or(options.log)});
    LogInput logA(options.log, options.read);
    const SampleRate rate = logA.file().sampleRate();
    const std::vector<StoredMessage> a = readAll(logA, rate);
    std::vector<StoredMessage> b;
    std::optional<LogInput> logB;
    if (options.compare) {
        logB.emplace(*options.compare, options.read);
        b = readAll(*logB, rate);
    }
    const std::vector<int32_t> blockSizes =
        options.read.blockSizes.empty() ? std::vector<int32_t>{logA.file().blockSize()} : options.read.blockSizes;
    const BlockCycle& blocks = logA.blocks();
    const std::optional<plot::ViewRange> view =
        plot::viewRange(a, b, blockSizes.front(), logA.selected().from, logA.selected().to);
    if (!view) {
        throw HostError(logA.file().name() + ": no samples to show from " +
                        std::to_string(logA.selected().from.value_or(0)) + " to " +
                        std::to_string(logA.selected().to.value_or(0)) + " (--from must be below --to)");
    }

    plot::PlotInput input;
    input.a = a;
    input.b = b;
    input.comparing = options.compare.has_value();
    input.sampleRate = rate.value();
    input.blockSize = blockSizes.front();
    input.blockSizes = blocks.list();
    input.window = samplesOf(*TimeValue::parse("10ms"), rate, "--window");
    input.view = *view;
    const plot::Layout page = plot::layout(input);

    plot::Caption caption;
    caption.log = logA.file().name();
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
    plot::writeSvg(output.stream(), page, a, b, caption);
    output.commit();
    logA.file().warnAboutMalformedLines();
    if (logB) logB->file().warnAboutMalformedLines();
    return 0;
}
