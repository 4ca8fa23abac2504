/*
 * Gives readers a path they can open by name: a regular file is used in place, while standard
 * input or a file of kind Other is first copied whole to a temporary. The constructor does all the
 * copying and removes the temporary itself when a step fails, since no destructor runs then;
 * otherwise the destructor removes it.
 */
#include "host/common/RegularInput.h"

#include "host/common/FileSystem.h"
#include "host/common/HostError.h"
#include "host/common/StandardStreams.h"
#include "host/common/Temporaries.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

int openForReading(const std::filesystem::path& path) {
#ifdef _WIN32
    return _wopen(path.c_str(), _O_RDONLY | _O_BINARY);
#else
    // O_CLOEXEC keeps the descriptor out of programs started by exec.
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
}

} // namespace

RegularInput::RegularInput(const std::filesystem::path& given) : given(given), readPath(given) {
    const bool standard = isStandardStream(given);
    if (!standard && fsys::status(given).kind != fsys::Kind::Other) return; // read in place, or missing
    const int source = standard ? 0 : openForReading(given);
    if (source < 0) throw HostError(name() + ": cannot open (" + fsys::lastError() + ")");
    if (standard) fsys::setBinary(0);

    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    std::string failure;
    int copy = -1;
    {
        // Signals are held only while the temporary is created and remembered. The block ends
        // before the copying, which may wait long on a pipe and has to stay interruptible.
        const temporaries::SignalsHeld held;
        copy = error ? -1 : fsys::createUnique(folder, "ovhost-input-", 0600, false, readPath);
        if (copy >= 0) {
            try {
                slot = temporaries::remember(readPath);
            } catch (...) {
                fsys::close(copy);
                std::filesystem::remove(readPath, error);
                if (!standard) fsys::close(source);
                throw;
            }
        }
    }
    if (copy < 0) {
        failure =
            "cannot create a temporary file to read it through (" + (error ? error.message() : fsys::lastError()) + ")";
    } else {
        char buffer[64 * 1024];
        uint64_t total = 0;
        for (;;) {
            const long got = fsys::readSome(source, buffer, sizeof buffer);
            if (got < 0) {
                failure = "cannot read (" + fsys::lastError() + ")";
                break;
            }
            if (got == 0) break;
            total += static_cast<uint64_t>(got);
            // Checked before the write, so the copy stays within the limit; input of exactly
            // MaxCopiedBytes still passes.
            if (total > MaxCopiedBytes) {
                failure = "more than 4 GiB to read; not read";
                break;
            }
            if (!fsys::writeAll(copy, buffer, static_cast<std::size_t>(got))) {
                failure = "cannot copy to " + readPath.string() + " (" + fsys::lastError() + ")";
                break;
            }
        }
        // Closing can report a late write error, but an earlier failure is the one kept for the
        // message.
        if (!fsys::close(copy) && failure.empty()) failure = "cannot copy (" + fsys::lastError() + ")";
    }
    if (!standard) fsys::close(source);
    if (!failure.empty()) {
        if (slot >= 0) {
            std::error_code ignored;
            std::filesystem::remove(readPath, ignored);
            temporaries::forget(slot);
        }
        throw HostError(name() + ": " + failure);
    }
}

RegularInput::~RegularInput() {
    // Without a slot the input is read in place: readPath is then the given file itself and must
    // not be removed.
    if (slot < 0) return;
    std::error_code ignored;
    std::filesystem::remove(readPath, ignored);
    temporaries::forget(slot);
}

std::string RegularInput::name() const { return inputName(given); }
