#include "platform/File16.h"

#include "platform/Utf16.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

bool isRegular(mode_t mode) noexcept { return S_ISREG(mode); }
bool isRegularOrCharacterDevice(mode_t mode) noexcept { return S_ISREG(mode) || S_ISCHR(mode); }

// Opens with O_NONBLOCK, so that a FIFO does not wait in open for its other end, and keeps the
// descriptor only when the kind it names is `accepted`; then clears the flag, so that the file
// reads and writes as an ordinary one. A controlling terminal is never acquired by the way. -1 when
// it cannot be opened or is refused; `found` receives the file's status.
int openAccepted(const char16_t* path, int flags, bool (*accepted)(mode_t), struct stat& found) {
    std::string native;
    if (path == nullptr || !utf16ToUtf8(path, native) || native.empty()) return -1;
    const int descriptor = ::open(native.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (descriptor < 0) return -1;
    struct stat status {};
    const int statusFlags = ::fcntl(descriptor, F_GETFL);
    if (::fstat(descriptor, &status) != 0 || !accepted(status.st_mode) || statusFlags < 0 ||
        ::fcntl(descriptor, F_SETFL, statusFlags & ~O_NONBLOCK) != 0) {
        ::close(descriptor);
        return -1;
    }
    found = status;
    return descriptor;
}

FileHandle streamOf(int descriptor, const char* mode) {
    if (descriptor < 0) return nullptr;
    FileHandle file(::fdopen(descriptor, mode));
    if (!file) ::close(descriptor);
    return file;
}

} // namespace

FileHandle openFileForWriting(const char16_t* path) {
    // Emptied only once known to be a regular file: truncating in open would reach a file of a
    // kind that is then refused. An empty file is left as it is: truncating it changes nothing but
    // makes some file systems (ext4) write the file out when it is closed, as they do for a file
    // rewritten in place.
    struct stat found {};
    int descriptor = openAccepted(path, O_WRONLY | O_CREAT, isRegularOrCharacterDevice, found);
    if (descriptor >= 0 && S_ISREG(found.st_mode) && found.st_size != 0 && ::ftruncate(descriptor, 0) != 0) {
        ::close(descriptor);
        descriptor = -1;
    }
    FileHandle file = streamOf(descriptor, "wb");
    if (file) std::setvbuf(file.get(), nullptr, _IONBF, 0);
    return file;
}

FileHandle openFileForReading(const char16_t* path) {
    struct stat found {};
    return streamOf(openAccepted(path, O_RDONLY, isRegular, found), "rb");
}

bool writeThrough(std::FILE* file, const char* text, std::size_t length) noexcept {
    const int descriptor = ::fileno(file);
    while (length != 0) {
        const ssize_t written = ::write(descriptor, text, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        text += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}
