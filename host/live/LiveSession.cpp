#include "host/live/LiveSession.h"

#include "eventlog/LogWriter.h"
#include "host/common/HostError.h"
#include "host/common/OutputFile.h"
#include "host/common/WholeLog.h"
#include "host/drive/PluginPath.h"
#include "host/live/JackLibrary.h"
#include "host/log/LogFile.h"
#include "host/module/ModuleLocation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <system_error>
#include <thread>

namespace {

// How often the main thread looks at the cycles' progress while it waits for a stop request.
constexpr std::chrono::milliseconds Poll{10};
// How long a connection may take to reach the cycles before the server is taken to have refused it.
constexpr std::chrono::seconds ConnectionTimeout{5};

} // namespace

LiveSession::LiveSession(const LiveOptions& given) : options(given) {
    if (!options.log && !options.play) throw HostError("live: --log, --play or both are needed");
    if (!options.connectIn.empty() && !options.log) throw HostError("live: --connect-in needs --log");
    if (!options.connectOut.empty() && !options.play) throw HostError("live: --connect-out needs --play");
    if (options.log && options.play) OutputFile::refuseInputs(*options.log, {*options.play});
    // Before any file is touched: without JACK's library there is nothing to run.
    loadJackLibrary();
    // The files come first, while SIGINT and SIGTERM still end the tool at once: copying a log from
    // standard input, or opening a FIFO that waits for its reader, can take as long as a person
    // likes. A refusal further on drops the temporaries again.
    if (options.play) playInput.emplace(*options.play);
    if (options.log) logOutput.emplace(*options.log);
    stopSignals.emplace();
    client = std::make_unique<JackClient>(options.server, options.name);
    server = client->serverName();
    options.connectIn = checkedPeers(options.connectIn, true);
    options.connectOut = checkedPeers(options.connectOut, false);
    const uint32_t rate = client->sampleRate();
    if (options.duration) stopAtFrame = static_cast<int64_t>(std::ceil(*options.duration * rate));
    if (options.play) checkPlaybackLog();
    module.emplace(locateModule(options.module));
    makeLanes();
}

// The plugins, each handed its file here on the main thread, and the ports they are fed from.
void LiveSession::makeLanes() {
    const auto sampleRate = static_cast<float>(client->sampleRate());
    const auto blockSize = static_cast<int32_t>(client->bufferSize());
    if (options.log) {
        loggerHeader = {sampleRate, blockSize};
        const std::u16string path =
            pluginPath(logOutput->path(), logOutput->name(), "the logger", " with its temporary's name");
        inputPort = client->registerMidiPort("in", true);
        inputName = jack().port_name(inputPort);
        logger = std::make_unique<PluginLane>(*module, u"OV Notewarden", sampleRate, blockSize, path);
        std::error_code error;
        if (!std::filesystem::is_regular_file(logOutput->path(), error)) {
            throw HostError(logOutput->name() + ": the logger could not create the log");
        }
    }
    if (options.play) {
        const std::u16string path = pluginPath(playInput->path(), playInput->name(), "the playback plugin");
        outputPort = client->registerMidiPort("out", false);
        outputName = jack().port_name(outputPort);
        playback = std::make_unique<PluginLane>(*module, u"OV Notewarden Playback", sampleRate, blockSize, path);
    }
    const std::size_t capacity = client->midiBufferBytes() / InputEvents::MinimumEventBytes + 1;
    cycle = std::make_unique<LiveCycle>(logger.get(), inputPort, playback.get(), outputPort, capacity);
}

// The peers by their full names, each once: the cycles wait for as many connections as there are.
std::vector<std::string> LiveSession::checkedPeers(const std::vector<std::string>& peers, bool sending) const {
    std::vector<std::string> names;
    for (const std::string& peer : peers) {
        std::string name = client->checkPeer(peer, sending);
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
    return names;
}

LiveSession::~LiveSession() {
    // No cycle may run on what is destroyed below.
    client.reset();
}

// The log must be a log, made at the server's rate (or the person says it does not matter), and its
// end tells when a playback that runs alone is done: a second after its last message. It is read
// through once here, which also counts the lines that are not records.
void LiveSession::checkPlaybackLog() {
    LogFile log(playInput->path(), playInput->name());
    const uint32_t rate = client->sampleRate();
    if (!options.ignoreRate && log.sampleRate().whole() != rate) {
        char made[64];
        std::snprintf(made, sizeof made, "%.9g", log.sampleRate().value());
        throw HostError(log.name() + ": made at " + made + " Hz, the server runs at " + std::to_string(rate) +
                        " Hz (--ignore-rate plays it anyway)");
    }
    int64_t end = 0;
    TimedMessage message;
    while (log.next(message))
        end = std::max(end, message.sample + 1);
    if (!options.quiet) log.warnAboutMalformedLines();
    if (!options.log && !options.duration) stopAtFrame = end + rate;
}

LiveReport LiveSession::run() {
    cycle->stopAfter(stopAtFrame);
    cycle->awaitConnections(static_cast<int>(options.connectIn.size()), static_cast<int>(options.connectOut.size()));
    cycle->start();
    client->setCycleHandler(*cycle);
    client->activate();
    connectPeers();
    LiveReport report;
    report.sampleRate = client->sampleRate();
    report.ending = waitForEnd(report);
    finish(report);
    return report;
}

// Connects the peers (ports can be connected only once the client is active; the plugins wait for
// the cycle that has them all), then waits until the server runs its cycles with every connection
// in place: a connection the server took but does not run is an error too. The receivers come
// first: a sender may start the moment it is connected, and the plugins then start in that cycle.
void LiveSession::connectPeers() {
    for (const std::string& peer : options.connectOut)
        client->connect(outputName, peer);
    for (const std::string& peer : options.connectIn)
        client->connect(peer, inputName);
    const auto deadline = std::chrono::steady_clock::now() + ConnectionTimeout;
    auto connected = [&] {
        for (const std::string& peer : options.connectIn)
            if (!client->connected(inputPort, peer)) return false;
        for (const std::string& peer : options.connectOut)
            if (!client->connected(outputPort, peer)) return false;
        return true;
    };
    while (!connected()) {
        if (client->serverGone() || std::chrono::steady_clock::now() > deadline) {
            throw HostError("JACK server \"" + server + "\" did not make the connections");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

LiveReport::Ending LiveSession::waitForEnd(LiveReport& report) {
    for (;;) {
        if (const int signal = stopSignals->wait(Poll)) {
            report.signal = signal;
            return signal == SIGHUP ? LiveReport::Ending::HangUp : LiveReport::Ending::Signal;
        }
        if (client->serverGone()) {
            report.serverReason = client->shutdownReason();
            return LiveReport::Ending::ServerGone;
        }
        if (cycle->finished()) {
            return options.duration ? LiveReport::Ending::Duration : LiveReport::Ending::PlaybackDone;
        }
    }
}

// Stops and closes the client first: from then on no cycle runs, and what the cycles counted can be
// read. The logger closes its log when released; only then is the log complete and renamed.
void LiveSession::finish(LiveReport& report) {
    client->deactivate();
    report.xruns = client->xruns();
    client.reset();
    report.counts = cycle->counts();
    report.medianNanoseconds = cycle->times().median();
    report.worstNanoseconds = cycle->times().worst();
    if (logger) logger->release();
    if (playback) playback->release();
    if (!logOutput || report.ending == LiveReport::Ending::HangUp) return;
    requireWholeLog(*logOutput, LogWriter::headerLength(loggerHeader.sampleRate, loggerHeader.blockSize) +
                                    report.counts.loggedBytes);
    logOutput->commit();
}
