/*
 * Prints both texts on standard error as UTF-8; if either cannot be converted, nothing is printed.
 */
#include "platform/MessageBox.h"

#include "platform/Utf16.h"

#include <cstdio>
#include <string>

void showMessageBox(const char16_t* text, const char16_t* caption) {
    std::string text8, caption8;
    if (!utf16ToUtf8(text, text8) || !utf16ToUtf8(caption, caption8)) return;
    std::fprintf(stderr, "%s: %s\n", caption8.c_str(), text8.c_str());
}
