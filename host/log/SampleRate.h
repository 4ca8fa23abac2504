#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// A sample rate as an exact fraction, so that times at one rate convert to another exactly. A log's
// header writes the rate in decimal ("44100.000000"), which is read digit by digit.
__extension__ typedef unsigned __int128 SampleRateProduct;

struct SampleRate {
    uint64_t numerator = 48000;
    uint64_t denominator = 1; // a power of ten, at most 10^9

    double value() const noexcept { return static_cast<double>(numerator) / static_cast<double>(denominator); }
    bool operator==(const SampleRate& other) const noexcept {
        return static_cast<SampleRateProduct>(numerator) * other.denominator ==
               static_cast<SampleRateProduct>(other.numerator) * denominator;
    }
    // The rate as a whole number of samples per second, when it is one.
    std::optional<uint64_t> whole() const noexcept {
        if (numerator % denominator != 0) return std::nullopt;
        return numerator / denominator;
    }
};

// "44100", "44100.000000", "0.5": digits with at most nine after the point, above zero, at most 10^12;
// nothing for anything else.
std::optional<SampleRate> parseSampleRate(std::string_view text);

// `sample` at rate `from` as the nearest sample at rate `to`, halves rounded up (towards plus
// infinity), exactly. Nothing when the result does not fit in +-2^62.
std::optional<int64_t> convertSample(int64_t sample, const SampleRate& from, const SampleRate& to);
