// `ovhost live`'s files follow the tool's rules for every command: the log is complete or absent
// (written through a temporary that replaces the target only at the end; a signal that ends the tool
// removes the temporary), "-" is standard output for the log and standard input for the log to
// play, --quiet leaves out the start and summary lines, and a log a full disk cut short is refused.

#include "tests/live/LiveTest.h"
#include "tests/support/SmallDisk.h"

#include <sched.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

namespace livetest {
namespace {

using testsupport::SmallDisk;

class LiveFiles : public LiveTest {
protected:
    void SetUp() override {
        LiveTest::SetUp();
        if (IsSkipped()) return;
        out = folder / "out";
        std::filesystem::create_directory(out);
    }

    // The names in `out`, sorted.
    std::vector<std::string> namesInOut() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(out))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Waits for ovhost's start line, which it writes once its files are open and its client is too.
    void awaitStart(ChildProcess& live, const std::string& label = "ovhost") {
        ASSERT_TRUE(
            waitUntil([&] { return outputOf(label).find("(Ctrl-C stops)") != std::string::npos || live.wait(0ms); },
                      ProgramTimeout));
        ASSERT_TRUE(live.running()) << outputOf(label);
    }

    std::filesystem::path out; // where the logs of these tests go, and nothing else
};

// The records of `logged` are `sent`, at the same distances from the first: for a run whose
// summary (and so its first frame) is not printed.
std::string differenceInSpacing(const std::vector<Message>& sent, const std::vector<Message>& logged) {
    if (sent.empty() || logged.empty()) return sent.size() == logged.size() ? "" : "one of the lists is empty";
    return firstDifference(shifted(sent, logged.front().frame - sent.front().frame), logged);
}

TEST_F(LiveFiles, ALogToStandardOutputComesWholeAtTheEndAndQuietSaysNothing) {
    const std::vector<Message> traffic = makeTraffic(1000, Period);
    const std::string senderName = uniqueName("sender");
    ChildProcess& sender = startSender(senderName, traffic);
    ChildProcess& live =
        startOvhost(uniqueName("ovhost"), {"--log", "-", "--quiet", "--connect-in", senderName + ":out"}, "ovhost",
                    Streams{{}, folder / "standard-output.txt"});
    EXPECT_EQ(sender.wait(ProgramTimeout), 0) << outputOf("sender");
    live.signal(SIGINT);
    const OvhostRun run = finish(live);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "");
    const EventLog log = readLog(folder / "standard-output.txt");
    EXPECT_EQ(log.header.size(), 3u);
    EXPECT_TRUE(log.malformed.empty());
    EXPECT_EQ(differenceInSpacing(readFrames(folder / "sent.txt"), log.records), "");
}

TEST_F(LiveFiles, ALogToPlayComesFromStandardInput) {
    const std::vector<Message> log = makeTraffic(500, Period);
    writeLog(folder / "play.txt", log, "48000.000000", Period);
    const std::string receiverName = uniqueName("receiver");
    ChildProcess& receiver = startReceiver(receiverName, log.size());
    const OvhostRun run =
        finish(startOvhost(uniqueName("ovhost"), {"--play", "-", "--connect-out", receiverName + ":in"}, "ovhost",
                           Streams{folder / "play.txt", {}}));
    EXPECT_EQ(receiver.wait(ProgramTimeout), 0) << outputOf("receiver");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find(": standard input played out of "), std::string::npos) << run.output;
    EXPECT_EQ(firstDifference(shifted(log, startFrame(run)), readFrames(folder / "received.txt")), "");
}

// While the run lasts the old log stays as it was, its replacement a temporary beside it; the
// temporary takes its place at the end.
TEST_F(LiveFiles, AnExistingLogIsReplacedOnlyOnceTheRunHasEnded) {
    {
        std::ofstream old(out / "live.txt", std::ios::binary);
        old << "the previous log\n";
    }
    const std::vector<Message> traffic = makeTraffic(1000, Period);
    const std::string senderName = uniqueName("sender");
    ChildProcess& sender = startSender(senderName, traffic);
    ChildProcess& live =
        startOvhost(uniqueName("ovhost"), {"--log", (out / "live.txt").string(), "--connect-in", senderName + ":out"});
    awaitStart(live);
    EXPECT_EQ(namesInOut().size(), 2u); // the log and its temporary
    EXPECT_EQ(sender.wait(ProgramTimeout), 0) << outputOf("sender");
    EXPECT_EQ(readText(out / "live.txt"), "the previous log\n");
    live.signal(SIGINT);
    const OvhostRun run = finish(live);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(namesInOut(), std::vector<std::string>{"live.txt"});
    EXPECT_EQ(
        firstDifference(shifted(readFrames(folder / "sent.txt"), -startFrame(run)), readLog(out / "live.txt").records),
        "");
}

// The logger cannot say that its disk is full; the size of the log it was to write can: a log cut
// short is an error naming the cause, and no log (nor its temporary) is left.
TEST_F(LiveFiles, AFullDiskIsAnErrorThatNamesTheCauseAndLeavesNoLog) {
    const SmallDisk disk(out, 16 * 1024); // unmounted before the folder goes
    if (!disk.mounted) GTEST_SKIP() << "no tmpfs can be mounted here (" << disk.problem << ")";
    const std::string senderName = uniqueName("sender");
    ChildProcess& sender = startSender(senderName, makeTraffic(3000, Period)); // a log of about 70 kB
    ChildProcess& live =
        startOvhost(uniqueName("ovhost"), {"--log", (out / "live.txt").string(), "--connect-in", senderName + ":out"});
    EXPECT_EQ(sender.wait(ProgramTimeout), 0) << outputOf("sender");
    live.signal(SIGINT);
    const OvhostRun run = finish(live);
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("\novhost: " + (out / "live.txt").string() +
                              ": cannot write the log (No space left on device): the logger wrote "),
              std::string::npos)
        << run.output;
    EXPECT_TRUE(namesInOut().empty());
}

// SIGINT and SIGTERM ask a live run to stop; SIGHUP ends it as it ends every command, with 128 +
// the signal's number and without the log, but only once the client is closed: a client that
// vanished from the graph would hold the server's cycles up (the server then says so in its log).
TEST_F(LiveFiles, AHangupEndsTheRunWithoutTheLog) {
    const std::string senderName = uniqueName("sender");
    startSender(senderName, makeTraffic(100000, Period));
    ChildProcess& live =
        startOvhost(uniqueName("ovhost"), {"--log", (out / "live.txt").string(), "--connect-in", senderName + ":out"});
    awaitStart(live);
    EXPECT_EQ(namesInOut().size(), 1u); // the temporary
    std::this_thread::sleep_for(300ms); // into the run's cycles
    live.signal(SIGHUP);
    const OvhostRun run = finish(live);
    EXPECT_EQ(run.status, 128 + SIGHUP) << run.output;
    EXPECT_TRUE(namesInOut().empty());
    const std::string serverLog = readText(server->log());
    EXPECT_EQ(serverLog.find("error"), std::string::npos) << serverLog;
}

} // namespace
} // namespace livetest
