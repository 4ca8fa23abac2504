// Times two commands against each other in pairs, for ratios that hold still on a shared machine:
//
//     paired_runs [OPTIONS] COMMAND_A... -- COMMAND_B...
//
// Each pair runs both commands back to back (A then B, the next pair B then A, so that neither
// always runs in the other's wake); the ratio A / B is taken pair by pair and its median and
// quartiles reported, with each command's median wall time and its peak resident size. Slow
// drifts of the machine's speed move both runs of a pair alike and so cancel in the ratio, where a
// best-of or a mean of separate runs takes them in.
//
// Options (before COMMAND_A):
//   --pairs N        pairs measured (default 7)
//   --warmup N       pairs run first and not counted, to fill the page cache (default 1)
//   --out-a PATH     standard output of A (default /dev/null); --out-b likewise
//   --clear-a PATH   a file removed before every run of A (repeatable): an output A writes, so that
//                    no run pays for freeing the last run's copy; --clear-b PATH likewise
//   --sync           flushes the system's written data to disk before every run, so that no run
//                    pays for writing back the last run's output
//   --accept LIST    exit statuses that count as success, comma-separated (default 0)
//   --timeout S      seconds a run may take before it is killed and the measurement fails (default 900)
//   --memory-mib M   address space a run may take (default 16384)
//   --machine        print one line of key=value pairs instead of the table
//
// The commands are run directly (no shell), with standard input from /dev/null. Wall time is the
// monotonic clock from just before the fork to the child's exit; the peak is the kernel's
// ru_maxrss of the child. What is done before a run (clearing, syncing, emptying the standard
// output's file) lies outside its time. Exit status 2 when a run fails, with the tail of its
// standard error.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

struct Options {
    int pairs = 7;
    int warmup = 1;
    std::string outA = "/dev/null";
    std::string outB = "/dev/null";
    std::vector<int> accepted{0};
    double timeout = 900;
    long memoryMib = 16384;
    bool machine = false;
    bool sync = false;
    std::vector<std::string> clearedA, clearedB;
    std::vector<std::string> commandA, commandB;
};

struct Run {
    double wall = 0; // seconds
    double cpu = 0;  // user and system seconds
    long peakKib = 0;
};

// Files of standard error kept while the runs last; removed however the program ends.
std::vector<std::string> temporaries;

void removeTemporaries() {
    for (const std::string& path : temporaries)
        std::remove(path.c_str());
}

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "paired_runs: %s\n", message.c_str());
    std::exit(2);
}

[[noreturn]] void usage() {
    fail(
        "usage: paired_runs [--pairs N] [--warmup N] [--out-a PATH] [--out-b PATH] [--clear-a PATH]\n"
        "                   [--clear-b PATH] [--sync] [--accept LIST] [--timeout S] [--memory-mib M] [--machine]\n"
        "                   COMMAND_A... -- COMMAND_B...");
}

long number(const char* text, long low, long high) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high) usage();
    return value;
}

std::vector<int> statusList(const char* text) {
    std::vector<int> statuses;
    std::string item;
    for (const char* p = text;; ++p) {
        if (*p == ',' || *p == '\0') {
            statuses.push_back(static_cast<int>(number(item.c_str(), 0, 255)));
            item.clear();
            if (*p == '\0') break;
        } else {
            item += *p;
        }
    }
    return statuses;
}

