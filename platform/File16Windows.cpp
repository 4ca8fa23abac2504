#include "platform/File16.h"

#include <windows.h>

#include <cstdio>
#include <string>

// Windows opens 16-bit paths as they are; binary mode, so the log format's own CR LF reach the
// disk unchanged and reading sees exactly what was written.

namespace {

constexpr std::size_t WriteBufferBytes = 64 * 1024;

// A host may resolve names to full paths of up to 500 units, beyond the classic 260-unit limit of
// the file API; such a path is opened in its long form (\\?\C:\... or \\?\UNC\server\...).
std::wstring nativePath(const char16_t* path) {
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    std::wstring wide(reinterpret_cast<const wchar_t*>(path));
    if (wide.size() < MAX_PATH || wide.rfind(L"\\\\?\\", 0) == 0) return wide;
    std::wstring full(32768, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size()) return wide;
    full.resize(length);
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

FileHandle open(const char16_t* path, const wchar_t* mode) {
    if (path == nullptr || path[0] == u'\0') return nullptr;
    return FileHandle(_wfopen(nativePath(path).c_str(), mode));
}

} // namespace

FileHandle openFileForWriting(const char16_t* path) {
    FileHandle file = open(path, L"wb");
    if (file) std::setvbuf(file.get(), nullptr, _IOFBF, WriteBufferBytes);
    return file;
}

FileHandle openFileForReading(const char16_t* path) { return open(path, L"rb"); }
