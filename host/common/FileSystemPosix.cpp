/*
 * Wraps POSIX calls so that callers get a plain return value and find the cause of a failure in
 * errno. Both status queries share one conversion of the stat record, and stream copying is built
 * from the read and write loops, which absorb interrupted calls. Nothing but errno carries over
 * between calls, so lastError has to be asked before another call overwrites it.
 */
#include "host/common/FileSystem.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace fsys {

namespace {

Status fromStat(const struct stat& info) {
    Status status;
    status.kind = S_ISREG(info.st_mode) ? Kind::Regular : Kind::Other;
    status.identity = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    // Keeps the set-ID and sticky bits beside the nine rwx bits and drops the file type: 0100644
    // becomes 0644.
    status.mode = static_cast<uint32_t>(info.st_mode & 07777);
    status.socket = S_ISSOCK(info.st_mode);
    return status;
}

// A draw for a temporary's name. The kernel's generator directly: the library's random device
// first probes the processor for its own instructions, which a virtual machine traps, at a cost
// that every short run of the tool paid.
uint64_t drawSuffix() {
    uint64_t value = 0;
    // With GRND_NONBLOCK the call fails instead of waiting for the kernel's pool to be ready; a
    // failure or short count falls through to the library's device.
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) return value;
    std::random_device entropy;
    return std::uniform_int_distribution<uint64_t>{}(entropy);
}

} // namespace

Status status(const std::filesystem::path& path) {
    struct stat info {};
    // A failed stat gives the default Status, whose identity is 0/0, so two missing files compare
    // equal: look at the kind before the identity.
    if (::stat(path.c_str(), &info) != 0) return {};
    return fromStat(info);
}

Status streamStatus(int descriptor) {
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) return {};
    return fromStat(info);
}

int createUnique(const std::filesystem::path& folder, const std::string& prefix, uint32_t mode, bool useUmask,
                 std::filesystem::path& path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Sixteen hex digits and the terminator; a draw of 255 gives 00000000000000ff.
        char suffix[17];
        std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(drawSuffix()));
        const std::filesystem::path candidate = folder / (prefix + suffix);
        const int descriptor = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                                      useUmask ? 0666 : static_cast<mode_t>(mode));
        if (descriptor >= 0) {
            // Permissions as the replaced file had them; a new file gets the usual 0666 less the umask.
            if (!useUmask) ::fchmod(descriptor, static_cast<mode_t>(mode));
            path = candidate;
            return descriptor;
        }
        // Only a name already taken is worth another draw; a missing folder, say, would fail the
        // same way again.
        if (errno != EEXIST) return -1;
    }
    return -1;
}

int openForWriting(const std::filesystem::path& path, bool socket) {
    if (!socket) return ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminator must fit too, hence >=; the copy below takes it with its + 1.
    if (path.native().size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return -1;
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Closing may change errno, so connect's error is put back for the caller.
        const int error = errno;
        ::close(descriptor);
        errno = error;
        return -1;
    }
    return descriptor;
}

bool writeAll(int descriptor, const void* data, std::size_t size) {
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(descriptor, next, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // After a short write, 4 of 10 bytes say, the loop goes on with the remaining 6.
        next += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

long readSome(int descriptor, void* data, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(descriptor, data, size);
        if (got >= 0 || errno != EINTR) return static_cast<long>(got);
    }
}

bool close(int descriptor) { return ::close(descriptor) == 0; }

// A failure midway leaves what was already written in `to`; both descriptors stay open for the
// caller.
bool copyStream(int from, int to) {
    char buffer[64 * 1024];
    for (;;) {
        const long got = readSome(from, buffer, sizeof buffer);
        if (got < 0) return false;
        if (got == 0) return true;
        if (!writeAll(to, buffer, static_cast<std::size_t>(got))) return false;
    }
}

std::string appendProblem(const std::filesystem::path& path, std::size_t size) {
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0) return lastError();
    const std::string zeros(size < 64 * 1024 ? size : 64 * 1024, '\0');
    std::string problem;
    // A file system may allocate space late, so a full disk can show only at fsync.
    if (!writeAll(descriptor, zeros.data(), zeros.size()) || ::fsync(descriptor) != 0) problem = lastError();
    // Close stands first in the condition so that it runs even after a failure; the earlier
    // message wins.
    if (!close(descriptor) && problem.empty()) problem = lastError();
    return problem;
}

void setBinary(int) {}

std::string lastError() { return std::strerror(errno); }

} // namespace fsys
