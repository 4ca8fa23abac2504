#pragma once

#include "host/common/OutputFile.h"
#include "host/common/RegularInput.h"
#include "host/live/JackClient.h"
#include "host/live/LiveCycle.h"
#include "host/live/LiveOptions.h"
#include "host/live/PluginLane.h"
#include "host/live/StopSignals.h"
#include "host/module/ModuleLoader.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What ended a live run, and what it did.
struct LiveReport {
    // HangUp: SIGHUP, after which the log is dropped, as every command drops its output then.
    enum class Ending { Signal, HangUp, Duration, PlaybackDone, ServerGone };
    Ending ending = Ending::Signal;
    int signal = 0;           // for Ending::Signal and Ending::HangUp
    std::string serverReason; // for Ending::ServerGone, as the server gave it
    LiveCycle::Counts counts;
    uint64_t xruns = 0;
    uint64_t medianNanoseconds = 0; // of the cycles' callbacks
    uint64_t worstNanoseconds = 0;
    uint32_t sampleRate = 0;
};

// One run of the plugins on a JACK server, from set-up to the complete log. Everything that can be
// refused (the server, the names, the ports to connect, the log to play, the module) is checked
// when the session is made, before the client is activated; run() activates the client, connects
// it, starts the plugins and waits for the end. The logger writes a temporary (OutputFile), which
// is committed (renamed into place, or copied to a target that is not a regular file) once the
// logger has closed it; a session that ends with an error drops it, leaving no output behind.
// [main thread]
class LiveSession {
public:
    // Throws HostError naming what was refused.
    explicit LiveSession(const LiveOptions& options);
    ~LiveSession();
    LiveSession(const LiveSession&) = delete;
    LiveSession& operator=(const LiveSession&) = delete;

    // The client's full port names, for telling a person where to connect.
    const std::string& inputPortName() const noexcept { return inputName; }   // empty without --log
    const std::string& outputPortName() const noexcept { return outputName; } // empty without --play
    const std::string& serverName() const noexcept { return server; }
    // The log and the log played, as messages name them ("standard output" for "-").
    std::string logName() const { return logOutput ? logOutput->name() : ""; }
    std::string playName() const { return playInput ? playInput->name() : ""; }

    // Runs until SIGINT, SIGTERM or SIGHUP, the duration, the end of a playback that runs alone, or
    // the server shutting down; then stops the client, releases the plugins and commits the log
    // (not after SIGHUP: the log's temporary goes with the session then).
    // Throws HostError when a connection is refused, or when the log is not whole (a full disk) or
    // cannot be committed: no log is left then.
    LiveReport run();

private:
    std::vector<std::string> checkedPeers(const std::vector<std::string>& peers, bool sending) const;
    void checkPlaybackLog();
    void makeLanes();
    void connectPeers();
    LiveReport::Ending waitForEnd(LiveReport& report);
    void finish(LiveReport& report);

    LiveOptions options;
    std::optional<RegularInput> playInput;  // the log to play, as a regular file
    std::optional<OutputFile> logOutput;    // dropped without a commit, its temporary goes too
    std::optional<StopSignals> stopSignals; // before the client, whose threads inherit the blocked signals
    std::unique_ptr<JackClient> client;
    std::optional<LoadedModule> module;
    std::unique_ptr<PluginLane> logger;
    std::unique_ptr<PluginLane> playback;
    std::unique_ptr<LiveCycle> cycle;
    jack_port_t* inputPort = nullptr;
    jack_port_t* outputPort = nullptr;
    std::string server, inputName, outputName;
    int64_t stopAtFrame = -1; // frames run after which the run ends; -1 for none
    struct {
        float sampleRate = 0;
        int32_t blockSize = 0;
    } loggerHeader; // what the logger writes in its header, told when its file is named
};
