#include "host/log/MessageLines.h"

#include <array>
#include <bit>
#include <cstring>

namespace {

constexpr std::size_t BytesWidth = 24;

// Each byte's two hex digits and the blank after them, as four characters (the fourth a blank
// too), so that a byte of the column is one copy of a size known when compiling.
constexpr std::array<std::array<char, 4>, 256> HexAndBlank = [] {
    constexpr char Digits[] = "0123456789abcdef";
    std::array<std::array<char, 4>, 256> all{};
    for (std::size_t byte = 0; byte < all.size(); ++byte)
        all[byte] = {Digits[byte >> 4], Digits[byte & 15], ' ', ' '};
    return all;
}();

} // namespace

char* MessageLines::write(char* out, const TimedMessage& message, double lineSeconds, const text::BlockPlace& linePlace,
                          const describe::Classification& classified, describe::MiddleC middleC) noexcept {
    const bool sameTime = timingSize != 0 && message.sample == sample &&
                          std::bit_cast<uint64_t>(lineSeconds) == std::bit_cast<uint64_t>(seconds) &&
                          linePlace.block == place.block && linePlace.offset == place.offset;
    if (!sameTime) {
        char* end = text::writeInteger(timing, message.sample, 12);
        *end++ = ' ';
        end = text::writeFixedSix(end, lineSeconds, 12);
        *end++ = ' ';
        end = text::writeInteger(end, linePlace.block, 10);
        *end++ = ' ';
        end = text::writeInteger(end, linePlace.offset, 6);
        *end++ = ' ';
        *end++ = ' ';
        timingSize = static_cast<std::size_t>(end - timing);
        sample = message.sample;
        seconds = lineSeconds;
        place = linePlace;
    }
    // The line's room holds far more than TimingCopy, so the usual short timing is copied whole.
    std::memcpy(out, timing, timingSize <= TimingCopy ? TimingCopy : timingSize);
    out += timingSize;

    char* const bytes = out;
    std::memset(bytes, ' ', BytesWidth); // the column's blanks, written over by the bytes
    const std::size_t shown = message.bytes.size() < text::ShownBytes ? message.bytes.size() : text::ShownBytes;
    for (std::size_t i = 0; i < shown; ++i) {
        std::memcpy(out, HexAndBlank[message.bytes[i]].data(), 4);
        out += 3;
    }
    if (message.bytes.size() > text::ShownBytes) {
        std::memcpy(out, "... ", 4);
        out += 4;
    }
    if (out < bytes + BytesWidth) out = bytes + BytesWidth;
    *out++ = ' ';
    out = describe::writeDescription(out, message.bytes.data(), message.bytes.size(), classified, middleC);
    *out++ = '\n';
    return out;
}
