// The live host's callback against a bare JACK client, on private JACK servers (dummy backend,
// synchronous). Not a test: it prints a table.
//
//     live_bench [--cycles N] [--freewheel]   callback cost per cycle (real time, or freewheeling)
//     live_bench --soak SECONDS OVHOST [--realtime]
//                                             a run of `ovhost live --log` at a 64-frame period
//
// Cost: a feeder client sends 0, 8 or 64 three-byte messages a cycle, spread over the cycle, at
// 64- and 256-frame periods, to three clients that run in the same cycles: ovhost's cycle with the
// logger (`--log`), ovhost's cycle with the logger and a playback sending as many messages a cycle
// out (`--log --play`), and a bare client that copies the same events from its input to its output.
// Each callback is timed from its entry to its return; the ratio is taken cycle by cycle (the same
// server cycle for both) and its median reported beside the median costs.
//
// Soak: the feeder sends one message every 48 frames (1,000 a second at 48 kHz) for SECONDS into the
// built ovhost, run as a person runs it; ovhost's own summary gives the xruns and the worst callback.

#include "host/live/PluginLane.h"
#include "host/module/ModuleLoader.h"
#include "tests/live/InProcessLive.h"
#include "tests/live/JackTestSupport.h"
#include "tests/live/LiveTraffic.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace livetest;

uint64_t now() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// The callback durations of one client, cycle by cycle, into room made up front.
struct Durations {
    explicit Durations(std::size_t cycles) : values(cycles) {}
    void add(uint64_t nanoseconds) noexcept {
        const std::size_t n = count.load(std::memory_order_relaxed);
        if (n < values.size()) {
            values[n] = nanoseconds;
            count.store(n + 1, std::memory_order_release);
        }
    }
    bool full() const noexcept { return count.load(std::memory_order_acquire) == values.size(); }
    std::vector<uint64_t> values;
    std::atomic<std::size_t> count{0};
};

// Times ovhost's cycle, once the feeder sends (the cycles before carry no traffic yet).
class TimedCycle final : public CycleHandler {
public:
    TimedCycle(LiveCycle& cycle, Durations& durations, const std::atomic<bool>& measuring)
        : cycle(cycle), durations(durations), measuring(measuring) {}
    void runCycle(jack_nframes_t frames, jack_nframes_t frameTime) noexcept override {
        const uint64_t began = now();
        cycle.runCycle(frames, frameTime);
        if (measuring.load(std::memory_order_acquire)) durations.add(now() - began);
    }

private:
    LiveCycle& cycle;
    Durations& durations;
    const std::atomic<bool>& measuring;
};

jack_client_t* openClient(const std::string& server, const std::string& name) {
    jack_status_t status{};
    jack_client_t* client = jack_client_open(
        name.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackServerName | JackUseExactName), &status,
        server.c_str());
    if (client == nullptr) throw std::runtime_error("cannot open JACK client " + name);
    return client;
}

// Sends `perCycle` notes a cycle spread over it, or, with `spacing`, one note every `spacing`
// frames; `measuring` turns true at its first cycle with every connection made.
struct Feeder {
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    int perCycle = 0;
    int64_t spacing = 0;
    int64_t nextFrame = -1;
    std::size_t connections = 0;
    std::atomic<bool> measuring{false};

    static int process(jack_nframes_t frames, void* self) {
        auto& me = *static_cast<Feeder*>(self);
        void* buffer = jack_port_get_buffer(me.port, frames);
        jack_midi_clear_buffer(buffer);
        if (!me.measuring.load(std::memory_order_relaxed)) {
            if (static_cast<std::size_t>(jack_port_connected(me.port)) < me.connections) return 0;
            me.measuring.store(true, std::memory_order_release);
        }
        const jack_nframes_t start = jack_last_frame_time(me.client);
        if (me.spacing > 0) {
            if (me.nextFrame < 0) me.nextFrame = start;
            for (; me.nextFrame < static_cast<int64_t>(start) + frames; me.nextFrame += me.spacing) {
                const jack_midi_data_t note[3] = {0x90, static_cast<uint8_t>(me.nextFrame % 128), 64};
                jack_midi_event_write(buffer, static_cast<jack_nframes_t>(me.nextFrame - start), note, 3);
            }
            return 0;
        }
        for (int i = 0; i < me.perCycle; ++i) {
            const jack_midi_data_t note[3] = {static_cast<uint8_t>(0x90 | (i % 16)), static_cast<uint8_t>(i), 64};
            jack_midi_event_write(buffer, static_cast<jack_nframes_t>(i * static_cast<int>(frames) / me.perCycle), note,
                                  3);
        }
        return 0;
    }
};

