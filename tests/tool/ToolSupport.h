#pragma once

// Running the built ovhost as a user runs it, in a scratch folder of each test's own, and building
// the MIDI files and event logs it is given byte by byte.

#include "tests/host/SmfTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

extern char** environ;

namespace tooltest {

using Bytes = std::vector<std::uint8_t>;

inline const std::filesystem::path OvhostPath = OVHOST_PATH;
inline const std::filesystem::path ModulePath = NOTEWARDEN_MODULE_PATH;
inline const std::filesystem::path ExamplesDir = EXAMPLES_DIR;

// ---- files ----

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A folder of the running test's own under the system temp folder, removed afterwards. What the
// tool prints is captured in a hidden subfolder, so names() shows only what a test put there and
// what the tool wrote.
class Scratch {
public:
    Scratch() {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("notewarden-tool-") + test->test_suite_name() + "-" + test->name() + "-" +
                           std::to_string(::getpid());
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        root = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / CaptureFolder);
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    std::filesystem::path path(const std::string& name) const { return root / name; }
    template <class Content>
    std::filesystem::path write(const std::string& name, const Content& content) const {
        writeFile(path(name), content);
        return path(name);
    }
    // The names in the folder (the capture folder left out), sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> all;
        for (const auto& entry : std::filesystem::directory_iterator(root)) {
            if (entry.path().filename() != CaptureFolder) all.push_back(entry.path().filename());
        }
        std::sort(all.begin(), all.end());
        return all;
    }
    std::filesystem::path capture(const std::string& name) const { return root / CaptureFolder / name; }

private:
    static constexpr const char* CaptureFolder = ".captured";
    std::filesystem::path root;
};

// ---- running the tool ----

struct Result {
    int status = -1; // the exit status; 128 + the signal when killed by one
    std::string out;
    std::string err;
};

inline void PrintTo(const Result& run, std::ostream* out) {
    *out << "{status " << run.status << ", stdout \"" << run.out << "\", stderr \"" << run.err << "\"}";
}

// How a program is started: in a working folder, with standard input from a file and with
// variables added to the environment.
struct RunOptions {
    std::filesystem::path workingFolder;
    std::filesystem::path input = "/dev/null";
    int inputDescriptor = -1;             // instead of `input`: a pipe's read end, say
    std::vector<std::string> environment; // "NAME=value"
};

// A program started with stdout and stderr captured separately; finish() waits for it.
class Spawned {
public:
    Spawned(const Scratch& scratch, const std::filesystem::path& program, const std::vector<std::string>& args,
            const RunOptions& options = {})
        : outPath(scratch.capture("stdout").string()), errPath(scratch.capture("stderr").string()) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (options.inputDescriptor >= 0) {
            posix_spawn_file_actions_adddup2(&actions, options.inputDescriptor, 0);
        } else {
            posix_spawn_file_actions_addopen(&actions, 0, options.input.c_str(), O_RDONLY, 0);
        }
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!options.workingFolder.empty())
            posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());

        std::vector<std::string> all{program.string()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : all)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<std::string> variables = options.environment;
        for (char** variable = environ; *variable != nullptr; ++variable)
            variables.emplace_back(*variable);
        std::vector<char*> envp;
        for (std::string& variable : variables)
            envp.push_back(variable.data());
        envp.push_back(nullptr);

        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << argv[0] << ": error " << spawned;
            pid = -1;
        }
    }
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;
    ~Spawned() {
        if (pid > 0) finish();
    }

    pid_t id() const noexcept { return pid; }

    Result finish() {
        Result run;
        if (pid <= 0) return run;
        int wait = 0;
        const pid_t waited = ::waitpid(pid, &wait, 0);
        pid = -1;
        if (waited <= 0) {
            ADD_FAILURE() << "cannot wait for the program";
            return run;
        }
        run.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : 128 + (WIFSIGNALED(wait) ? WTERMSIG(wait) : 0);
        run.out = readFile(outPath);
        run.err = readFile(errPath);
        return run;
    }

private:
    std::string outPath, errPath;
    pid_t pid = -1;
};

// Runs ovhost with `args`, stdin empty (unless the options say otherwise) and stdout and stderr
// captured separately.
inline Result ovhost(const Scratch& scratch, const std::vector<std::string>& args, const RunOptions& options) {
    return Spawned(scratch, OvhostPath, args, options).finish();
}

inline Result ovhost(const Scratch& scratch, const std::vector<std::string>& args,
                     const std::filesystem::path& workingFolder = {}) {
    RunOptions options;
    options.workingFolder = workingFolder;
    return ovhost(scratch, args, options);
}

