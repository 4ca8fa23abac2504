#pragma once

#include "host/midi/Division.h"
#include "host/midi/SampleClock.h"

#include <cstdint>

namespace midi {

// The division and the one tempo a written file uses, so that each message's tick reads back, with
// the file's own division and tempo, as exactly the sample it was written for.
struct FileTiming {
    Division division;
    std::uint32_t tempo = 0; // microseconds per quarter note from tick 0; unused when SMPTE

    TickLength tickLength() const noexcept { return division.tickLength(tempo); }
    friend bool operator==(const FileTiming&, const FileTiming&) = default;
};

// A timing for `sampleRate` (above zero) in which every sample has its own tick. Where some metrical
// division up to 32767 makes a tick exactly one sample, it is chosen with the tempo nearest 120
// beats a minute from below (500000 microseconds a quarter), so the file's bars look sensible;
// otherwise ticks are made slightly shorter than samples, which still lands every sample exactly.
// Throws std::invalid_argument for a rate of zero.
FileTiming chooseFileTiming(std::uint32_t sampleRate);

// Whether every sample at `sampleRate` has a tick that reads back as exactly that sample: true when
// a tick is no longer than a sample (and `timing` itself is usable).
bool resolvesEverySample(const FileTiming& timing, std::uint32_t sampleRate);

} // namespace midi
