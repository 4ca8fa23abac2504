#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The subcommands of ovhost. Each returns the process exit status; errors are thrown as HostError
// (or midi::MidiFileError) and reported by main as one line, with exit status 2.

struct DriveOptions {
    std::filesystem::path module;
    uint32_t sampleRate = 48000;
    std::vector<int32_t> blockSizes{256};
    bool strict = false; // log: refuse what would only be warned about
};

int runInfo(const std::filesystem::path& module);
int runLog(const DriveOptions& options, const std::filesystem::path& input, const std::filesystem::path& output);
int runPlay(const DriveOptions& options, const std::filesystem::path& input, const std::filesystem::path& output);

struct ShowOptions {
    std::filesystem::path log;
    std::optional<double> sampleRate; // from the log's header unless given
    std::optional<int32_t> blockSize; // likewise
    std::string kinds;                // a kind filter list, empty for all
    std::string channels;             // a channel filter list, empty for all
    bool middleCIsC3 = false;
    uint64_t limit = 0; // lines of messages at most; 0 for all
};
int runShow(const ShowOptions& options);

int runDiff(const std::filesystem::path& a, const std::filesystem::path& b, int64_t tolerance);

struct PlotOptions {
    std::filesystem::path log;
    std::filesystem::path output;                 // the SVG to write
    std::optional<std::filesystem::path> compare; // a second log drawn over the first
    std::optional<int32_t> blockSize;             // from the log's header unless given
    std::optional<int64_t> from, to;              // samples in view, [from, to); the logs' span unless given
};
int runPlot(const PlotOptions& options);
