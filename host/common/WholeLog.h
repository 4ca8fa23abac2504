#pragma once

#include "host/common/OutputFile.h"

#include <cstdint>

// The logger writes without a word when the disk is full (its writer cannot report), so a log is
// checked against what the logger was given: its size is known exactly (LogWriter::headerLength
// and recordLength). Throws HostError naming the log when it is not `expected` bytes long, with the
// cause learnt by trying to write what is missing to the temporary, which is dropped anyway.
// [main thread, once the logger has closed the log]
void requireWholeLog(const OutputFile& log, uint64_t expected);
