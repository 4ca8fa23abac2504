#include "host/common/TextFormat.h"

#include <cstdio>

namespace text {

std::string hexByte(uint8_t value) {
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
    if (bytes.size() > ShownBytes) text += " ... (" + std::to_string(bytes.size()) + " bytes)";
    return text;
}

std::string signedText(int64_t value) { return (value > 0 ? "+" : "") + std::to_string(value); }

int64_t floorDiv(int64_t value, int64_t by) noexcept {
    // Written so that no step overflows, whatever the value.
    const int64_t quotient = value / by;
    return (value % by != 0 && value < 0) ? quotient - 1 : quotient;
}

BlockPlace blockPlace(int64_t sample, int64_t blockSize) noexcept {
    const int64_t block = floorDiv(sample, blockSize);
    return {block, sample - block * blockSize};
}

} // namespace text
