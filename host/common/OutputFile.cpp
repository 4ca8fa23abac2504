#include "host/common/OutputFile.h"

#include "host/common/HostError.h"

#include <system_error>

OutputFile::OutputFile(const std::filesystem::path& target) : targetPath(std::filesystem::absolute(target)) {
    temporaryPath = targetPath;
    temporaryPath += ".partial";
    std::error_code ignored;
    std::filesystem::remove(temporaryPath, ignored);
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
    committed = true;
}
