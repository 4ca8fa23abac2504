#pragma once

#include <cstdint>

// Copies the NUL-terminated `source` with its terminator into `destination` of `capacity` 16-bit
// units. When it does not fit, `destination` receives an empty text (if it has room for the
// terminator) and false comes back; nothing is written past `capacity` units, and nothing at all
// for a capacity of 0 or less.
bool copyText16(char16_t* destination, int32_t capacity, const char16_t* source) noexcept;
