#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// An input that a reader opens by name as a regular file and may seek in or open again (the MIDI
// file reader, the playback plugin, which opens only regular files). "-" (standard input) and a
// file that is not regular (a FIFO, a device) are first copied whole into a private temporary in
// the system's temporary folder, removed when this is dropped and by a signal; a regular file is
// used where it is. Used on the tool's main thread.
class RegularInput {
public:
    // The most a copied input may hold, so that endless input (a device) ends in an error.
    static constexpr uint64_t MaxCopiedBytes = uint64_t{4} << 30;

    // Throws HostError naming the input when it cannot be copied.
    explicit RegularInput(const std::filesystem::path& given);
    ~RegularInput();
    RegularInput(const RegularInput&) = delete;
    RegularInput& operator=(const RegularInput&) = delete;

    // The file to open, and the input as messages name it.
    const std::filesystem::path& path() const noexcept { return readPath; }
    std::string name() const;
    bool copied() const noexcept { return slot >= 0; }

private:
    std::filesystem::path given;
    std::filesystem::path readPath;
    int slot = -1;
};
