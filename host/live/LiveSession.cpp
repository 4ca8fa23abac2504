#include "host/live/LiveSession.h"

#include "host/common/HostError.h"
#include "host/drive/PluginPath.h"
#include "host/log/LogFile.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>
#include <thread>

namespace {

// How often the main thread looks at the cycles' progress while it waits for a stop request.
constexpr std::chrono::milliseconds Poll{10};
// How long a connection may take to reach the cycles before the server is taken to have refused it.
constexpr std::chrono::seconds ConnectionTimeout{5};

std::string rateText(double rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", rate);
    return text;
}

bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code error;
    return std::filesystem::weakly_canonical(a, error) == std::filesystem::weakly_canonical(b, error) && !error;
}

} // namespace

LiveSession::LiveSession(const LiveOptions& given) : options(given) {
    if (!options.log && !options.play) throw HostError("live: --log, --play or both are needed");
    if (!options.connectIn.empty() && !options.log) throw HostError("live: --connect-in needs --log");
    if (!options.connectOut.empty() && !options.play) throw HostError("live: --connect-out needs --play");
    if (options.log && options.play && sameFile(*options.log, *options.play)) {
        throw HostError(options.log->string() + ": given to both --log and --play");
    }
    client = std::make_unique<JackClient>(options.server, options.name);
    server = client->serverName();
    options.connectIn = checkedPeers(options.connectIn, true);
    options.connectOut = checkedPeers(options.connectOut, false);
    const uint32_t rate = client->sampleRate();
    if (options.duration) stopAtFrame = static_cast<int64_t>(std::ceil(*options.duration * rate));
    if (options.play) checkPlaybackLog(*options.play);
    module.emplace(options.module);

    const auto sampleRate = static_cast<float>(rate);
    const auto blockSize = static_cast<int32_t>(client->bufferSize());
    if (options.log) {
        inputPort = client->registerMidiPort("in", true);
        inputName = jack_port_name(inputPort);
        logOutput.emplace(*options.log);
        logger = std::make_unique<PluginLane>(*module, u"OV Notewarden", sampleRate, blockSize,
                                              pluginPath(logOutput->temporary()));
        if (!std::filesystem::exists(logOutput->temporary())) {
            throw HostError(options.log->string() + ": the logger could not create the log");
        }
    }
    if (options.play) {
        outputPort = client->registerMidiPort("out", false);
        outputName = jack_port_name(outputPort);
        playback = std::make_unique<PluginLane>(*module, u"OV Notewarden Playback", sampleRate, blockSize,
                                                pluginPath(*options.play));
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

// The log must exist, be made at the server's rate (or the person says it does not matter), and
// its end tells when a playback that runs alone is done: a second after its last message.
void LiveSession::checkPlaybackLog(const std::filesystem::path& path) {
    LogFile log(path);
    const uint32_t rate = client->sampleRate();
    if (!options.ignoreRate) {
        if (!log.sampleRate()) {
            throw HostError(path.string() + ": the header gives no sample rate to check against the server's " +
                            std::to_string(rate) + " Hz (--ignore-rate plays it anyway)");
        }
        if (*log.sampleRate() != rate) {
            throw HostError(path.string() + ": made at " + rateText(*log.sampleRate()) + " Hz, the server runs at " +
                            std::to_string(rate) + " Hz (--ignore-rate plays it anyway)");
        }
    }
    if (options.log || options.duration) return;
    int64_t end = 0;
    TimedMessage message;
    while (log.next(message))
        end = std::max(end, message.sample + 1);
    stopAtFrame = end + rate;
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
// in place: a connection the server took but does not run is an error too.
void LiveSession::connectPeers() {
    for (const std::string& peer : options.connectIn)
        client->connect(peer, inputName);
    for (const std::string& peer : options.connectOut)
        client->connect(outputName, peer);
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
        if (const int signal = stopSignals.wait(Poll)) {
            report.signal = signal;
            return LiveReport::Ending::Signal;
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
    if (logOutput) logOutput->commit();
}
