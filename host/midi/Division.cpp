/*
 * Translates between the header's packed word and the separate fields, and turns a division into a
 * tick length in seconds. Decoding accepts every word, so problem() has to pass before a tick
 * length is used: a zero tick count would make its denominator zero.
 */
#include "host/midi/Division.h"

namespace midi {

Division Division::fromWord(std::uint16_t word) noexcept {
    if ((word & 0x8000) == 0) return metrical(word);
    // The high byte is the frame rate negated, in two's complement.
    const auto negatedRate = static_cast<std::uint8_t>(word >> 8);
    // 0xE728 has the high byte 231, so 256 - 231 gives 25 frames, and the low byte gives 40 ticks.
    // The set top bit keeps the rate within 1 to 128, so isSmpte() holds.
    return smpte(static_cast<std::uint8_t>(256 - negatedRate), static_cast<std::uint8_t>(word & 0xFF));
}

const char* Division::problem() const noexcept {
    if (!isSmpte()) {
        if (ticksPerQuarter == 0) return "zero ticks per quarter note";
        if (ticksPerQuarter > 0x7FFF) return "ticks per quarter note above 32767";
        return nullptr;
    }
    if (ticksPerQuarter != 0) return "both metrical and SMPTE division";
    switch (framesPerSecond) {
        case 24:
        case 25:
        case 29:
        case 30:
            break;
        default:
            return "unsupported SMPTE frame rate";
    }
    if (ticksPerFrame == 0) return "zero ticks per frame";
    return nullptr;
}

std::uint16_t Division::word() const noexcept {
    if (!isSmpte()) return ticksPerQuarter;
    return static_cast<std::uint16_t>(((256 - framesPerSecond) & 0xFF) << 8 | ticksPerFrame);
}

TickLength Division::tickLength(std::uint32_t tempo) const noexcept {
    if (!isSmpte()) return {tempo, std::uint64_t{1'000'000} * ticksPerQuarter};
    // 29.97 is kept as 30000/1001, so no rounding builds up over a long file.
    if (framesPerSecond == 29) return {1001, std::uint64_t{30'000} * ticksPerFrame};
    return {1, std::uint64_t{framesPerSecond} * ticksPerFrame};
}

} // namespace midi
