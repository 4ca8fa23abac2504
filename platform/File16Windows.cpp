#include "platform/File16.h"

#include <cstdio>

// Windows opens 16-bit paths as they are; binary mode, so the log format's own CR LF reach the
// disk unchanged and reading sees exactly what was written.

namespace {

constexpr std::size_t WriteBufferBytes = 64 * 1024;

FileHandle open(const char16_t* path, const wchar_t* mode) {
    if (path == nullptr || path[0] == u'\0') return nullptr;
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    return FileHandle(_wfopen(reinterpret_cast<const wchar_t*>(path), mode));
}

} // namespace

FileHandle openFileForWriting(const char16_t* path) {
    FileHandle file = open(path, L"wb");
    if (file) std::setvbuf(file.get(), nullptr, _IOFBF, WriteBufferBytes);
    return file;
}

FileHandle openFileForReading(const char16_t* path) { return open(path, L"rb"); }
