#pragma once

#include <cstdint>
#include <cstdio>

// Writing the event log: three header lines, then one record line per MIDI message,
//
//     Orvalis MIDI Event log
//     Samplerate:48000.000000
//     Block Size:256
//         1024, 90 3c 64
//
// the time right-aligned in at least 8 characters, then a comma, a space, and each byte as two
// lowercase hex digits followed by a space (the last one too). Every line ends in CR LF on every
// platform. Writes go through the stream's own buffer; nothing is flushed per line, and no result
// of a write is examined (a full disk goes unreported, as the log format's users expect).

// Writes the three header lines; the sample rate in fixed notation with six decimals.
void writeLogHeader(std::FILE* file, float sampleRate, int32_t blockSize);

// Writes one record line of `size` bytes at `time`; a size of 0 or less writes the time field and
// the line end only. Allocates nothing. [processing thread]
void writeLogRecord(std::FILE* file, int32_t time, const uint8_t* bytes, int32_t size);
