#pragma once

// Shows the operating system's modal message box with `text` and `caption`, no owner window, an
// OK button and no icon, and returns when the user has dismissed it. Where there is no such box
// (Linux), the message goes to standard error as one line, "caption: text". Blocks its caller until
// then. [processing thread]
void showMessageBox(const char16_t* text, const char16_t* caption);
