#include "host/HostError.h"
#include "host/LogDiff.h"
#include "host/LogFile.h"
#include "host/commands/Commands.h"

#include <cstdio>

int runDiff(const std::filesystem::path& a, const std::filesystem::path& b, int64_t tolerance) {
    if (tolerance < 0) throw HostError("--tolerance must not be negative");
    LogFile logA(a);
    LogFile logB(b);
    logdiff::LogDiff diff(tolerance);
    const auto source = [](LogFile& log) {
        return [&log](logdiff::MessageView& view) {
            LogFile::Entry entry{};
            if (!log.next(entry)) return false;
            view = {entry.sample, entry.bytes, static_cast<std::size_t>(entry.size)};
            return true;
        };
    };
    logdiff::feedInTimeOrder(diff, source(logA), source(logB));
    const logdiff::DiffResult result = diff.finish();
    std::printf("A: %s\nB: %s\n%s", a.string().c_str(), b.string().c_str(), logdiff::formatReport(result).c_str());
    return logdiff::exitStatus(result);
}
