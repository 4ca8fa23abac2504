#pragma once

// The fixture of the live tests: a private JACK server per test, a folder of the test's own, and the
// programs a test runs against the server (ovhost itself, the independent sender and receiver),
// each with a name unique to the run and every wait bounded. Skipped, saying so, only when jackd is
// not installed.

#include "tests/live/JackTestSupport.h"
#include "tests/live/LiveTraffic.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace livetest {

// What a finished ovhost run left: its exit status and everything it wrote to stderr.
struct OvhostRun {
    std::optional<int> status; // none when it had to be killed
    std::string output;
};

class LiveTest : public ::testing::Test {
protected:
    static constexpr int Period = 256;
    static constexpr auto ProgramTimeout = std::chrono::seconds(60);

    void SetUp() override {
        if (!jackdPath()) {
            GTEST_SKIP() << "jackd is not installed, so the live tests did not run "
                            "(bash scripts/install-deps.sh installs jackd2)";
        }
        folder = std::filesystem::temp_directory_path() / uniqueName("notewarden-live");
        std::filesystem::create_directories(folder);
        server = std::make_unique<PrivateJackServer>(folder, Period);
    }

    void TearDown() override {
        children.clear(); // kills whatever still runs, by pid
        server.reset();
        if (!folder.empty() && !HasFailure()) std::filesystem::remove_all(folder);
        if (HasFailure() && !folder.empty()) std::printf("the failed test's files are in %s\n", folder.c_str());
    }

    // A program against the server, its output in `<folder>/<label>.out`.
    ChildProcess& start(const std::string& label, const std::vector<std::string>& arguments,
                        const Streams& streams = {}) {
        return children.emplace_back(arguments, folder / (label + ".out"), false, SIGKILL, streams);
    }
    std::string outputOf(const std::string& label) const { return readText(folder / (label + ".out")); }

    // The independent sender with `traffic` as its plan; returns once its port is registered.
    ChildProcess& startSender(const std::string& client, const std::vector<Message>& traffic,
                              const std::vector<std::string>& extra = {}) {
        writeFrames(folder / "plan.txt", traffic);
        std::vector<std::string> arguments{MIDI_SENDER_PATH, server->name(), client, (folder / "plan.txt").string(),
                                           (folder / "sent.txt").string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        ChildProcess& sender = start("sender", arguments);
        awaitReady(folder / "sent.txt.ready", sender);
        return sender;
    }

    // The independent receiver, done once `expected` messages came; returns once its port is there.
    ChildProcess& startReceiver(const std::string& client, std::size_t expected,
                                const std::vector<std::string>& extra = {}) {
        std::vector<std::string> arguments{MIDI_RECEIVER_PATH, server->name(), client,
                                           (folder / "received.txt").string(), std::to_string(expected)};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        ChildProcess& receiver = start("receiver", arguments);
        awaitReady(folder / "received.txt.ready", receiver);
        return receiver;
    }

    // `ovhost live` on the server, under the client name `client`, with `arguments` after it.
    ChildProcess& startOvhost(const std::string& client, const std::vector<std::string>& arguments,
                              const std::string& label = "ovhost", const Streams& streams = {}) {
        std::vector<std::string> command{OVHOST_PATH, "live", "--server", server->name(), "--name", client};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return start(label, command, streams);
    }

    OvhostRun finish(ChildProcess& ovhost, const std::string& label = "ovhost") {
        OvhostRun run;
        run.status = ovhost.wait(ProgramTimeout);
        if (!run.status) ovhost.signal(SIGKILL);
        run.output = outputOf(label);
        return run;
    }

    // Any ovhost command (not live) run to its end.
    OvhostRun ovhost(const std::string& label, const std::vector<std::string>& arguments) {
        std::vector<std::string> command{OVHOST_PATH};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return finish(start(label, command), label);
    }

    // The server frame of ovhost's first cycle, from its summary line.
    static int64_t startFrame(const OvhostRun& run) {
        std::smatch match;
        if (!std::regex_search(run.output, match, std::regex("from server frame ([0-9]+)"))) return -1;
        return std::stoll(match[1]);
    }
    // A number from the summary line, the one before `what` ("xruns", "frames skipped").
    static int64_t summaryCount(const OvhostRun& run, const std::string& what) {
        std::smatch match;
        if (!std::regex_search(run.output, match, std::regex("([0-9]+) " + what))) return -1;
        return std::stoll(match[1]);
    }

    std::filesystem::path folder;
    std::unique_ptr<PrivateJackServer> server;

private:
    void awaitReady(const std::filesystem::path& ready, ChildProcess& child) {
        if (!waitUntil([&] { return std::filesystem::exists(ready) || child.wait(0ms); }, 10s) || !child.running()) {
            throw std::runtime_error("a test client did not start: " + ready.string());
        }
    }

    std::list<ChildProcess> children;
};

} // namespace livetest
