// `ovhost live --log` against the independent sender: every message the sender wrote at an absolute
// frame of the server is in the log at that frame less the frame of ovhost's first cycle, in
// order, byte for byte, in real time and freewheeling, when another client stalls, and across a
// change of the server's period; and the live log is what the offline path makes of it.

#include "tests/live/LiveTest.h"

#include <jack/jack.h>

#include <functional>
#include <thread>

namespace livetest {
namespace {

class LiveCapture : public LiveTest {
protected:
    // Sends `traffic` from the sender into `ovhost live --log`, runs `meanwhile` while it plays, and
    // stops ovhost with SIGINT once the sender is done.
    OvhostRun capture(const std::vector<Message>& traffic, const std::vector<std::string>& senderOptions = {},
                      const std::function<void(ChildProcess& sender)>& meanwhile = {}) {
        const std::string senderName = uniqueName("sender");
        ChildProcess& sender = startSender(senderName, traffic, senderOptions);
        ChildProcess& live = startOvhost(
            uniqueName("ovhost"), {"--log", (folder / "live.txt").string(), "--connect-in", senderName + ":out"});
        if (meanwhile) meanwhile(sender);
        EXPECT_EQ(sender.wait(ProgramTimeout), 0) << outputOf("sender");
        live.signal(SIGINT);
        return finish(live);
    }

    // What the sender wrote, which must be the whole plan at its planned spacing.
    std::vector<Message> sentAsPlanned(const std::vector<Message>& traffic) {
        const std::vector<Message> sent = readFrames(folder / "sent.txt");
        EXPECT_EQ(sent.size(), traffic.size()) << outputOf("sender");
        if (!sent.empty()) {
            EXPECT_EQ(firstDifference(shifted(traffic, sent.front().frame - traffic.front().frame), sent), "");
        }
        return sent;
    }

    EventLog loggedLive() {
        const EventLog log = readLog(folder / "live.txt");
        EXPECT_EQ(log.header,
                  (std::vector<std::string>{"Orvalis MIDI Event log", "Samplerate:48000.000000", "Block Size:256"}));
        EXPECT_TRUE(log.malformed.empty()) << log.malformed.front();
        return log;
    }
};

TEST_F(LiveCapture, LogsEveryMessageAtItsFrameCountedFromTheFirstCycle) {
    const std::vector<Message> traffic = makeTraffic(3000, Period);
    const OvhostRun run = capture(traffic);
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<Message> sent = sentAsPlanned(traffic);
    const int64_t origin = startFrame(run);
    ASSERT_GE(origin, 0) << run.output;
    EXPECT_EQ(firstDifference(shifted(sent, -origin), loggedLive().records), "");
    EXPECT_NE(run.output.find("3000 messages logged, 0 sent"), std::string::npos) << run.output;
    EXPECT_EQ(summaryCount(run, "frames skipped"), 0) << run.output;
}

TEST_F(LiveCapture, HundredThousandMessagesFreewheelingStayExact) {
    const std::vector<Message> traffic = makeTraffic(100000, Period);
    const OvhostRun run = capture(traffic, {"--freewheel"});
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<Message> sent = sentAsPlanned(traffic);
    EXPECT_EQ(firstDifference(shifted(sent, -startFrame(run)), loggedLive().records), "");
}

// The live log, played into a MIDI file and logged again offline at the same rate and period, comes
// back byte for byte: the live path and the offline path put every message at the same sample.
TEST_F(LiveCapture, AgreesWithTheOfflinePathThroughPlayAndLog) {
    const OvhostRun run = capture(makeTraffic(5000, Period), {"--freewheel"});
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string live = (folder / "live.txt").string(), midi = (folder / "back.mid").string(),
                      offline = (folder / "offline.txt").string();
    ASSERT_EQ(ovhost("play", {"play", "--sample-rate", "48000", "--block-size", "256", live, midi}).status, 0);
    ASSERT_EQ(ovhost("log", {"log", "--sample-rate", "48000", "--block-size", "256", midi, offline}).status, 0);
    EXPECT_EQ(readLog(live).records.size(), 5000u);
    EXPECT_TRUE(readText(live) == readText(offline))
        << firstDifference(readLog(live).records, readLog(offline).records);
}

// With the sender stopped for a second the server's cycle waits for it: an xrun, counted, and not
// one message lost or moved.
TEST_F(LiveCapture, AStalledSenderCostsAnXrunAndNoMessage) {
    const std::vector<Message> traffic = makeTraffic(3000, Period);
    const OvhostRun run = capture(traffic, {}, [](ChildProcess& sender) {
        std::this_thread::sleep_for(1s);
        sender.signal(SIGSTOP);
        std::this_thread::sleep_for(1s);
        sender.signal(SIGCONT);
    });
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<Message> sent = readFrames(folder / "sent.txt");
    EXPECT_EQ(sent.size(), traffic.size());
    EXPECT_EQ(firstDifference(shifted(sent, -startFrame(run)), loggedLive().records), "");
    EXPECT_GE(summaryCount(run, "xruns"), 1) << run.output;
}

// The plugins run the new period from the change on. JACK counts the first cycle of a new period
// with the new size, so its frame time steps back by the difference; ovhost cannot run frames
// twice, says by how much the log lies after the frame times from then on, and stays exact apart
// from that one step.
TEST_F(LiveCapture, FollowsAChangeOfPeriodAndSaysWhereTheClockSteppedBack) {
    const std::vector<Message> traffic = makeTraffic(3000, Period);
    const OvhostRun run = capture(traffic, {}, [&](ChildProcess&) {
        std::this_thread::sleep_for(1500ms);
        jack_status_t status{};
        jack_client_t* changer = jack_client_open(uniqueName("period").c_str(),
                                                  static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                                  &status, server->name().c_str());
        ASSERT_NE(changer, nullptr);
        EXPECT_EQ(jack_set_buffer_size(changer, 128), 0);
        jack_client_close(changer);
    });
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<Message> sent = readFrames(folder / "sent.txt");
    const std::vector<Message> logged = loggedLive().records;
    ASSERT_EQ(logged.size(), sent.size());
    const int64_t origin = startFrame(run);
    std::smatch match;
    const bool stepped = std::regex_search(run.output, match, std::regex("went back ([0-9]+) frames"));
    const int64_t step = stepped ? std::stoll(match[1]) : 0;
    EXPECT_TRUE(step == 0 || step == 128) << run.output;
    std::size_t before = 0;
    while (before < sent.size() && logged[before].frame == sent[before].frame - origin)
        ++before;
    EXPECT_GT(before, 0u);
    for (std::size_t i = before; i < sent.size(); ++i) {
        ASSERT_EQ(logged[i].frame, sent[i].frame - origin + step) << "message " << i << "\n" << run.output;
        ASSERT_EQ(logged[i].bytes, sent[i].bytes) << "message " << i;
    }
}

} // namespace
} // namespace livetest