// Copies every event of its input to its output, timed as ovhost's cycle is.
struct BareClient {
    jack_client_t* client = nullptr;
    jack_port_t* in = nullptr;
    jack_port_t* out = nullptr;
    Durations* durations = nullptr;
    const std::atomic<bool>* measuring = nullptr;

    static int process(jack_nframes_t frames, void* self) {
        auto& me = *static_cast<BareClient*>(self);
        const uint64_t began = now();
        void* input = jack_port_get_buffer(me.in, frames);
        void* output = jack_port_get_buffer(me.out, frames);
        jack_midi_clear_buffer(output);
        const uint32_t count = jack_midi_get_event_count(input);
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, input, i) == 0)
                jack_midi_event_write(output, event.time, event.buffer, event.size);
        }
        if (me.measuring->load(std::memory_order_acquire)) me.durations->add(now() - began);
        return 0;
    }
};

// What the plugins' own block calls cost on the same traffic, outside any JACK cycle: the logger
// given `perCycle` notes a block as ovhost's cycle builds them, the playback playing `play`. The
// callback's cost less these is ovhost's side of the cycle.
struct PluginShare {
    uint64_t logger = 0, playback = 0;
};

uint64_t median(std::vector<uint64_t> values);

PluginShare pluginShare(const std::filesystem::path& folder, int period, int perCycle, std::size_t blocks) {
    const LoadedModule module(NOTEWARDEN_MODULE_PATH);
    PluginLane logger(module, u"OV Notewarden", 48000.0f, period, (folder / "offline-log.txt").u16string());
    PluginLane playback(module, u"OV Notewarden Playback", 48000.0f, period, (folder / "play.txt").u16string());
    uint64_t sent = 0;
    playback.host().setDataSink([&](int32_t, const TimedMessage&) { ++sent; });
    std::vector<PluginEvent> events(static_cast<std::size_t>(perCycle));
    for (int i = 0; i < perCycle; ++i) {
        PluginEvent& e = events[static_cast<std::size_t>(i)];
        e = PluginEvent{};
        e.time = i * period / perCycle;
        e.type = EventType::Midi;
        e.pinId = 1;
        e.size = 3;
        e.inlineData[0] = static_cast<uint8_t>(0x90 | (i % 16));
        e.inlineData[1] = static_cast<uint8_t>(i);
        e.inlineData[2] = 64;
        if (i > 0) events[static_cast<std::size_t>(i - 1)].next = &e;
    }
    std::vector<uint64_t> loggerTimes(blocks), playbackTimes(blocks);
    for (std::size_t n = 0; n < blocks; ++n) {
        const uint64_t began = now();
        logger.plugin().processBlock(period, events.empty() ? nullptr : events.data());
        const uint64_t between = now();
        playback.plugin().processBlock(period, nullptr);
        const uint64_t ended = now();
        loggerTimes[n] = between - began;
        playbackTimes[n] = ended - between;
    }
    return {median(loggerTimes), median(playbackTimes)};
}

uint64_t median(std::vector<uint64_t> values) {
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

double medianRatio(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        ratios.push_back(static_cast<double>(a[i]) / static_cast<double>(std::max<uint64_t>(b[i], 1)));
    std::nth_element(ratios.begin(), ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2), ratios.end());
    return ratios[ratios.size() / 2];
}

// A log with `perCycle` notes in each of `cycles` cycles of `period` frames, as the feeder sends them.
std::vector<Message> playedTraffic(int perCycle, int period, std::size_t cycles) {
    std::vector<Message> log;
    for (std::size_t c = 0; c < cycles; ++c)
        for (int i = 0; i < perCycle; ++i)
            log.push_back({static_cast<int64_t>(c) * period + i * period / perCycle,
                           {static_cast<uint8_t>(0x80 | (i % 16)), static_cast<uint8_t>(i), 0}});
    return log;
}

