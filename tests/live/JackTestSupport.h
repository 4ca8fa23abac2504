#pragma once

// Private JACK servers and the processes the live checks start: every one started here is stopped
// here, by its pid, also when a check fails half-way, and every wait is bounded so that a broken
// server cannot hang a run. Nothing here depends on a test framework, so that the RealtimeSanitizer
// check uses it too.

#include <jack/jack.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace livetest {

using namespace std::chrono_literals;

// The jackd on PATH, or nothing when jackd2 is not installed.
inline std::optional<std::filesystem::path> jackdPath() {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::filesystem::path candidate = std::filesystem::path(folder.empty() ? "." : folder) / "jackd";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// A name no other run on this machine uses: JACK names client sockets and semaphores in /dev/shm by
// server and client, so two runs must never share either.
inline std::string uniqueName(const std::string& role) {
    static std::atomic<int> counter{0};
    return role + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// Waits until `condition` holds, looking every few milliseconds; false when `timeout` passed first.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Where a child's standard input comes from and where its standard output goes, each when given;
// otherwise it keeps this process's standard input and writes its standard output beside its
// standard error.
struct Streams {
    std::filesystem::path input;
    std::filesystem::path output;
};

// A program started with its output in a file; asked to stop (SIGTERM, by its pid) when dropped while
// it still runs, and killed (SIGKILL) if it has not within seconds: a JACK client that just vanishes
// holds up its server's cycles until the server gives up on it. It also dies with the process that
// started it, should that one crash.
class ChildProcess {
public:
    // `deathSignal` reaches the child should this process end first; a server gets SIGTERM, so
    // that it still frees its shared memory.
    ChildProcess(const std::vector<std::string>& arguments, const std::filesystem::path& output,
                 bool ownProcessGroup = false, int deathSignal = SIGKILL, const Streams& streams = {}) {
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        // The environment is made here: between fork and exec a child of a threaded process may
        // only make calls that take no lock (setenv takes one).
        std::vector<std::string> variables{"JACK_NO_START_SERVER=1"};
        for (char** variable = environ; *variable != nullptr; ++variable)
            if (std::string_view(*variable).rfind("JACK_NO_START_SERVER=", 0) != 0) variables.emplace_back(*variable);
        std::vector<char*> envp;
        for (std::string& variable : variables)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        const int err = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (err < 0) throw std::runtime_error("cannot create " + output.string());
        const int out = streams.output.empty()
                            ? err
                            : ::open(streams.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int in = streams.input.empty() ? STDIN_FILENO : ::open(streams.input.c_str(), O_RDONLY | O_CLOEXEC);
        auto closeAll = [&] {
            ::close(err);
            if (out != err && out >= 0) ::close(out);
            if (in != STDIN_FILENO && in >= 0) ::close(in);
        };
        if (out < 0 || in < 0) {
            closeAll();
            throw std::runtime_error("cannot open the streams of " + arguments.front());
        }
        const pid_t parent = ::getpid();
        pid = ::fork();
        if (pid < 0) {
            closeAll();
            throw std::runtime_error("cannot start " + arguments.front());
        }
        if (pid == 0) {
            if (ownProcessGroup) ::setsid();
            ::prctl(PR_SET_PDEATHSIG, deathSignal);
            if (::getppid() != parent) ::_exit(127);
            if (in != STDIN_FILENO) ::dup2(in, STDIN_FILENO);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(err, STDERR_FILENO);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        closeAll();
    }
    ~ChildProcess() {
        if (!running()) return;
        ::kill(pid, SIGCONT);
        ::kill(pid, SIGTERM);
        if (!wait(3s)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t id() const noexcept { return pid; }
    bool running() const noexcept { return !status; }
    void signal(int number) const {
        if (running()) ::kill(pid, number);
    }
    // The exit status (128 + the signal for a process a signal ended), or nothing when it still
    // runs after `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout) {
        waitUntil([&] { return reap(); }, timeout);
        return status;
    }

private:
    bool reap() {
        if (status) return true;
        int raw = 0;
        if (::waitpid(pid, &raw, WNOHANG) != pid) return false;
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return true;
    }

    pid_t pid = -1;
    std::optional<int> status;
};

// A JACK server of the check's own: the dummy backend (no sound hardware needed), synchronous so
// that it delivers every frame on time also on a loaded machine, in its own process group, with a
// name unique to the run. Made once it accepts clients; stopped with SIGTERM by its pid when
// dropped (SIGKILL if it does not stop within seconds).
class PrivateJackServer {
public:
    // `realtime`: the server and its clients' processing threads at real-time priority, as a person
    // runs it for a recording (the tests run without, where a machine may not allow it).
    PrivateJackServer(const std::filesystem::path& folder, int period = 256, int rate = 48000, bool realtime = false)
        : serverName(uniqueName("nwtest")), logPath(folder / (serverName + ".log")), realtime(realtime) {
        start(period, rate);
    }
    ~PrivateJackServer() { stop(); }
    PrivateJackServer(const PrivateJackServer&) = delete;
    PrivateJackServer& operator=(const PrivateJackServer&) = delete;

    const std::string& name() const noexcept { return serverName; }
    pid_t pid() const noexcept { return process ? process->id() : -1; }
    const std::filesystem::path& log() const noexcept { return logPath; }

    // Kills the server at once (SIGKILL), as a crash would, then clears what it left in /dev/shm.
    void kill() {
        if (!process) return;
        process->signal(SIGKILL);
        process->wait(5s);
        process.reset();
        if (!successor) clearRemains();
    }

    void stop() {
        if (!process) return;
        process->signal(SIGTERM);
        if (process->wait(5s)) {
            process.reset();
            return;
        }
        kill();
    }

private:
    // JACK allows 8 servers on a machine at once: while that many run (other runs' among them), this
    // one waits its turn, for a minute at most.
    void start(int period, int rate) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!launch(period, rate)) {
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("jackd " + serverName + ": too many JACK servers run on this machine");
            }
            std::this_thread::sleep_for(200ms);
        }
    }

    // False when the server could not start only because too many run already.
    bool launch(int period, int rate) {
        const auto jackd = jackdPath();
        if (!jackd) throw std::runtime_error("jackd is not installed");
        // The server's options, then the backend's after -d.
        std::vector<std::string> arguments{jackd->string(), "-n", serverName, realtime ? "-R" : "--no-realtime", "-S"};
        arguments.insert(arguments.end(), {"-t", "1000", "-d", "dummy", "-r", std::to_string(rate)});
        arguments.insert(arguments.end(), {"-p", std::to_string(period)});
        process = std::make_unique<ChildProcess>(arguments, logPath, true, SIGTERM);
        const bool answered = waitUntil([&] { return process->wait(0ms).has_value() || acceptsClients(); }, 10s);
        if (!answered || !process->running()) {
            stop();
            const std::string output = readText(logPath);
            if (output.find("Too many servers already active") != std::string::npos) return false;
            throw std::runtime_error("jackd " + serverName + " did not start: " + output);
        }
        return true;
    }

    bool acceptsClients() const {
        jack_set_error_function([](const char*) {});
        jack_set_info_function([](const char*) {});
        jack_status_t status{};
        jack_client_t* probe =
            jack_client_open(uniqueName("probe").c_str(),
                             static_cast<jack_options_t>(JackNoStartServer | JackServerName | JackUseExactName),
                             &status, serverName.c_str());
        if (probe == nullptr) return false;
        jack_client_close(probe);
        return true;
    }

    // A killed server leaves its shared memory registered under its pid and its clients' semaphores
    // behind. A server started under the same name takes over the dead one's registrations and
    // frees them when it stops; the semaphores carry this server's unique name.
    void clearRemains() {
        try {
            const PrivateJackServer heir(logPath.parent_path(), serverName);
        } catch (const std::exception&) {
        }
        const std::string prefix = "jack_sem." + std::to_string(::getuid()) + "_" + serverName + "_";
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
            if (entry.path().filename().string().rfind(prefix, 0) == 0) std::filesystem::remove(entry.path(), error);
        }
    }

    // The successor of a killed server, under its name.
    PrivateJackServer(const std::filesystem::path& folder, const std::string& name)
        : serverName(name), logPath(folder / (name + ".successor.log")), successor(true) {
        start(256, 48000);
    }

    std::string serverName;
    std::filesystem::path logPath;
    bool realtime = false;
    std::unique_ptr<ChildProcess> process;
    bool successor = false;
};

} // namespace livetest
