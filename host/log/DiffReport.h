#pragma once

#include "host/common/BlockCycle.h"
#include "host/log/LogDiff.h"

#include <string>

// A comparison of two logs (LogDiff.h) as the tool reports it.
namespace logdiff {

// The report for a person: one "name: value" line per fact, then the example lists, each line
// ending in '\n'. Long messages are shown by their first bytes and their length. `all` says that
// the lists hold everything, not only the first. With `blocks`, each listed time also names its
// block and offset ("1030 [block 4 +6]"), in A's blocks and, when given, B's.
std::string formatReport(const DiffResult& result, bool all = false, const BlockCycle* blocksA = nullptr,
                         const BlockCycle* blocksB = nullptr);

// The process exit status for a comparison: 0 when the logs agree, 1 when they differ. (2, for
// errors, is the caller's.)
int exitStatus(const DiffResult& result) noexcept;

} // namespace logdiff
