#pragma once

#include "host/midi/SampleClock.h"

#include <cstdint>

namespace midi {

// The header's division word: how long a tick is. Either metrical (ticks per quarter note, the
// quarter's length set by tempo events) or SMPTE (ticks per frame at a fixed frame rate, tempo
// events having no effect).
struct Division {
    std::uint16_t ticksPerQuarter = 0; // 1..32767 when metrical; 0 when SMPTE
    // 24, 25, 29 or 30 when SMPTE, 29 standing for 29.97 drop frame (exactly 30000/1001 frames a
    // second); 0 when metrical.
    std::uint8_t framesPerSecond = 0;
    std::uint8_t ticksPerFrame = 0;

    static constexpr Division metrical(std::uint16_t ticksPerQuarter) noexcept { return {ticksPerQuarter, 0, 0}; }
    static constexpr Division smpte(std::uint8_t framesPerSecond, std::uint8_t ticksPerFrame) noexcept {
        return {0, framesPerSecond, ticksPerFrame};
    }
    // Decodes a header word; the result may be unusable, which problem() tells.
    static Division fromWord(std::uint16_t word) noexcept;

    bool isSmpte() const noexcept { return framesPerSecond != 0; }
    // Null when the division can time a file; otherwise a short reason, for an error message.
    const char* problem() const noexcept;
    // The header word of a usable division.
    std::uint16_t word() const noexcept;
    // Exact length of a tick at `tempo` microseconds per quarter note (ignored when SMPTE). The
    // denominator never depends on the tempo, so lengths under different tempos add up exactly.
    TickLength tickLength(std::uint32_t tempo) const noexcept;

    friend bool operator==(const Division&, const Division&) = default;
};

} // namespace midi
