// What `ovhost live` does when things go wrong: whatever it is refused (no server, a port that is not
// there, does not carry MIDI or points the wrong way, a name taken, a log it cannot play or write)
// it says in one line, exits 2 and leaves nothing behind; a server killed under it leaves the log
// complete up to that moment, a clear message, exit 1.

#include "tests/live/LiveTest.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <thread>

namespace livetest {
namespace {

class LiveFaults : public LiveTest {};

struct Refusal {
    const char* what;
    std::vector<std::string> arguments; // after "live"; SERVER, SENDER and RECEIVER are replaced
    std::string message;                // the one line, after "ovhost: "; the same names replaced
};

std::string replaced(std::string text, const std::map<std::string, std::string>& names) {
    for (const auto& [placeholder, name] : names)
        for (std::size_t at; (at = text.find(placeholder)) != std::string::npos;)
            text.replace(at, placeholder.size(), name);
    return text;
}

TEST_F(LiveFaults, RefusalsAreOneLineAndExitTwoWithNothingWritten) {
    const std::string senderName = uniqueName("sender"), receiverName = uniqueName("receiver");
    startSender(senderName, makeTraffic(10, Period));
    startReceiver(receiverName, 1000);
    writeLog(folder / "play.txt", makeTraffic(10, Period), "48000.000000", Period);
    {
        std::ofstream notALog(folder / "song.mid", std::ios::binary);
        notALog << "MThd";
    }
    // Every log a refusal names is to be written into OUT, which must stay empty: no log, and no
    // temporary beside it either.
    const std::filesystem::path out = folder / "out";
    std::filesystem::create_directory(out);
    const std::map<std::string, std::string> names{
        {"SERVER", server->name()}, {"OUT", out.string()},       {"SENDER", senderName},
        {"RECEIVER", receiverName}, {"FOLDER", folder.string()}, {"NOSERVER", uniqueName("no-such-server")}};
    const std::vector<Refusal> refusals{
        {"no server",
         {"--server", "NOSERVER", "--log", "OUT/out.txt"},
         "no JACK server \"NOSERVER\" is running (start one with jackd; --server names another)"},
        {"no such port",
         {"--server", "SERVER", "--log", "OUT/out.txt", "--connect-in", "nosuch:out"},
         "nosuch:out: no such port on JACK server \"SERVER\" (jack_lsp lists them)"},
        {"an audio port",
         {"--server", "SERVER", "--log", "OUT/out.txt", "--connect-in", "system:capture_1"},
         "system:capture_1: not a MIDI port (it carries 32 bit float mono audio)"},
        {"an input to send from",
         {"--server", "SERVER", "--log", "OUT/out.txt", "--connect-in", "RECEIVER:in"},
         "RECEIVER:in: a MIDI input; a port that sends MIDI is needed here"},
        {"an output to send to",
         {"--server", "SERVER", "--play", "FOLDER/play.txt", "--connect-out", "SENDER:out"},
         "SENDER:out: a MIDI output; a port that receives MIDI is needed here"},
        {"a name taken",
         {"--server", "SERVER", "--name", "SENDER", "--log", "OUT/out.txt"},
         "a client named \"SENDER\" is already on JACK server \"SERVER\" (--name gives another)"},
        {"nothing to do", {"--server", "SERVER"}, "live: --log, --play or both are needed"},
        {"no log to play",
         {"--server", "SERVER", "--play", "FOLDER/missing.txt"},
         "FOLDER/missing.txt: cannot open log (No such file or directory)"},
        {"no folder to log into",
         {"--server", "SERVER", "--log", "OUT/missing/out.txt"},
         "OUT/missing/out.txt: cannot write (No such file or directory)"},
        {"the log to play as the log to write",
         {"--server", "SERVER", "--play", "FOLDER/play.txt", "--log", "FOLDER/play.txt"},
         "FOLDER/play.txt: is the same file as the input FOLDER/play.txt; nothing was written"},
        {"not a log to play",
         {"--server", "SERVER", "--log", "OUT/out.txt", "--play", "FOLDER/song.mid"},
         "FOLDER/song.mid: not an event log: first bytes MThd"},
        {"no module",
         {"--server", "SERVER", "--log", "OUT/out.txt", "--module", "FOLDER/none.ovm"},
         "FOLDER/none.ovm: cannot open module file (No such file or directory)"},
    };
    int n = 0;
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        std::vector<std::string> arguments{"live"};
        if (std::find(refusal.arguments.begin(), refusal.arguments.end(), "--name") == refusal.arguments.end()) {
            arguments.insert(arguments.end(), {"--name", uniqueName("ovhost")});
        }
        for (const std::string& argument : refusal.arguments)
            arguments.push_back(replaced(argument, names));
        const OvhostRun run = ovhost("refusal-" + std::to_string(n++), arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.output, "ovhost: " + replaced(refusal.message, names) + "\n");
        EXPECT_TRUE(std::filesystem::is_empty(out));
    }
}

TEST_F(LiveFaults, AServerKilledUnderItLeavesTheLogCompleteUpToThenAndExitsOne) {
    const std::vector<Message> traffic = makeTraffic(3000, Period);
    const std::string senderName = uniqueName("sender");
    ChildProcess& sender = startSender(senderName, traffic);
    ChildProcess& live = startOvhost(uniqueName("ovhost"),
                                     {"--log", (folder / "live.txt").string(), "--connect-in", senderName + ":out"});
    std::this_thread::sleep_for(1500ms);
    server->kill();
    const OvhostRun run = finish(live);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("shut down"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("the log holds what arrived until then"), std::string::npos) << run.output;
    EXPECT_EQ(sender.wait(ProgramTimeout), 3);

    EXPECT_FALSE(std::filesystem::exists(folder / "live.txt.partial"));
    const EventLog log = readLog(folder / "live.txt");
    EXPECT_EQ(log.header.size(), 3u);
    EXPECT_TRUE(log.malformed.empty());
    const std::vector<Message> sent = readFrames(folder / "sent.txt");
    ASSERT_GT(log.records.size(), 100u);
    ASSERT_LE(log.records.size(), sent.size());
    EXPECT_LT(sent.size(), traffic.size()); // the server went before the sender was done
    const std::vector<Message> before(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(log.records.size()));
    EXPECT_EQ(firstDifference(shifted(before, -startFrame(run)), log.records), "");
}

} // namespace
} // namespace livetest
