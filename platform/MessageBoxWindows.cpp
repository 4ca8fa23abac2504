/*
 * Passes both texts to MessageBoxW without converting them.
 */
#include "platform/MessageBox.h"

#include <windows.h>

void showMessageBox(const char16_t* text, const char16_t* caption) {
    // The pointer casts below rely on equal unit sizes.
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    MessageBoxW(nullptr, reinterpret_cast<LPCWSTR>(text), reinterpret_cast<LPCWSTR>(caption), MB_OK);
}
