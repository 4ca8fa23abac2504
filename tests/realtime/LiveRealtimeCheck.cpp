// Runs ovhost's live cycle under RealtimeSanitizer on a private JACK server: the process callback's
// trampoline, the cycle, the translation of events both ways and the statistics are built with
// -fsanitize=realtime (marked NOTEWARDEN_NONBLOCKING), and every call made inside them is checked
// while the independent sender feeds the logger and the playback plays a log out, freewheeling
// through thousands of cycles. The plugins' own block calls (the logger writes its file there by
// design) are left to the module's checks; what they call back into ovhost is checked again.
//
//     live_realtime_check                       expected: no report, exit status 0
//     live_realtime_check --allocate-in-cycle   the cycle allocates once: expected to be reported

#include "host/live/JackClient.h"
#include "tests/live/InProcessLive.h"
#include "tests/live/JackTestSupport.h"
#include "tests/live/LiveTraffic.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Stands in front of the cycle and allocates once inside a marked operation: what the check must
// catch.
class AllocatingHandler final : public CycleHandler {
public:
    explicit AllocatingHandler(LiveCycle& cycle) : cycle(cycle) {}
    void runCycle(jack_nframes_t frames, jack_nframes_t frameTime) noexcept NOTEWARDEN_NONBLOCKING override {
        if (allocate) {
            allocate = false;
            void* volatile leaked = std::malloc(16);
            std::free(leaked);
        }
        cycle.runCycle(frames, frameTime);
    }

private:
    LiveCycle& cycle;
    bool allocate = true;
};

int check(bool allocateInCycle) {
    using namespace livetest;
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / uniqueName("notewarden-rtsan");
    std::filesystem::create_directories(folder);
    const std::vector<Message> traffic = makeTraffic(20000, 256);
    writeFrames(folder / "plan.txt", traffic);
    writeLog(folder / "play.txt", traffic, "48000.000000", 256);

    PrivateJackServer server(folder);
    const std::string senderName = uniqueName("sender");
    ChildProcess sender({MIDI_SENDER_PATH, server.name(), senderName, (folder / "plan.txt").string(),
                         (folder / "sent.txt").string(), "--freewheel"},
                        folder / "sender.out");
    if (!waitUntil([&] { return std::filesystem::exists(folder / "sent.txt.ready"); }, 10s)) {
        std::fprintf(stderr, "live_realtime_check: the sender did not start\n");
        return 1;
    }
    InProcessLive live(server.name(), uniqueName("ovhost"), folder / "live.txt", folder / "play.txt");
    AllocatingHandler allocating(*live.cycle);
    CycleHandler& handler = allocateInCycle ? static_cast<CycleHandler&>(allocating) : *live.cycle;
    live.start(handler, senderName + ":out", "");
    const std::optional<int> sent = sender.wait(60s);
    const LiveCycle::Counts counts = live.stop();
    std::printf("live_realtime_check: %llu cycles, %llu messages logged, %llu sent\n",
                static_cast<unsigned long long>(counts.cycles), static_cast<unsigned long long>(counts.logged),
                static_cast<unsigned long long>(counts.sent));
    if (sent != 0 || counts.logged != traffic.size() || counts.sent == 0) {
        std::fprintf(stderr, "live_realtime_check: the run did not carry the traffic\n");
        return 1;
    }
    std::filesystem::remove_all(folder);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const bool allocate = argc > 1 && std::strcmp(argv[1], "--allocate-in-cycle") == 0;
    try {
        return check(allocate);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "live_realtime_check: %s\n", error.what());
        return 1;
    }
}
