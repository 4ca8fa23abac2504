#pragma once

#include <filesystem>
#include <string>

// "-" on the command line: standard input where a command reads a file, standard output where it
// writes one.
inline bool isStandardStream(const std::filesystem::path& path) {
    return path.native().size() == 1 && path.native()[0] == '-';
}

// A file as messages name it.
inline std::string inputName(const std::filesystem::path& path) {
    return isStandardStream(path) ? "standard input" : path.string();
}
inline std::string outputName(const std::filesystem::path& path) {
    return isStandardStream(path) ? "standard output" : path.string();
}