void measureCost(const std::filesystem::path& folder, int period, int perCycle, std::size_t cycles, bool freewheel) {
    PrivateJackServer server(folder, period);
    const std::string feederName = uniqueName("feeder"), bareName = uniqueName("bare");
    writeLog(folder / "play.txt", playedTraffic(perCycle, period, cycles * 2 + 1000), "48000.000000", period);
    Durations logOnly(cycles), logAndPlay(cycles), bare(cycles);

    Feeder feeder;
    feeder.client = openClient(server.name(), feederName);
    feeder.port = jack_port_register(feeder.client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    feeder.perCycle = perCycle;
    feeder.connections = 3;
    jack_set_process_callback(feeder.client, Feeder::process, &feeder);
    jack_activate(feeder.client);

    BareClient copier{openClient(server.name(), bareName), nullptr, nullptr, &bare, &feeder.measuring};
    copier.in = jack_port_register(copier.client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    copier.out = jack_port_register(copier.client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(copier.client, BareClient::process, &copier);
    jack_activate(copier.client);

    InProcessLive logger(server.name(), uniqueName("ovhost-log"), folder / "log-only.txt", {});
    InProcessLive both(server.name(), uniqueName("ovhost-both"), folder / "log-both.txt", folder / "play.txt");
    TimedCycle timedLogger(*logger.cycle, logOnly, feeder.measuring),
        timedBoth(*both.cycle, logAndPlay, feeder.measuring);
    logger.start(timedLogger, "", "");
    both.start(timedBoth, "", "");
    jack_connect(feeder.client, (feederName + ":out").c_str(), (bareName + ":in").c_str());
    jack_connect(feeder.client, (feederName + ":out").c_str(), jack_port_name(logger.input));
    jack_connect(feeder.client, (feederName + ":out").c_str(), jack_port_name(both.input));

    if (freewheel) {
        waitUntil([&] { return feeder.measuring.load(); }, 10s);
        jack_set_freewheel(feeder.client, 1);
    }
    const auto timeout = std::chrono::milliseconds(static_cast<int64_t>(cycles) * period * 1000 / 48000 * 3 + 10000);
    waitUntil([&] { return logOnly.full() && logAndPlay.full() && bare.full(); }, timeout);
    if (freewheel) jack_set_freewheel(feeder.client, 0);
    logger.stop();
    both.stop();
    jack_client_close(copier.client);
    jack_client_close(feeder.client);
    if (!logOnly.full() || !logAndPlay.full() || !bare.full()) throw std::runtime_error("the cycles did not come");

    const PluginShare share = pluginShare(folder, period, perCycle, cycles);
    const double bareCost = median(bare.values) / 1000.0, logCost = median(logOnly.values) / 1000.0,
                 bothCost = median(logAndPlay.values) / 1000.0;
    const double logHost = logCost - share.logger / 1000.0,
                 bothHost = bothCost - (share.logger + share.playback) / 1000.0;
    std::printf(
        "| %d | %d | %.2f us | %.2f us (%.2fx) | %.2f us (%.2fx) | %.2f us, %.2f us | %.2f us (%.2fx) | %.2f us "
        "(%.2fx) |\n",
        period, perCycle, bareCost, logCost, medianRatio(logOnly.values, bare.values), bothCost,
        medianRatio(logAndPlay.values, bare.values), share.logger / 1000.0, share.playback / 1000.0, logHost,
        logHost / bareCost, bothHost, bothHost / bareCost);
    std::fflush(stdout);
}

// A soak run with the bare client in ovhost's place, on a server of its own: the xruns the machine
// causes whatever runs in the cycle, to read ovhost's beside.
uint64_t bareXruns(const std::filesystem::path& folder, double seconds, bool realtime) {
    PrivateJackServer server(folder, 64, 48000, realtime);
    const std::string feederName = uniqueName("feeder"), bareName = uniqueName("bare");
    Feeder feeder;
    feeder.client = openClient(server.name(), feederName);
    feeder.port = jack_port_register(feeder.client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    feeder.spacing = 48;
    feeder.connections = 1;
    jack_set_process_callback(feeder.client, Feeder::process, &feeder);
    jack_activate(feeder.client);
    Durations durations(static_cast<std::size_t>(seconds * 48000 / 64) + 1000);
    BareClient copier{openClient(server.name(), bareName), nullptr, nullptr, &durations, &feeder.measuring};
    copier.in = jack_port_register(copier.client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    copier.out = jack_port_register(copier.client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    std::atomic<uint64_t> xruns{0};
    jack_set_process_callback(copier.client, BareClient::process, &copier);
    jack_set_xrun_callback(
        copier.client,
        [](void* count) {
            static_cast<std::atomic<uint64_t>*>(count)->fetch_add(1);
            return 0;
        },
        &xruns);
    jack_activate(copier.client);
    jack_connect(feeder.client, (feederName + ":out").c_str(), (bareName + ":in").c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)));
    jack_client_close(copier.client);
    jack_client_close(feeder.client);
    std::vector<uint64_t> measured(durations.values.begin(),
                                   durations.values.begin() + static_cast<std::ptrdiff_t>(durations.count.load()));
    std::printf("soak, bare client: %llu xruns, callback median %.1f us, worst %.1f us\n",
                static_cast<unsigned long long>(xruns.load()), median(measured) / 1000.0,
                *std::max_element(measured.begin(), measured.end()) / 1000.0);
    return xruns.load();
}

int soak(const std::filesystem::path& folder, double seconds, const std::string& ovhost, bool realtime) {
    std::printf("soak: %.0f s at a 64-frame period, 1,000 messages a second, %s\n", seconds,
                realtime ? "real-time priority" : "no real-time priority");
    bareXruns(folder, seconds, realtime);
    PrivateJackServer server(folder, 64, 48000, realtime);
    const std::string feederName = uniqueName("feeder");
    Feeder feeder;
    feeder.client = openClient(server.name(), feederName);
    feeder.port = jack_port_register(feeder.client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    feeder.spacing = 48;
    feeder.connections = 1;
    jack_set_process_callback(feeder.client, Feeder::process, &feeder);
    jack_activate(feeder.client);
    ChildProcess live(
        {ovhost, "live", "--server", server.name(), "--name", uniqueName("ovhost"), "--log",
         (folder / "soak.txt").string(), "--connect-in", feederName + ":out", "--duration", std::to_string(seconds)},
        folder / "ovhost.out");
    const std::optional<int> status =
        live.wait(std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000) + 30000));
    jack_client_close(feeder.client);
    std::printf("soak, %s", readText(folder / "ovhost.out").c_str());
    std::printf("soak, ovhost: exit status %d, %zu lines logged\n", status.value_or(-1),
                readLog(folder / "soak.txt").records.size());
    return status == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    std::size_t cycles = 2000;
    bool freewheel = false, realtime = false;
    double soakSeconds = 0;
    std::string ovhost;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--cycles") == 0 && i + 1 < argc) cycles = std::strtoul(argv[++i], nullptr, 10);
        if (std::strcmp(argv[i], "--freewheel") == 0) freewheel = true;
        if (std::strcmp(argv[i], "--realtime") == 0) realtime = true;
        if (std::strcmp(argv[i], "--soak") == 0 && i + 2 < argc) {
            soakSeconds = std::atof(argv[++i]);
            ovhost = argv[++i];
        }
    }
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / uniqueName("notewarden-live-bench");
    std::filesystem::create_directories(folder);
    int status = 0;
    try {
        jack_set_error_function([](const char*) {});
        jack_set_info_function([](const char*) {});
        if (soakSeconds > 0) {
            status = soak(folder, soakSeconds, ovhost, realtime);
        } else {
            std::printf(
                "| period | messages a cycle | bare copy | ovhost --log (/ bare) | ovhost --log --play (/ bare) | "
                "block calls: logger, playback | ovhost's side, --log (/ bare) | ovhost's side, --log --play (/ bare) "
                "|\n"
                "| --- | --- | --- | --- | --- | --- | --- | --- |\n");
            for (const int period : {64, 256})
                for (const int perCycle : {0, 8, 64})
                    measureCost(folder, period, perCycle, cycles, freewheel);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "live_bench: %s\n", error.what());
        status = 1;
    }
    std::filesystem::remove_all(folder);
    return status;
}
