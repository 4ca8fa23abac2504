/*
 * Compares the size of the log on disk with the size expected and turns any difference into an
 * error that carries the likeliest cause.
 */
#include "host/common/WholeLog.h"

#include "host/common/FileSystem.h"
#include "host/common/HostError.h"

#include <filesystem>
#include <string>
#include <system_error>

void requireWholeLog(const OutputFile& log, uint64_t expected) {
    std::error_code error;
    const uint64_t size = std::filesystem::file_size(log.path(), error);
    // A target written directly gets the log through a private temporary elsewhere, on its own disk.
    const std::string through = log.direct() ? " through the temporary " + log.path().string() : "";
    // Tested before the size, which means nothing when the query failed.
    if (error) throw HostError(log.name() + ": cannot write the log" + through + " (" + error.message() + ")");
    if (size == expected) return;
    // Only a short log has missing bytes to try; a longer one takes the general cause below.
    std::string cause = size < expected ? fsys::appendProblem(log.path(), expected - size) : "";
    if (cause.empty()) cause = "the logger did not write it whole, and the system gives no reason";
    throw HostError(log.name() + ": cannot write the log" + through + " (" + cause + "): the logger wrote " +
                    std::to_string(size) + " of its " + std::to_string(expected) + " bytes, so no log was written");
}
