#pragma once

#include <filesystem>

// An output written under a temporary name beside its target and renamed into place only when it
// is complete, so a failed run leaves no partial file behind.
class OutputFile {
public:
    explicit OutputFile(std::filesystem::path target);
    ~OutputFile(); // removes the temporary unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::filesystem::path& temporary() const noexcept { return temporaryPath; }
    // Renames the temporary onto the target. Throws HostError when it cannot.
    void commit();

private:
    std::filesystem::path targetPath;
    std::filesystem::path temporaryPath;
    bool committed = false;
};
