#include "platform/File16.h"

#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

// Windows opens 16-bit paths as they are; binary mode, so the log format's own CR LF reach the
// disk unchanged and reading sees exactly what was written.

namespace {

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

HANDLE systemHandle(std::FILE* file) noexcept { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))); }

// A file on a disk, not a folder.
bool isDiskFile(HANDLE handle) noexcept {
    BY_HANDLE_FILE_INFORMATION information{};
    return GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &information) &&
           (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool isDiskFileOrCharacterDevice(HANDLE handle) noexcept {
    return GetFileType(handle) == FILE_TYPE_CHAR || isDiskFile(handle);
}

// Opening a pipe does not wait here (a busy one fails), so the kind is checked once it is open,
// and a file of another kind is closed again.
FileHandle open(const char16_t* path, const wchar_t* mode, bool (*accepted)(HANDLE)) {
    if (path == nullptr || path[0] == u'\0') return nullptr;
    FileHandle file(_wfopen(nativePath(path).c_str(), mode));
    if (file && !accepted(systemHandle(file.get()))) file.reset();
    return file;
}

} // namespace

FileHandle openFileForWriting(const char16_t* path) {
    FileHandle file = open(path, L"wb", isDiskFileOrCharacterDevice);
    if (file) std::setvbuf(file.get(), nullptr, _IONBF, 0);
    return file;
}

FileHandle openFileForReading(const char16_t* path) { return open(path, L"rb", isDiskFile); }

bool writeThrough(std::FILE* file, const char* text, std::size_t length) noexcept {
    const HANDLE handle = systemHandle(file);
    while (length != 0) {
        const DWORD chunk = length < (DWORD{1} << 30) ? static_cast<DWORD>(length) : DWORD{1} << 30;
        DWORD written = 0;
        if (!WriteFile(handle, text, chunk, &written, nullptr) || written == 0) return false;
        text += written;
        length -= written;
    }
    return true;
}
