#include "platform/File16.h"

#include "platform/Utf16.h"

#include <string>

namespace {

// Large enough that writing a log costs one system call per few thousand records.
constexpr std::size_t WriteBufferBytes = 64 * 1024;

FileHandle open(const char16_t* path, const char* mode) {
    std::string native;
    if (path == nullptr || !utf16ToUtf8(path, native) || native.empty()) return nullptr;
    return FileHandle(std::fopen(native.c_str(), mode));
}

} // namespace

FileHandle openFileForWriting(const char16_t* path) {
    FileHandle file = open(path, "wb");
    if (file) std::setvbuf(file.get(), nullptr, _IOFBF, WriteBufferBytes);
    return file;
}

FileHandle openFileForReading(const char16_t* path) { return open(path, "rb"); }