// A pipe whose write end the test keeps: the program's standard input.
class InputPipe {
public:
    InputPipe() {
        if (::pipe2(ends, O_CLOEXEC) != 0) ADD_FAILURE() << "cannot make a pipe";
    }
    ~InputPipe() {
        closeReadEnd();
        closeWriteEnd();
    }
    InputPipe(const InputPipe&) = delete;
    InputPipe& operator=(const InputPipe&) = delete;

    int readEnd() const noexcept { return ends[0]; }
    // Once the program holds its copy.
    void closeReadEnd() noexcept { close(ends[0]); }
    void write(const std::string& bytes) {
        if (::write(ends[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            ADD_FAILURE() << "cannot write to the pipe";
    }
    void closeWriteEnd() noexcept { close(ends[1]); }

private:
    static void close(int& end) noexcept {
        if (end >= 0) ::close(end);
        end = -1;
    }
    int ends[2] = {-1, -1};
};

// ---- MIDI files ----

using smftest::bigEndian;
using smftest::chunk;
using smftest::header;
using smftest::join;

// A variable-length number: seven bits a byte, high bit set on all but the last.
inline Bytes vlq(std::uint32_t value) {
    Bytes bytes{static_cast<std::uint8_t>(value & 0x7F)};
    while (value >>= 7)
        bytes.insert(bytes.begin(), static_cast<std::uint8_t>(0x80 | (value & 0x7F)));
    return bytes;
}

// The events of one track chunk, given at absolute ticks in order; the deltas are worked out.
class Track {
public:
    // An event at `tick`: the delta, then `bytes` as they stand (a status and its data, data alone
    // under running status, or a whole sysex or meta event).
    Track& at(std::uint64_t tick, const Bytes& bytes) {
        body = join({body, vlq(static_cast<std::uint32_t>(tick - now)), bytes});
        now = tick;
        return *this;
    }
    Track& tempo(std::uint64_t tick, std::uint32_t microsecondsPerQuarter) {
        return at(tick, join({{0xFF, 0x51, 0x03}, bigEndian(microsecondsPerQuarter, 3)}));
    }
    // Bytes as they stand, without a delta.
    Track& raw(const Bytes& bytes) {
        body = join({body, bytes});
        return *this;
    }
    // The chunk, closed with an end-of-track event at the last tick.
    Bytes chunk() const { return tooltest::chunk("MTrk", join({body, {0x00, 0xFF, 0x2F, 0x00}})); }
    // The chunk exactly as built, without an end-of-track event.
    Bytes openChunk() const { return tooltest::chunk("MTrk", body); }

private:
    Bytes body;
    std::uint64_t now = 0;
};

inline Bytes midiFile(std::uint16_t format, std::uint16_t division, std::initializer_list<Track> tracks) {
    Bytes file = header(format, static_cast<std::uint16_t>(tracks.size()), division);
    for (const Track& track : tracks) {
        const Bytes body = track.chunk();
        file.insert(file.end(), body.begin(), body.end());
    }
    return file;
}

// SMPTE division words: the frame rate negated in the high byte, ticks per frame in the low.
constexpr std::uint16_t smpte(int framesPerSecond, int ticksPerFrame) {
    return static_cast<std::uint16_t>(((256 - framesPerSecond) & 0xFF) << 8 | ticksPerFrame);
}

// ---- event logs ----

struct Record {
    std::int64_t sample;
    Bytes bytes;
};

// One record line as the logger writes it.
inline std::string recordLine(std::int64_t sample, const Bytes& bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%8lld, ", static_cast<long long>(sample));
    std::string line = text;
    for (std::uint8_t byte : bytes) {
        std::snprintf(text, sizeof text, "%02x ", static_cast<unsigned>(byte));
        line += text;
    }
    return line + "\r\n";
}

// A whole log as the logger writes it.
inline std::string logText(int sampleRate, int blockSize, const std::vector<Record>& records) {
    std::string text = "Orvalis MIDI Event log\r\nSamplerate:" + std::to_string(sampleRate) +
                       ".000000\r\nBlock Size:" + std::to_string(blockSize) + "\r\n";
    for (const Record& record : records)
        text += recordLine(record.sample, record.bytes);
    return text;
}

// The lines of `text`, without their line ends.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        all.push_back(line);
    return all;
}

// What `log` or `play` printed on standard error besides its one-line summary ("ovhost log: ..."),
// which is expected to be the last line; text without a summary comes back with a marker so that
// a missing summary fails the comparison it feeds.
inline std::string withoutSummary(const std::string& err, const std::string& command) {
    const std::string summary = "ovhost " + command + ": ";
    const std::size_t start = err.rfind('\n', err.size() >= 2 ? err.size() - 2 : 0);
    const std::size_t lineStart = (start == std::string::npos || err.size() < 2) ? 0 : start + 1;
    if (err.compare(lineStart, summary.size(), summary) != 0) return err + "[no summary line]";
    return err.substr(0, lineStart);
}

} // namespace tooltest
