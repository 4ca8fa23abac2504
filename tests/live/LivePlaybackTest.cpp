// `ovhost live --play` into the independent receiver, which stamps every event with
// jack_last_frame_time + its time: every message arrives at the log's time plus the frame of
// ovhost's first cycle, in real time and freewheeling; playback alone ends a second after the last
// message; a log made at another rate is refused unless told; and logging and playing run in the
// same cycles.

#include "tests/live/LiveTest.h"

namespace livetest {
namespace {

class LivePlayback : public LiveTest {
protected:
    // Plays `log` (written at 48 kHz, period 256) into the receiver until ovhost ends by itself.
    OvhostRun play(const std::vector<Message>& log, const std::vector<std::string>& receiverOptions = {}) {
        writeLog(folder / "play.txt", log, "48000.000000", Period);
        const std::string receiverName = uniqueName("receiver");
        ChildProcess& receiver = startReceiver(receiverName, log.size(), receiverOptions);
        ChildProcess& live = startOvhost(
            uniqueName("ovhost"), {"--play", (folder / "play.txt").string(), "--connect-out", receiverName + ":in"});
        const OvhostRun run = finish(live);
        EXPECT_EQ(receiver.wait(ProgramTimeout), 0) << outputOf("receiver");
        return run;
    }

    // The frames ovhost ran, from its summary.
    static int64_t framesRun(const OvhostRun& run) {
        std::smatch match;
        return std::regex_search(run.output, match, std::regex("([0-9]+) frames \\(")) ? std::stoll(match[1]) : -1;
    }
};

TEST_F(LivePlayback, SendsEveryMessageAtTheLogsTimePlusTheStartFrameAndEndsASecondAfterTheLast) {
    const std::vector<Message> log = makeTraffic(3000, Period);
    const OvhostRun run = play(log);
    ASSERT_EQ(run.status, 0) << run.output;
    const int64_t origin = startFrame(run);
    ASSERT_GE(origin, 0) << run.output;
    EXPECT_EQ(firstDifference(shifted(log, origin), readFrames(folder / "received.txt")), "");
    EXPECT_NE(run.output.find("0 messages logged, 3000 sent"), std::string::npos) << run.output;
    // The first cycle that reaches a second (48000 frames) past the last message is the last one.
    const int64_t end = log.back().frame + 1 + 48000;
    EXPECT_GE(framesRun(run), end) << run.output;
    EXPECT_LT(framesRun(run), end + Period) << run.output;
}

TEST_F(LivePlayback, HundredThousandMessagesFreewheelingStayExact) {
    const std::vector<Message> log = makeTraffic(100000, Period);
    const OvhostRun run = play(log, {"--freewheel"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(firstDifference(shifted(log, startFrame(run)), readFrames(folder / "received.txt")), "");
}

// JACK takes a cycle's events in time order only: a record whose time has passed when it is read
// (a log that steps back, or starts before 0) goes at the earliest frame still open.
TEST_F(LivePlayback, MessagesAlreadyDueGoAtTheEarliestFrameStillOpen) {
    const std::vector<Message> log{
        {-5, {0x90, 60, 1}}, {1000, {0x90, 61, 2}}, {900, {0x90, 62, 3}}, {1001, {0x90, 63, 4}}, {4000, {0x80, 60, 0}}};
    const OvhostRun run = play(log);
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<Message> expected{
        {0, {0x90, 60, 1}}, {1000, {0x90, 61, 2}}, {1000, {0x90, 62, 3}}, {1001, {0x90, 63, 4}}, {4000, {0x80, 60, 0}}};
    EXPECT_EQ(firstDifference(shifted(expected, startFrame(run)), readFrames(folder / "received.txt")), "");
}

TEST_F(LivePlayback, RefusesALogMadeAtAnotherRateUnlessTold) {
    writeLog(folder / "slow.txt", makeTraffic(10, Period), "44100.000000", Period);
    const std::string log = (folder / "slow.txt").string();
    const OvhostRun refused = finish(startOvhost(uniqueName("ovhost"), {"--play", log}, "refused"), "refused");
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.output,
              "ovhost: " + log + ": made at 44100 Hz, the server runs at 48000 Hz (--ignore-rate plays it anyway)\n");

    const OvhostRun told = finish(
        startOvhost(uniqueName("ovhost"), {"--play", log, "--ignore-rate", "--duration", "0.2"}, "told"), "told");
    EXPECT_EQ(told.status, 0) << told.output;
    EXPECT_NE(told.output.find("10 sent"), std::string::npos) << told.output;
}

// Both plugins in one client: what arrives is logged while a log plays out, each exact, both
// counted from the same first cycle.
TEST_F(LivePlayback, LogsAndPlaysInTheSameCycles) {
    const std::vector<Message> incoming = makeTraffic(2000, Period);
    const std::vector<Message> outgoing = shifted(makeTraffic(2000, Period), 3);
    writeLog(folder / "play.txt", outgoing, "48000.000000", Period);
    const std::string senderName = uniqueName("sender"), receiverName = uniqueName("receiver");
    ChildProcess& sender = startSender(senderName, incoming);
    ChildProcess& receiver = startReceiver(receiverName, outgoing.size());
    ChildProcess& live = startOvhost(uniqueName("ovhost"),
                                     {"--log", (folder / "live.txt").string(), "--play", (folder / "play.txt").string(),
                                      "--connect-in", senderName + ":out", "--connect-out", receiverName + ":in"});
    EXPECT_EQ(sender.wait(ProgramTimeout), 0) << outputOf("sender");
    EXPECT_EQ(receiver.wait(ProgramTimeout), 0) << outputOf("receiver");
    live.signal(SIGTERM);
    const OvhostRun run = finish(live);
    ASSERT_EQ(run.status, 0) << run.output;
    const int64_t origin = startFrame(run);
    EXPECT_EQ(firstDifference(shifted(readFrames(folder / "sent.txt"), -origin), readLog(folder / "live.txt").records),
              "");
    EXPECT_EQ(firstDifference(shifted(outgoing, origin), readFrames(folder / "received.txt")), "");
}

} // namespace
} // namespace livetest
