#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// The few operating-system calls the tool's inputs and outputs need beyond std::filesystem: what
// kind of file a name is (links followed), whether two names are one file, files created
// exclusively under unpredictable names, and writing to descriptors. Called on the tool's main
// thread only; failures are reported by return value with errno set (they never throw), so that
// the caller names the file in its message.
namespace fsys {

enum class Kind : uint8_t { Missing, Regular, Other };

// A file's identity on its device, comparable across names and links.
struct Identity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const Identity&) const = default;
};

struct Status {
    Kind kind = Kind::Missing;
    Identity identity;
    uint32_t mode = 0; // permission bits, for a replacement to keep them
    bool socket = false;
};

// The file `path` names, symbolic links followed. Missing also when a component cannot be read.
Status status(const std::filesystem::path& path);
// The file behind standard input (0) or output (1); Missing when it cannot be told.
Status streamStatus(int descriptor);

// Creates a new, empty file in `folder` named `prefix` and an unpredictable suffix, exclusively (it
// never opens a file that was there), open for writing. `mode` gives its permission bits (subject
// to the umask only when `useUmask`). The path is set and the descriptor returned, or -1 on failure.
int createUnique(const std::filesystem::path& folder, const std::string& prefix, uint32_t mode, bool useUmask,
                 std::filesystem::path& path);

// Opens an existing file that is not regular (a device, a FIFO: this may wait for its reader; a
// socket: connects to it) for writing in order. -1 on failure.
int openForWriting(const std::filesystem::path& path, bool socket);

// Writes all of `size` bytes, retrying short writes; false on failure.
bool writeAll(int descriptor, const void* data, std::size_t size);
// Reads up to `size` bytes: the count read, 0 at the end, -1 on failure.
long readSome(int descriptor, void* data, std::size_t size);
// Closes `descriptor`; false when closing reports an error (for a file, data may not have reached it).
bool close(int descriptor);
// Copies what `descriptor` reads into the file at `to` (opened for writing, already created).
bool copyStream(int from, int to);

// Why a file cannot take `size` more bytes (at most 64 KiB are tried): appends that many zero bytes
// to `path`, a temporary of the caller's own that a writer reporting nothing (a plugin) left short
// and that is dropped afterwards, and returns the system's message, e.g. "No space left on device";
// empty when the bytes went.
std::string appendProblem(const std::filesystem::path& path, std::size_t size);

// Standard input and output in binary mode (on Windows they start in text mode).
void setBinary(int descriptor);

// The message of the last failure (errno), e.g. "No such file or directory".
std::string lastError();

} // namespace fsys
