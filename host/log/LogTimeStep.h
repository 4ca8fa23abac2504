#pragma once

#include <cstdint>
#include <limits>

// A log holds the low 32 bits of each message's sample, and a reader takes each step between two
// records (and from sample 0 to the first) as the one those bits give in [-2^31, 2^31): it reads
// the log back right only while every step forward is shorter than 2^31 samples. A longer gap is
// read as a shorter one or as going back, by the playback plugin as by show and diff.
inline constexpr int64_t LongestLogStep = std::numeric_limits<int32_t>::max();

// Whether the step from a message at sample `from` to the next at sample `to` (`to` >= `from`) is
// one the log's times cannot hold.
constexpr bool stepWrapsInLog(int64_t from, int64_t to) noexcept { return to - from > LongestLogStep; }