Options parse(int argc, char** argv) {
    Options options;
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0 && argv[i][2] != '\0'; ++i) {
        const std::string name = argv[i];
        if (name == "--machine") {
            options.machine = true;
            continue;
        }
        if (name == "--sync") {
            options.sync = true;
            continue;
        }
        if (i + 1 >= argc) usage();
        const char* value = argv[++i];
        if (name == "--pairs") {
            options.pairs = static_cast<int>(number(value, 1, 100000));
        } else if (name == "--warmup") {
            options.warmup = static_cast<int>(number(value, 0, 1000));
        } else if (name == "--out-a") {
            options.outA = value;
        } else if (name == "--out-b") {
            options.outB = value;
        } else if (name == "--clear-a") {
            options.clearedA.push_back(value);
        } else if (name == "--clear-b") {
            options.clearedB.push_back(value);
        } else if (name == "--accept") {
            options.accepted = statusList(value);
        } else if (name == "--timeout") {
            options.timeout = static_cast<double>(number(value, 1, 86400));
        } else if (name == "--memory-mib") {
            options.memoryMib = number(value, 16, 1 << 24);
        } else {
            usage();
        }
    }
    std::vector<std::string>* command = &options.commandA;
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0 && command == &options.commandA) {
            command = &options.commandB;
        } else {
            command->push_back(argv[i]);
        }
    }
    if (options.commandA.empty() || options.commandB.empty()) usage();
    return options;
}

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

// In the child: standard streams in place, memory bounded, then the command.
[[noreturn]] void startChild(const std::vector<std::string>& command, const std::string& out,
                             const std::string& errorPath, long memoryMib) {
    const int in = open("/dev/null", O_RDONLY);
    const int output = open(out.c_str(), O_WRONLY | O_CREAT, 0644); // emptied before the clock started
    const int error = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || output < 0 || error < 0) _exit(126);
    dup2(in, 0);
    dup2(output, 1);
    dup2(error, 2);
    close(in);
    close(output);
    close(error);
    const rlim_t limit = static_cast<rlim_t>(memoryMib) << 20;
    const rlimit bound{limit, limit};
    setrlimit(RLIMIT_AS, &bound);
    std::vector<char*> words;
    for (const std::string& word : command)
        words.push_back(const_cast<char*>(word.c_str()));
    words.push_back(nullptr);
    execvp(words[0], words.data());
    std::fprintf(stderr, "cannot run %s: %s\n", words[0], std::strerror(errno));
    _exit(127);
}

std::string tailOf(const std::string& path) {
    std::string text;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) != 0;)
            text.append(buffer, got);
        std::fclose(file);
    }
    if (text.size() > 2000) text = "..." + text.substr(text.size() - 2000);
    return text;
}

// Before a run, untimed: the outputs of the command's last run go, and written data reaches the disk.
void prepare(const Options& options, const std::vector<std::string>& cleared, const std::string& out) {
    for (const std::string& path : cleared) {
        if (unlink(path.c_str()) != 0 && errno != ENOENT) fail("cannot remove " + path + ": " + std::strerror(errno));
    }
    if (out != "/dev/null") {
        const int file = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (file < 0) fail("cannot create " + out + ": " + std::strerror(errno));
        close(file);
    }
    if (options.sync) ::sync();
}

// One run of `command`, waited for with a bound on its time. SIGCHLD is blocked, so its arrival is
// taken with sigtimedwait the moment the child ends: no polling interval blurs short runs.
Run runOnce(const std::vector<std::string>& command, const std::vector<std::string>& cleared, const std::string& out,
            const std::string& errorPath, const Options& options) {
    prepare(options, cleared, out);
    sigset_t childSignal;
    sigemptyset(&childSignal);
    sigaddset(&childSignal, SIGCHLD);
    const double start = now();
    const pid_t pid = fork();
    if (pid < 0) fail(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        sigprocmask(SIG_UNBLOCK, &childSignal, nullptr);
        startChild(command, out, errorPath, options.memoryMib);
    }
    const double deadline = start + options.timeout;
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        if (done < 0) fail(std::string("wait: ") + std::strerror(errno));
        const double left = deadline - now();
        if (left <= 0) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            fail("timed out after " + std::to_string(static_cast<long>(options.timeout)) + " s: " + joined(command));
        }
        const double wait = std::min(left, 1.0);
        timespec bound{static_cast<time_t>(wait),
                       static_cast<long>((wait - static_cast<double>(static_cast<time_t>(wait))) * 1e9)};
        sigtimedwait(&childSignal, nullptr, &bound);
    }
    const double wall = now() - start;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (std::find(options.accepted.begin(), options.accepted.end(), code) == options.accepted.end()) {
        fail("exit status " + std::to_string(code) + " from: " + joined(command) + "\n" + tailOf(errorPath));
    }
    return {wall, seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_maxrss};
}

