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

bool MessageLines::writeUsualTiming(char* first, char* second, int64_t lineSample, double lineSeconds,
                                    const text::BlockPlace& linePlace) noexcept {
    constexpr int64_t SampleLimit = 1'000'000'000'000, BlockLimit = 100'000'000, OffsetLimit = 1'000'000;
    constexpr uint64_t Million = 1'000'000, WholeLimit = 100'000;
    uint64_t units = 0;
    if (static_cast<uint64_t>(lineSample) >= SampleLimit || static_cast<uint64_t>(linePlace.block) >= BlockLimit ||
        static_cast<uint64_t>(linePlace.offset) >= OffsetLimit || !text::millionths(lineSeconds, units) ||
        units >= WholeLimit * Million)
        return false;
    // Each word holds eight characters; a shorter column's spare end is written over by what follows.
    const auto store = [first, second](std::size_t at, uint64_t word) {
        std::memcpy(first + at, &word, sizeof word);
        std::memcpy(second + at, &word, sizeof word);
    };
    constexpr uint64_t Blanks = 0x2020202020202020u;
    const auto high = static_cast<uint32_t>(static_cast<uint64_t>(lineSample) / 100'000'000);
    const auto low = static_cast<uint32_t>(static_cast<uint64_t>(lineSample) % 100'000'000);
    if (high == 0) {
        store(0, Blanks);
        store(4, text::eightWide(low));
    } else {
        store(0, text::fourWide(high));
        store(4, text::eightDigits(low));
    }
    // A blank, the seconds right-aligned in twelve characters (five for the whole seconds, the point
    // and six decimals), a blank and the block's first two blanks.
    if (units >= 10 * Million) { // ten seconds or more: the last eight digits at once
        const auto lead = static_cast<uint32_t>(units / 100'000'000); // the whole seconds' first three
        const uint64_t digits = text::eightDigits(static_cast<uint32_t>(units % 100'000'000));
        const uint64_t blankOrLead = lead == 0 ? Blanks : text::fourWide(lead); // its first is a blank
        store(12, (blankOrLead & 0xFFFFFFFF) | (digits & 0xFFFF) << 32 | uint64_t{'.'} << 48 | (digits >> 16) << 56);
        store(20, (digits >> 24) | (Blanks << 40));
    } else {
        const uint64_t digits = text::eightDigits(static_cast<uint32_t>(units % Million)); // two zeros, six digits
        store(12, (Blanks & 0xFFFFFFFFFF) | uint64_t{static_cast<unsigned char>('0' + units / Million)} << 40 |
                      uint64_t{'.'} << 48 | (digits >> 16) << 56);
        store(20, (digits >> 24) | (Blanks << 40));
    }
    if (linePlace.block != wordBlock) {
        wordBlock = linePlace.block;
        blockWord = text::eightWide(static_cast<uint32_t>(linePlace.block));
    }
    store(28, blockWord);
    // A blank, then the offset right-aligned in six characters; two blanks.
    const auto offset = static_cast<uint32_t>(linePlace.offset);
    store(36, offset < 10'000 ? 0x202020u | static_cast<uint64_t>(text::fourWide(offset)) << 24
                              : ' ' | ((text::eightWide(offset) >> 16) << 8));
    store(43, Blanks);
    return true;
}

char* MessageLines::write(char* out, const TimedMessage& message, double lineSeconds, const text::BlockPlace& linePlace,
                          const describe::Classification& classified, describe::MiddleC middleC) noexcept {
    const bool sameTime = timingSize != 0 && message.sample == sample &&
                          std::bit_cast<uint64_t>(lineSeconds) == std::bit_cast<uint64_t>(seconds) &&
                          linePlace.block == place.block && linePlace.offset == place.offset;
    if (sameTime) {
        // The line's room holds far more than TimingCopy, so the usual short timing is copied whole.
        if (timingSize <= TimingCopy)
            std::memcpy(out, timing, TimingCopy);
        else
            std::memcpy(out, timing, timingSize);
    } else if (writeUsualTiming(timing, out, message.sample, lineSeconds, linePlace)) {
        timingSize = UsualTimingChars;
        sample = message.sample;
        seconds = lineSeconds;
        place = linePlace;
    } else {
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
        std::memcpy(out, timing, timingSize);
    }
    out += timingSize;

    char* const bytes = out;
    std::memset(bytes, ' ', BytesWidth); // the column's blanks, written over by the bytes
    const std::size_t size = message.bytes.size();
    if (size == 3 || size == 2) { // channel messages: no loop
        std::memcpy(out, HexAndBlank[message.bytes[0]].data(), 4);
        std::memcpy(out + 3, HexAndBlank[message.bytes[1]].data(), 4);
        if (size == 3) std::memcpy(out + 6, HexAndBlank[message.bytes[2]].data(), 4);
        out += 3 * size;
    } else {
        const std::size_t shown = size < text::ShownBytes ? size : text::ShownBytes;
        for (std::size_t i = 0; i < shown; ++i) {
            std::memcpy(out, HexAndBlank[message.bytes[i]].data(), 4);
            out += 3;
        }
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
