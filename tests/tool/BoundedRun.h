#pragma once

// Running ovhost on input that once ran away: the run is killed when it outlasts its time, its
// address space is capped, and what it held at most is measured, so that a fault shows as a failed
// test and never as a machine out of memory or a suite that does not end.

#include "tests/tool/ToolSupport.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

namespace tooltest {

// AddressSanitizer reserves terabytes of address space up front, so under it no cap is set and
// only the time and the peak bound a run.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool AddressSpaceCanBeCapped = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool AddressSpaceCanBeCapped = false;
#else
inline constexpr bool AddressSpaceCanBeCapped = true;
#endif
#else
inline constexpr bool AddressSpaceCanBeCapped = true;
#endif

// Under AddressSanitizer freed memory waits in quarantine, so a peak tells more than the program holds.
inline constexpr bool PeaksAreTheProgramsOwn = AddressSpaceCanBeCapped;

struct Limits {
    int seconds = 60;          // wall time before the run is killed
    std::size_t megabytes = 0; // address space; 0 for no cap
};

struct BoundedResult {
    Result run;
    bool finished = false; // within its time
    long peakKiB = 0;      // the most memory it was seen to have resident at once
};

// The peak resident memory of process `pid` so far (its VmHWM), or 0 once it is gone.
inline long residentPeakKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

// Runs ovhost with `args` as ovhost() does (stdin empty, stdout and stderr captured), within
// `limits`. The peak is read from the running process every few milliseconds, from the moment it
// is ovhost (a forked child's own count would include its parent's memory).
inline BoundedResult ovhostWithin(const Scratch& scratch, const std::vector<std::string>& args, Limits limits) {
    const std::string outPath = scratch.capture("stdout").string();
    const std::string errPath = scratch.capture("stderr").string();
    std::vector<std::string> all{OvhostPath.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    BoundedResult bounded;
    int started[2];
    if (::pipe2(started, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "cannot make a pipe";
        return bounded;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ADD_FAILURE() << "cannot fork";
        return bounded;
    }
    if (pid == 0) { // only calls that are safe between fork and exec
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) _exit(126);
        if (limits.megabytes != 0 && AddressSpaceCanBeCapped) {
            const rlimit space{limits.megabytes << 20, limits.megabytes << 20};
            ::setrlimit(RLIMIT_AS, &space);
        }
        // A second bound, should this process not be there to kill it.
        const rlimit cpu{static_cast<rlim_t>(limits.seconds) + 5, static_cast<rlim_t>(limits.seconds) + 5};
        ::setrlimit(RLIMIT_CPU, &cpu);
        ::execve(argv[0], argv.data(), environ);
        _exit(127);
    }
    // The pipe's end closes in the child when it becomes ovhost (or exits).
    ::close(started[1]);
    char ignored;
    while (::read(started[0], &ignored, 1) < 0 && errno == EINTR) {
    }
    ::close(started[0]);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.seconds);
    int wait = 0;
    for (;;) {
        bounded.peakKiB = std::max(bounded.peakKiB, residentPeakKiB(pid));
        const pid_t done = ::waitpid(pid, &wait, WNOHANG);
        if (done == pid) {
            bounded.finished = true;
            break;
        }
        if (done < 0) {
            ADD_FAILURE() << "cannot wait for " << argv[0];
            return bounded;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL); // our own child, by its pid
            ::waitpid(pid, &wait, 0);
            break;
        }
        const timespec pause{0, 2'000'000};
        ::nanosleep(&pause, nullptr);
    }
    bounded.run.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : 128 + (WIFSIGNALED(wait) ? WTERMSIG(wait) : 0);
    bounded.run.out = readFile(outPath);
    bounded.run.err = readFile(errPath);
    return bounded;
}

} // namespace tooltest
