#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// What `ovhost live` is asked to do. At least one of `log` and `play` is given.
struct LiveOptions {
    std::filesystem::path module;              // empty: found as every command finds it
    std::optional<std::filesystem::path> log;  // the log "OV Notewarden" writes from CLIENT:in
    std::optional<std::filesystem::path> play; // the log "OV Notewarden Playback" plays out of CLIENT:out
    std::string server;                        // the JACK server's name; empty for JACK's default
    std::string name = "ovhost";               // the client's name, taken exactly
    std::vector<std::string> connectIn;        // ports that send to CLIENT:in (needs `log`)
    std::vector<std::string> connectOut;       // ports CLIENT:out sends to (needs `play`)
    std::optional<double> duration;            // seconds of the server's time to run
    bool ignoreRate = false;                   // play a log made at another rate than the server's
    bool quiet = false;                        // no start line and no summary (losses are still said)
};
