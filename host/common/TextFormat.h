#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The few ways the host writes numbers and bytes for a person, shared so that the tool's commands,
// the comparison report and the plot say the same thing the same way.
namespace text {

// Enough bytes to recognise a message by; longer ones are cut short (see shortHex).
inline constexpr std::size_t ShownBytes = 16;

// "0x9F": one byte as MIDI references write it.
std::string hexByte(uint8_t value);

// "90 3c 64": the first `limit` bytes as lower-case hex pairs separated by blanks; empty for none.
std::string hexBytes(std::span<const uint8_t> bytes, std::size_t limit);
// The same appended to `out`, and written at `out` (room for 3 * the bytes shown), returning its end.
void appendHexBytes(std::string& out, std::span<const uint8_t> bytes, std::size_t limit);
char* writeHexBytes(char* out, std::span<const uint8_t> bytes, std::size_t limit) noexcept;

// hexBytes of the first ShownBytes, followed by " ... (N bytes)" when there are more.
std::string shortHex(std::span<const uint8_t> bytes);

// "64,100,256": block sizes as the options take them and the summaries repeat them.
std::string sizeList(std::span<const int32_t> sizes);

// "+5", "-3", "0": a difference, with its sign whichever way it goes.
std::string signedText(int64_t value);

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool isUtf8(std::string_view text) noexcept;

// `text` with each byte that starts no well-formed UTF-8 sequence replaced by U+FFFD, the
// replacement character: for names the system holds as bytes (file names on Linux) in text that
// must be UTF-8 (an SVG document).
std::string validUtf8(std::string_view text);

// `value` / `by` rounded towards minus infinity, for `by` > 0: sample positions may be negative.
int64_t floorDiv(int64_t value, int64_t by) noexcept;

// Where a sample lies in blocks of `blockSize` (> 0) counted from sample 0: the block's number and
// the sample's offset in it, 0 to blockSize - 1.
struct BlockPlace {
    int64_t block = 0;
    int64_t offset = 0;
};
BlockPlace blockPlace(int64_t sample, int64_t blockSize) noexcept;

} // namespace text
