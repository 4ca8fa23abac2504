/*
 * Gives an output a temporary name made from its absolute target and the process id, then either
 * renames it into place in commit or removes it in the destructor.
 */
#include "host/OutputFile.h"

#include "host/HostError.h"

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

#include <system_error>

OutputFile::OutputFile(std::filesystem::path target) : targetPath(std::filesystem::absolute(target)) {
    temporaryPath = targetPath;
    temporaryPath += ".tmp-" + std::to_string(::getpid());
}

OutputFile::~OutputFile() {
    if (committed) return;
    std::error_code ignored;
    std::filesystem::remove(temporaryPath, ignored);
}

void OutputFile::commit() {
    std::error_code error;
    std::filesystem::rename(temporaryPath, targetPath, error);
    if (error) throw HostError(targetPath.string() + ": cannot write (" + error.message() + ")");
    // Set only after the rename worked, so a failed commit still leaves the destructor to remove
    // the temporary.
    committed = true;
}
