/*
 * Provides the file operations on C runtime descriptors, with Win32 handles used to tell a file's
 * type and identity. Files are opened by wide-character path in binary mode so that bytes pass
 * unchanged, while standard streams need setBinary before their first data. The stream copy and
 * the append test build on the shared read and write functions, which split large requests to fit
 * the runtime's types.
 */
#include "host/common/FileSystem.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace fsys {

Status status(const std::filesystem::path& path) {
    // Passing an error code selects the overload that reports failure through it instead of
    // throwing.
    std::error_code error;
    const std::filesystem::file_status found = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(found)) return {};
    Status status;
    status.kind = std::filesystem::is_regular_file(found) ? Kind::Regular : Kind::Other;
    status.mode = 0666;
    // The volume serial and file index identify a file as device and inode do elsewhere.
    HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // Access 0 asks for the file's attributes only, not its contents, and the backup flag lets a
    // directory be opened as well.
    if (handle != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileInformationByHandle(handle, &info)) {
            // The index arrives as two 32-bit halves: high 1 and low 5 make 4294967301. The cast
            // comes before the shift because shifting a 32-bit value by 32 is undefined.
            status.identity = {info.dwVolumeSerialNumber,
                               (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
        }
        CloseHandle(handle);
    }
    return status;
}

Status streamStatus(int descriptor) {
    const intptr_t osHandle = _get_osfhandle(descriptor);
    if (osHandle == -1) return {};
    const HANDLE handle = reinterpret_cast<HANDLE>(osHandle);
    BY_HANDLE_FILE_INFORMATION info{};
    // A pipe or console is not a disk file and has no such identity, so it is returned as Missing.
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info)) return {};
    Status status;
    status.kind = Kind::Regular;
    status.identity = {info.dwVolumeSerialNumber,
                       (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    return status;
}

// The two unnamed parameters, permission bits and umask choice, have no effect here; the file is
// requested as readable and writable.
int createUnique(const std::filesystem::path& folder, const std::string& prefix, uint32_t, bool,
                 std::filesystem::path& path) {
    std::random_device entropy;
    std::uniform_int_distribution<uint64_t> draw;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[17];
        std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(draw(entropy)));
        const std::filesystem::path candidate = folder / (prefix + suffix);
        // The no-inherit flag keeps child processes from receiving the descriptor.
        const int descriptor =
            _wopen(candidate.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
        if (descriptor >= 0) {
            path = candidate;
            return descriptor;
        }
        // A clash draws a new suffix, up to 100 times; other errors end the search at once.
        if (errno != EEXIST) return -1;
    }
    return -1;
}

int openForWriting(const std::filesystem::path& path, bool) { return _wopen(path.c_str(), _O_WRONLY | _O_BINARY); }

bool writeAll(int descriptor, const void* data, std::size_t size) {
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        // The runtime takes an unsigned count but returns an int, so a piece is at most 1 GiB,
        // which fits both: 2.5 GiB goes out in three or more writes.
        const unsigned chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
        const int written = _write(descriptor, next, chunk);
        if (written < 0) return false;
        next += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

long readSome(int descriptor, void* data, std::size_t size) {
    // A larger request is cut to 1 GiB, so a caller wanting more has to loop until 0.
    const unsigned chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
    return _read(descriptor, data, chunk);
}

bool close(int descriptor) { return _close(descriptor) == 0; }

bool copyStream(int from, int to) {
    char buffer[64 * 1024];
    for (;;) {
        const long got = readSome(from, buffer, sizeof buffer);
        if (got < 0) return false;
        // An empty input also ends here, as a successful copy of nothing.
        if (got == 0) return true;
        if (!writeAll(to, buffer, static_cast<std::size_t>(got))) return false;
    }
}

std::string appendProblem(const std::filesystem::path& path, std::size_t size) {
    const int descriptor = _wopen(path.c_str(), _O_WRONLY | _O_APPEND | _O_BINARY);
    if (descriptor < 0) return lastError();
    const std::string zeros(size < 64 * 1024 ? size : 64 * 1024, '\0');
    std::string problem;
    // Committing pushes the zeros to disk, where a lack of space may first show.
    if (!writeAll(descriptor, zeros.data(), zeros.size()) || _commit(descriptor) != 0) problem = lastError();
    // The descriptor is closed whatever happened, but an earlier message is kept over one from
    // closing.
    if (!close(descriptor) && problem.empty()) problem = lastError();
    return problem;
}

// In text mode, output would gain a carriage return before each newline.
void setBinary(int descriptor) { _setmode(descriptor, _O_BINARY); }

std::string lastError() { return std::strerror(errno); }

} // namespace fsys
