/*
 * Turns bytes, sizes and differences into short text, checks and repairs UTF-8, and places samples
 * in blocks. The hex functions are layered: shortHex goes through hexBytes and appendHexBytes down
 * to writeHexBytes, which alone produces the digits. isUtf8 and validUtf8 both step through their
 * input by sequenceLength, so they agree on what is well formed. Nothing is kept between calls.
 */
#include "host/common/TextFormat.h"

#include <cstdio>

namespace text {

std::string hexByte(uint8_t value) {
    // Exactly "0x", two digits and the terminator: a byte never needs a third digit.
    char text[5];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(value));
    return text;
}

char* writeHexBytes(char* out, std::span<const uint8_t> bytes, std::size_t limit) noexcept {
    static constexpr char Digits[] = "0123456789abcdef";
    const std::size_t shown = bytes.size() < limit ? bytes.size() : limit;
    for (std::size_t i = 0; i < shown; ++i) {
        if (i != 0) *out++ = ' ';
        *out++ = Digits[bytes[i] >> 4];
        *out++ = Digits[bytes[i] & 15];
    }
    return out;
}

void appendHexBytes(std::string& out, std::span<const uint8_t> bytes, std::size_t limit) {
    const std::size_t shown = bytes.size() < limit ? bytes.size() : limit;
    if (shown == 0) return;
    const std::size_t start = out.size();
    // Three characters a byte is one too many, as no blank precedes the first; the second resize
    // trims it. Two bytes get room for 6 and use 5, "90 3c".
    out.resize(start + 3 * shown);
    out.resize(static_cast<std::size_t>(writeHexBytes(out.data() + start, bytes, limit) - out.data()));
}

std::string hexBytes(std::span<const uint8_t> bytes, std::size_t limit) {
    std::string text;
    appendHexBytes(text, bytes, limit);
    return text;
}

std::string shortHex(std::span<const uint8_t> bytes) {
    std::string text = hexBytes(bytes, ShownBytes);
    // The number is the full size, not what was left out: 20 bytes show 16 pairs, then " ... (20
    // bytes)".
    if (bytes.size() > ShownBytes) text += " ... (" + std::to_string(bytes.size()) + " bytes)";
    return text;
}

std::string sizeList(std::span<const int32_t> sizes) {
    std::string list;
    for (const int32_t size : sizes) {
        if (!list.empty()) list += ',';
        list += std::to_string(size);
    }
    return list;
}

std::string signedText(int64_t value) { return (value > 0 ? "+" : "") + std::to_string(value); }

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0 when none starts there.
std::size_t sequenceLength(std::string_view text) noexcept {
    // Plain char may be signed, which would make bytes from 0x80 up negative and break the range
    // tests.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // `text` must not be empty; both callers loop only while something is left.
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the second byte's range, narrower after some leads
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;  // no overlong forms
        if (lead == 0xED) high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F; // nothing past U+10FFFF
    } else {
        return 0;
    }
    // The size test comes first, so a sequence cut off by the end of the text is refused before
    // its missing bytes are read.
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return length;
}

} // namespace

bool isUtf8(std::string_view text) noexcept {
    while (!text.empty()) {
        const std::size_t length = sequenceLength(text);
        if (length == 0) return false;
        text.remove_prefix(length);
    }
    return true;
}

std::string validUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        std::size_t length = sequenceLength(text);
        if (length != 0) {
            out.append(text.substr(0, length));
        } else {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so those after it are tried afresh: E2 82 41 gives two
            // replacements, then "A".
            length = 1;
        }
        text.remove_prefix(length);
    }
    return out;
}

int64_t floorDiv(int64_t value, int64_t by) noexcept {
    // Written so that no step overflows, whatever the value.
    const int64_t quotient = value / by;
    // Division truncates towards zero, so an inexact negative quotient is one too high: -7 / 4
    // gives -1, corrected to -2.
    return (value % by != 0 && value < 0) ? quotient - 1 : quotient;
}

BlockPlace blockPlace(int64_t sample, int64_t blockSize) noexcept {
    const int64_t block = floorDiv(sample, blockSize);
    // Rounding down keeps the offset from going negative: sample -1 in blocks of 64 is block -1,
    // offset 63.
    return {block, sample - block * blockSize};
}

} // namespace text
