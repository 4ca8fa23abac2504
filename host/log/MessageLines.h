#pragma once

#include "host/common/NumberText.h"
#include "host/common/TextFormat.h"
#include "host/common/TimedMessage.h"
#include "host/log/MessageDescription.h"

#include <cstddef>
#include <cstdint>

// Logged messages as lines of show's listing, for a person:
//
//        sample      seconds      block offset  bytes                    message
//     130957073  2728.272354     511551     17  99 35 24                 Note On, channel 10, F3, velocity 36
//
// the sample, the seconds (six decimals), the block and the offset right-aligned in 12, 12, 10 and
// 6 characters with a blank between; two blanks; the bytes (the first text::ShownBytes, each
// followed by a blank, then "... " for a longer message) left-aligned in 24; a blank, the words
// (describe::describeMessage) and "\n". That is printf's
//     "%12" PRId64 " %12.6f %10" PRId64 " %6" PRId64 "  %-24s %s\n"
// written by hand, since printf costs more than the rest of the line.
class MessageLines {
public:
    // The most characters of the four timing columns and the two blanks after them.
    static constexpr std::size_t TimingMaxChars = 3 * (text::IntegerMaxChars + 1) + text::FixedSixMaxChars + 2;
    // The most characters write() writes, and the room it needs.
    static constexpr std::size_t LineMaxChars =
        TimingMaxChars + text::ShownBytes * 3 + 4 + 1 + describe::DescriptionMaxChars + 1;

    // Writes the line of `message` at `out` (room for LineMaxChars) and returns its end; `classified`
    // is what describe::classify gave for its bytes. Allocates nothing.
    char* write(char* out, const TimedMessage& message, double seconds, const text::BlockPlace& place,
                const describe::Classification& classified, describe::MiddleC middleC) noexcept;

private:
    // The four timing columns and the two blanks after them as they nearly always are: every number
    // within its column's width (a sample below 10^12, seconds below 10^5, a block below 10^8, an
    // offset below 10^6, none negative), each column made in a word or two, each word stored whole
    // at `first` and at `second` alike (storing twice costs less than copying text just stored,
    // which waits for the stores). False, with nothing written, for any other timing, which the
    // general writers lay out.
    bool writeUsualTiming(char* first, char* second, int64_t lineSample, double lineSeconds,
                          const text::BlockPlace& linePlace) noexcept;

    // The usual timing text's length (every number within its column), and room to copy it as one
    // block of a size known when compiling.
    static constexpr std::size_t UsualTimingChars = 12 + 1 + 12 + 1 + 10 + 1 + 6 + 2;
    static constexpr std::size_t TimingCopy = 48;

    // The last line's timing columns, which the next line reuses when its time is the same: more
    // than half of a real log's messages share their sample with a neighbour.
    int64_t sample = 0;
    double seconds = 0;
    text::BlockPlace place{};
    std::size_t timingSize = 0; // 0 until a first line is written
    char timing[TimingMaxChars];
    // The last block written by writeUsualTiming, and its column's last eight characters: the
    // block changes less often than the time.
    int64_t wordBlock = -1;
    uint64_t blockWord = 0;
};
