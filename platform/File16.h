#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>

// Files named by 16-bit paths, as the host resolves them. Both plugins' files are opened in binary
// mode and the log format writes its own CR LF line ends, so a log has the same bytes on every
// platform whatever the C library does with text mode.
//
// The plugins open their files on the host's processing thread, so only kinds of file that cannot
// hold that thread are opened: a FIFO or pipe waits for its other end, in opening, reading and
// writing; a device may read without end (/dev/zero); a directory, socket or block device holds no
// log. Opening itself waits for nothing but the disk. A file of any other kind counts as one that
// cannot be opened, and is left as it was. [processing thread]

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
// An open stream; closing it writes out what it still buffers.
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Creates or empties the regular file at the NUL-terminated `path` for writing, or opens the
// character device there (/dev/null, NUL), which discards or takes what is written as it comes.
// The stream keeps no buffer of its own: its writer buffers, and writes with writeThrough. Null
// when it cannot be opened, is of another kind, or the path cannot be spelled on this platform.
FileHandle openFileForWriting(const char16_t* path);

// Opens the regular file at `path` for reading. Null when it cannot be opened or is of any other
// kind, a character device included.
FileHandle openFileForReading(const char16_t* path);

// Hands `length` bytes of `text` to the system for `file` (from openFileForWriting), past any
// buffer of the C library, in one system call unless the system takes them in parts: once it has
// returned, the file ends where `text` ended. False when not all of them were written (a full
// disk, a lost device).
bool writeThrough(std::FILE* file, const char* text, std::size_t length) noexcept;
