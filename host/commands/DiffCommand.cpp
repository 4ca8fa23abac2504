#include "host/commands/Commands.h"
#include "host/common/HostError.h"
#include "host/log/DiffReport.h"
#include "host/log/LogDiff.h"
#include "host/log/LogFile.h"

#include <cstdio>

int runDiff(const std::filesystem::path& a, const std::filesystem::path& b, int64_t tolerance) {
    if (tolerance < 0) throw HostError("--tolerance must not be negative");
    LogFile logA(a);
    LogFile logB(b);
    logdiff::LogDiff diff(tolerance);
    const auto source = [](LogFile& log) { return [&log](TimedMessage& message) { return log.next(message); }; };
    logdiff::feedInTimeOrder(diff, source(logA), source(logB));
    logdiff::DiffResult result = diff.finish();
    // Lines that were not read as records cannot be compared: the logs are not known to agree.
    result.skippedLinesA = logA.malformedLines();
    result.skippedLinesB = logB.malformedLines();
    std::fputs((oversizeRecordsWarning(logA) + oversizeRecordsWarning(logB)).c_str(), stderr);
    std::printf("A: %s\nB: %s\n%s", a.string().c_str(), b.string().c_str(), logdiff::formatReport(result).c_str());
    return logdiff::exitStatus(result);
}
