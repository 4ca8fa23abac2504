#pragma once

#include <filesystem>

// An output written under a temporary name beside its target, `<target>.partial`, and renamed into
// place only when it is complete, so that a failed run leaves no partial file behind and an earlier
// file at the target stays as it was. Every file the host writes goes this way.
class OutputFile {
public:
    // Nothing is created yet: the writer creates the temporary. One left by an earlier run that
    // stopped half-way is removed, so that it cannot pass for this run's.
    explicit OutputFile(const std::filesystem::path& target);
    ~OutputFile(); // removes the temporary unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::filesystem::path& target() const noexcept { return targetPath; }
    const std::filesystem::path& temporary() const noexcept { return temporaryPath; }
    // Renames the temporary onto the target, replacing any file there; the writer must have closed
    // it. Throws HostError naming the target when it cannot.
    void commit();

private:
    std::filesystem::path targetPath;
    std::filesystem::path temporaryPath;
    bool committed = false;
};
