// Frames the server skips reach the plugins as blocks without events. The dummy backend never skips
// (a late cycle only delays the next), so the test stands between the server and ovhost's cycle and
// makes the frame clock jump forward in the middle of a run, as an xrun of a sound card's driver
// does: what arrives after the jump is logged at its place on the jumped clock, what the playback
// had due in the skipped frames goes out at the start of the cycle after the jump, the rest at its
// frames, and the gap and its frames are counted.

#include "tests/live/InProcessLive.h"
#include "tests/live/LiveTest.h"

#include <atomic>

namespace livetest {
namespace {

// Adds `jump` frames to the server's frame time from the first cycle at or past `jumpAt` frames on.
class JumpingClock final : public CycleHandler {
public:
    JumpingClock(LiveCycle& cycle, int64_t jumpAt, uint32_t jump) : cycle(cycle), jumpAt(jumpAt), jump(jump) {}

    void runCycle(jack_nframes_t frames, jack_nframes_t frameTime) noexcept override {
        if (!jumped && cycle.framesRun() >= jumpAt) {
            jumped = true;
            frameOfJump.store(frameTime);
        }
        cycle.runCycle(frames, frameTime + (jumped ? jump : 0));
    }

    std::atomic<jack_nframes_t> frameOfJump{0}; // the server's own frame time of the jumped cycle

private:
    LiveCycle& cycle;
    int64_t jumpAt;
    uint32_t jump;
    bool jumped = false;
};

class SkippedFrames : public LiveTest {};

TEST_F(SkippedFrames, ReachThePluginsAsBlocksWithoutEventsAndAreCounted) {
    constexpr int64_t JumpAt = 187 * Period; // a cycle's start, about a second in
    constexpr uint32_t Skip = 10000;         // not a whole number of periods
    const std::vector<int64_t> playTimes{0,
                                         JumpAt - 256,
                                         JumpAt - 1,
                                         JumpAt,
                                         JumpAt + 10,
                                         JumpAt + 5000,
                                         JumpAt + Skip - 1,
                                         JumpAt + Skip,
                                         JumpAt + Skip + 5,
                                         JumpAt + Skip + 300,
                                         JumpAt + Skip + 1000};
    std::vector<Message> playLog;
    for (std::size_t i = 0; i < playTimes.size(); ++i)
        playLog.push_back({playTimes[i], {0x90, static_cast<uint8_t>(40 + i), 100}});
    writeLog(folder / "play.txt", playLog, "48000.000000", Period);

    const std::vector<Message> traffic = makeTraffic(3000, Period);
    const std::string senderName = uniqueName("sender"), receiverName = uniqueName("receiver");
    ChildProcess& sender = startSender(senderName, traffic);
    ChildProcess& receiver = startReceiver(receiverName, playLog.size());
    InProcessLive live(server->name(), uniqueName("ovhost"), folder / "live.txt", folder / "play.txt");
    JumpingClock clock(*live.cycle, JumpAt, Skip);
    live.start(clock, senderName + ":out", receiverName + ":in");
    EXPECT_EQ(sender.wait(ProgramTimeout), 0) << outputOf("sender");
    EXPECT_EQ(receiver.wait(ProgramTimeout), 0) << outputOf("receiver");
    const LiveCycle::Counts counts = live.stop();

    EXPECT_EQ(counts.gaps, 1u);
    EXPECT_EQ(counts.skippedFrames, Skip);
    const int64_t origin = counts.firstFrame;
    const int64_t jumpFrame = clock.frameOfJump.load();
    ASSERT_EQ(jumpFrame - origin, JumpAt);

    std::vector<Message> expectedIn = readFrames(folder / "sent.txt");
    ASSERT_EQ(expectedIn.size(), traffic.size());
    for (Message& message : expectedIn)
        message.frame += -origin + (message.frame >= jumpFrame ? Skip : 0);
    EXPECT_EQ(firstDifference(expectedIn, readLog(folder / "live.txt").records), "");

    std::vector<Message> expectedOut = playLog;
    for (Message& message : expectedOut) {
        const int64_t time = message.frame;
        message.frame = time < JumpAt ? origin + time : time < JumpAt + Skip ? jumpFrame : origin + time - Skip;
    }
    EXPECT_EQ(firstDifference(expectedOut, readFrames(folder / "received.txt")), "");
}

} // namespace
} // namespace livetest