// The value at fraction `p` of the sorted values, interpolating between neighbours.
double quantile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const double at = p * static_cast<double>(values.size() - 1);
    const auto below = static_cast<std::size_t>(at);
    if (below + 1 >= values.size()) return values.back();
    return values[below] + (values[below + 1] - values[below]) * (at - static_cast<double>(below));
}

struct Side {
    std::vector<double> walls, cpus;
    long peakKib = 0;
    void add(const Run& run) {
        walls.push_back(run.wall);
        cpus.push_back(run.cpu);
        peakKib = std::max(peakKib, run.peakKib);
    }
};

void report(const Options& options, const Side& a, const Side& b, const std::vector<double>& ratios) {
    const double ratio = quantile(ratios, 0.5), q1 = quantile(ratios, 0.25), q3 = quantile(ratios, 0.75);
    if (options.machine) {
        std::printf(
            "ratio=%.4f ratio_q1=%.4f ratio_q3=%.4f a_s=%.4f b_s=%.4f a_cpu_s=%.4f b_cpu_s=%.4f "
            "a_kib=%ld b_kib=%ld pairs=%zu\n",
            ratio, q1, q3, quantile(a.walls, 0.5), quantile(b.walls, 0.5), quantile(a.cpus, 0.5), quantile(b.cpus, 0.5),
            a.peakKib, b.peakKib, ratios.size());
        return;
    }
    std::printf("A: %s\nB: %s\n", joined(options.commandA).c_str(), joined(options.commandB).c_str());
    std::printf("%zu pairs after %d warm-up, in turn A B and B A\n", ratios.size(), options.warmup);
    std::printf("     median s      q1 s      q3 s   cpu s   peak KiB\n");
    for (const auto& [name, side] : {std::pair<const char*, const Side*>{"A", &a}, {"B", &b}}) {
        std::printf("%s  %10.4f %9.4f %9.4f %7.3f %10ld\n", name, quantile(side->walls, 0.5),
                    quantile(side->walls, 0.25), quantile(side->walls, 0.75), quantile(side->cpus, 0.5), side->peakKib);
    }
    std::printf("A/B  %.3f  (quartiles %.3f to %.3f)\n", ratio, q1, q3);
}

std::string errorFile(const char* side) {
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/paired-runs-" +
           std::to_string(getpid()) + "-" + side + ".err";
}

} // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    sigset_t childSignal;
    sigemptyset(&childSignal);
    sigaddset(&childSignal, SIGCHLD);
    sigprocmask(SIG_BLOCK, &childSignal, nullptr);
    const std::string errorA = errorFile("a"), errorB = errorFile("b");
    temporaries = {errorA, errorB};
    std::atexit(removeTemporaries);
    Side a, b;
    std::vector<double> ratios;
    for (int pair = 0; pair < options.warmup + options.pairs; ++pair) {
        Run runA, runB;
        if (pair % 2 == 0) {
            runA = runOnce(options.commandA, options.clearedA, options.outA, errorA, options);
            runB = runOnce(options.commandB, options.clearedB, options.outB, errorB, options);
        } else {
            runB = runOnce(options.commandB, options.clearedB, options.outB, errorB, options);
            runA = runOnce(options.commandA, options.clearedA, options.outA, errorA, options);
        }
        if (pair < options.warmup) continue;
        a.add(runA);
        b.add(runB);
        ratios.push_back(runA.wall / runB.wall);
    }
    report(options, a, b, ratios);
    return 0;
}
