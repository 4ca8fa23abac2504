#pragma once

// ovhost's live pieces assembled in the test's own process, as LiveSession assembles them (the
// module loaded by file, a lane per plugin, the JACK client, the cycle), with a handler of the
// test's own between the server and the cycle: it sees every cycle, and may change what the cycle
// is told.

#include "host/live/JackClient.h"
#include "host/live/LiveCycle.h"
#include "host/live/PluginLane.h"
#include "host/module/ModuleLoader.h"
#include "tests/live/JackTestSupport.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace livetest {

class InProcessLive {
public:
    // A logger writing `log` from CLIENT:in, a playback playing `play` out of CLIENT:out; either
    // may be empty.
    InProcessLive(const std::string& server, const std::string& client, const std::filesystem::path& log,
                  const std::filesystem::path& play)
        : module(NOTEWARDEN_MODULE_PATH), jack(server, client) {
        const auto rate = static_cast<float>(jack.sampleRate());
        const auto period = static_cast<int32_t>(jack.bufferSize());
        if (!log.empty()) {
            input = jack.registerMidiPort("in", true);
            logger = std::make_unique<PluginLane>(module, u"OV Notewarden", rate, period, log.u16string());
        }
        if (!play.empty()) {
            output = jack.registerMidiPort("out", false);
            playback = std::make_unique<PluginLane>(module, u"OV Notewarden Playback", rate, period, play.u16string());
        }
        cycle = std::make_unique<LiveCycle>(logger.get(), input, playback.get(), output,
                                            jack.midiBufferBytes() / InputEvents::MinimumEventBytes + 1);
    }
    ~InProcessLive() { jack.deactivate(); }

    // Activates the client with `handler` in front of the cycle and connects `sender` to CLIENT:in
    // and CLIENT:out to `receiver` (either may be empty); the plugins run from the first cycle with
    // both connections in place.
    void start(CycleHandler& handler, const std::string& sender, const std::string& receiver) {
        cycle->awaitConnections(sender.empty() ? 0 : 1, receiver.empty() ? 0 : 1);
        cycle->start();
        jack.setCycleHandler(handler);
        jack.activate();
        // The receiver first: the sender starts once it is connected, and the plugins with it.
        if (!receiver.empty()) jack.connect(jack_port_name(output), receiver);
        if (!sender.empty()) jack.connect(sender, jack_port_name(input));
        const bool connected = waitUntil(
            [&] {
                return (sender.empty() || jack.connected(input, sender)) &&
                       (receiver.empty() || jack.connected(output, receiver));
            },
            5s);
        if (!connected) throw std::runtime_error("the connections did not reach the server's cycles");
    }

    // Stops the cycles and releases the plugins: the log is complete on disk then.
    LiveCycle::Counts stop() {
        jack.deactivate();
        if (logger) logger->release();
        if (playback) playback->release();
        return cycle->counts();
    }

    LoadedModule module;
    JackClient jack;
    jack_port_t* input = nullptr;
    jack_port_t* output = nullptr;
    std::unique_ptr<PluginLane> logger, playback;
    std::unique_ptr<LiveCycle> cycle;
};

} // namespace livetest
