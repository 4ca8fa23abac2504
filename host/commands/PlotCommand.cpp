#include "host/commands/Commands.h"
#include "host/common/HostError.h"
#include "host/common/OutputFile.h"
#include "host/log/LogFile.h"
#include "host/plot/PlotLayout.h"
#include "host/plot/SvgWriter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The whole log in memory: the layout pairs notes and messages across all of it, and a view
// needs the values held from before its start.
std::vector<StoredMessage> readAll(LogFile& log) {
    std::vector<StoredMessage> messages;
    TimedMessage message;
    while (log.next(message))
        messages.emplace_back(message);
    return messages;
}

} // namespace

int runPlot(const PlotOptions& options) {
    LogFile logA(options.log);
    const std::vector<StoredMessage> a = readAll(logA);
    std::string skippedWarning = oversizeRecordsWarning(logA);
    std::vector<StoredMessage> b;
    if (options.compare) {
        LogFile logB(*options.compare);
        b = readAll(logB);
        skippedWarning += oversizeRecordsWarning(logB);
    }
    const int32_t blockSize = options.blockSize.value_or(logA.blockSize().value_or(256));
    if (blockSize <= 0) throw HostError("--block-size must be positive");
    const std::optional<plot::ViewRange> view = plot::viewRange(a, b, blockSize, options.from, options.to);
    if (!view)
        throw HostError(options.log.string() + ": no samples to show from " + std::to_string(options.from.value_or(0)) +
                        " to " + std::to_string(options.to.value_or(0)) + " (--from must be below --to)");

    plot::PlotInput input;
    input.a = a;
    input.b = b;
    input.comparing = options.compare.has_value();
    input.sampleRate = logA.sampleRate().value_or(48000.0);
    input.blockSize = blockSize;
    input.view = *view;
    const plot::Layout page = plot::layout(input);

    plot::Caption caption;
    caption.log = options.log.string();
    if (options.compare) caption.compare = options.compare->string();
    caption.blockSizeGiven = options.blockSize.has_value();

    OutputFile output(options.output);
    {
        std::ofstream out(output.temporary(), std::ios::binary);
        if (!out) throw HostError(options.output.string() + ": cannot write (" + std::strerror(errno) + ")");
        plot::writeSvg(out, page, a, b, caption);
        out.close();
        if (!out) throw HostError(options.output.string() + ": cannot write the plot to the end");
    }
    output.commit();
    std::fputs(skippedWarning.c_str(), stderr);
    return 0;
}
