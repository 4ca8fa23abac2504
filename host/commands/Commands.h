#pragma once

#include "host/commands/MessageFilter.h"
#include "host/commands/TimeValue.h"
#include "host/live/LiveOptions.h"
#include "host/log/MessageDescription.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The subcommands of ovhost. Each returns the process exit status; errors are thrown as HostError
// (or midi::MidiFileError) and reported by main as one line, with exit status 2. A file argument
// "-" is standard input where a command reads and standard output where it writes.

// The options of the commands that drive a plugin. Unset values come from the input where it says
// them (a log's header), else from the defaults: 48000 samples per second, blocks of 256.
struct DriveOptions {
    std::filesystem::path module; // empty for the default module (see host/module/ModuleLocation.h)
    std::optional<uint32_t> sampleRate;
    std::vector<int32_t> blockSizes; // a repeating list; empty for the default
    bool quiet = false;              // no summary line, no warnings
    bool strict = false;             // log: refuse a damaged MIDI file or a gap its log cannot hold, not warn
};

int runInfo(const std::filesystem::path& module); // empty for the default module
int runLog(const DriveOptions& options, const std::filesystem::path& input, const std::filesystem::path& output);
int runPlay(const DriveOptions& options, const std::filesystem::path& input, const std::filesystem::path& output);

enum class Format : uint8_t { Text, Csv, Jsonl };

// What show, diff and plot read of a log: kinds, channels and a range of time, resolved against
// the log's rate once it is open.
struct ReadOptions {
    std::optional<filter::KindFilter> kinds;
    std::optional<filter::ChannelFilter> channels;
    std::optional<TimeValue> from, to;
    std::vector<int32_t> blockSizes; // for blocks and offsets; empty for the log's header
    describe::MiddleC middleC = describe::MiddleC::C4;
};

struct ShowOptions {
    std::filesystem::path log;
    std::optional<double> sampleRate; // from the log's header unless given
    ReadOptions read;
    uint64_t limit = 0; // lines of messages at most; 0 for all
    Format format = Format::Text;
};
int runShow(const ShowOptions& options);

struct DiffOptions {
    std::filesystem::path a, b;
    ReadOptions read;
    std::optional<TimeValue> window; // 10 ms at A's rate unless given
    TimeValue tolerance;
    bool strictRate = false; // logs of different rates are an error, not converted
    bool all = false;        // every unpaired message and pair outside tolerance listed
    Format format = Format::Text;
};
int runDiff(const DiffOptions& options);

struct PlotOptions {
    std::filesystem::path log;
    std::filesystem::path output;                 // the SVG to write
    std::optional<std::filesystem::path> compare; // a second log drawn over the first
    ReadOptions read;                             // from and to: the view, the logs' span unless given
};
int runPlot(const PlotOptions& options);

// Runs the plugins on a JACK server (not in the Windows build). Exit status 0 when stopped with
// everything logged and sent, 1 when the server shut down or messages were lost (each said once).
int runLive(const LiveOptions& options);
