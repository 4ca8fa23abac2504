#pragma once

#include <string>

// Converts NUL-terminated UTF-16 text (surrogate pairs included) to UTF-8. Returns false, leaving
// `out` unspecified, when the text holds an unpaired surrogate: such a name has no UTF-8 spelling,
// and opening some other file in its place would be worse than opening none.
bool utf16ToUtf8(const char16_t* text, std::string& out);
