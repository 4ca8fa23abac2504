#pragma once

#include <cstdio>
#include <memory>

// Files named by 16-bit paths, as the host resolves them. Both plugins' files are opened in binary
// mode and the log format writes its own CR LF line ends, so a log has the same bytes on every
// platform whatever the C library does with text mode.

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
// An open stream; closing it writes out what it still buffers.
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Creates or empties the file at the NUL-terminated `path` for writing. Null when it cannot be
// opened (or the path cannot be spelled on this platform).
FileHandle openFileForWriting(const char16_t* path);

// Opens the file at `path` for reading. Null when it cannot be opened.
FileHandle openFileForReading(const char16_t* path);
