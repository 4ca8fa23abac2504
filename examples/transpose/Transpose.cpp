/*
 * Parses the pin's text into a number only when the pin changes, so handling a message costs one
 * addition and a range check.
 */
#include "Transpose.h"

#include <algorithm>

namespace {

bool isBlank(char16_t unit) noexcept { return unit == u' ' || unit == u'\t'; }

// Note Off (8n) and Note On (9n) with their two data bytes.
bool isNoteMessage(const uint8_t* bytes, int32_t size) noexcept {
    // The size test comes first, so shorter messages are never indexed; the mask ignores the
    // channel and the on/off bit, accepting 0x80 to 0x9F.
    return size == 3 && (bytes[0] & 0xE0) == 0x80 && bytes[1] < 0x80 && bytes[2] < 0x80;
}

} // namespace

int32_t parseSemitones(const std::u16string& text) noexcept {
    // The smallest shift that moves every note out: 0 + 128 = 128 and 127 - 128 = -1.
    constexpr int32_t Limit = 128;
    std::size_t at = 0;
    while (at < text.size() && isBlank(text[at]))
        ++at;
    const bool negative = at < text.size() && text[at] == u'-';
    if (at < text.size() && (text[at] == u'-' || text[at] == u'+')) ++at;
    const std::size_t digits = at;
    int32_t magnitude = 0;
    // Capping at each digit prevents overflow however long the number: 999 goes 9, 99, 128.
    for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at)
        magnitude = std::min(magnitude * 10 + (text[at] - u'0'), Limit);
    // No digits were read, as with empty text or a lone sign.
    if (at == digits) return 0;
    while (at < text.size() && isBlank(text[at]))
        ++at;
    if (at != text.size()) return 0;
    return negative ? -magnitude : magnitude;
}

Transpose::Transpose() {
    registerPin(0, semitonesPin);
    registerPin(1, midiInPin);
    registerPin(2, midiOutPin);
    allowSleep(true);
}

void Transpose::onPinsUpdated() {
    if (semitonesPin.isUpdated()) semitones = parseSemitones(semitonesPin.current());
}

void Transpose::handleMidiMessage(int32_t, const uint8_t* bytes, int32_t size) {
    if (!isNoteMessage(bytes, size)) {
        midiOutPin.sendMidi(bytes, size, -1);
        return;
    }
    const int32_t note = bytes[1] + semitones;
    if (note < 0 || note > 127) return;
    const uint8_t moved[3] = {bytes[0], static_cast<uint8_t>(note), bytes[2]};
    midiOutPin.sendMidi(moved, 3, -1);
}
