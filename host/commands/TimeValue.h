#pragma once

#include "host/log/SampleRate.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A time on the command line (--from, --to, --window, --tolerance): a whole number of samples, or
// seconds with a suffix, "1.5s" or "10ms", which become samples at the log's rate (nearest sample,
// halves up) once that is known.
class TimeValue {
public:
    TimeValue() = default;
    static TimeValue samples(int64_t count) {
        TimeValue value;
        value.count = count;
        return value;
    }

    // Nothing for text that is none of the three forms (at most 12 decimals, within +-MaxSample).
    static std::optional<TimeValue> parse(std::string_view text);

    // In samples at `rate`; nothing when that lies beyond +-MaxSample.
    std::optional<int64_t> at(const SampleRate& rate) const;
    bool inSeconds() const noexcept { return perSecond != 0; }
    const std::string& text() const noexcept { return given; }

private:
    int64_t count = 0;      // samples, or the seconds' numerator
    uint64_t perSecond = 0; // the seconds' denominator; 0 for samples
    std::string given;
};

// What is wrong with a time option's argument that parse() refused: its form, its decimals, or its
// size.
std::string timeValueError(std::string_view text);
