/*
 * Measures the source first, then copies it whole or not at all.
 */
#include "platform/TextCopy.h"

#include <cstddef>
#include <cstring>

bool copyText16(char16_t* destination, int32_t capacity, const char16_t* source) noexcept {
    if (destination == nullptr || capacity <= 0) return false;
    std::size_t length = 0;
    while (source[length] != u'\0')
        ++length;
    // Equality fails too, since the terminator needs a unit: five characters need a capacity of 6.
    if (length >= static_cast<std::size_t>(capacity)) {
        destination[0] = u'\0';
        return false;
    }
    std::memcpy(destination, source, (length + 1) * sizeof(char16_t));
    return true;
}
