// Makes a variant of an event log for the benchmarks, keeping its header and every line's bytes:
//
//     log_variant shift OFFSET IN.txt OUT.txt   every time moved by OFFSET samples
//     log_variant jitter SEED IN.txt OUT.txt    a log as another route might have timed it
//     log_variant lossy SEED IN.txt OUT.txt     the same, and messages lost and doubled on the way
//
// `shift` makes a log whose times have as many digits as wanted (10 with an offset of 10^9) with
// the same records and spacing. `jitter` moves one record in eight later by 1 to 3 samples (never
// past the next record); `lossy` also drops one record in 20,000 and repeats one in 20,000. Both
// are drawn from SEED, the same each time: something for `diff` to find. Times are written as the
// logger writes them, right-aligned in at least 8 characters; a line that is no record of that
// form is copied as it is.

#include <sys/types.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The time at the start of `line` and where its ", ..." part begins; false for other lines.
bool splitRecord(const std::string& line, int64_t& time, std::size_t& rest) {
    std::size_t i = 0;
    while (i < line.size() && line[i] == ' ')
        ++i;
    const bool negative = i < line.size() && line[i] == '-';
    if (negative) ++i;
    const std::size_t digits = i;
    int64_t value = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9' && i - digits < 12; ++i)
        value = value * 10 + (line[i] - '0');
    if (i == digits || i >= line.size() || line[i] != ',') return false;
    time = negative ? -value : value;
    rest = i;
    return true;
}

bool putRecord(std::FILE* out, int64_t time, const std::string& line, std::size_t rest) {
    if (time < INT32_MIN || time > INT32_MAX) return false;
    std::fprintf(out, "%8" PRId64, time);
    std::fwrite(line.data() + rest, 1, line.size() - rest, out);
    return true;
}

bool readLine(std::FILE* in, std::string& line) {
    static char* buffer = nullptr;
    static std::size_t capacity = 0;
    const ssize_t length = getline(&buffer, &capacity, in);
    if (length <= 0) return false;
    line.assign(buffer, static_cast<std::size_t>(length));
    return true;
}

uint64_t mix(uint64_t x) {
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
    return x ^ (x >> 31);
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 5 ? argv[1] : "";
    if (mode != "shift" && mode != "jitter" && mode != "lossy") {
        std::fprintf(stderr, "usage: log_variant shift OFFSET | jitter SEED | lossy SEED  IN.txt OUT.txt\n");
        return 2;
    }
    const bool shift = mode == "shift", lossy = mode == "lossy";
    const int64_t number = std::strtoll(argv[2], nullptr, 10);
    std::FILE* in = std::fopen(argv[3], "rb");
    std::FILE* out = std::fopen(argv[4], "wb");
    if (in == nullptr || out == nullptr) {
        std::perror(in == nullptr ? argv[3] : argv[4]);
        return 2;
    }
    // Written in 64 KiB pieces, as the logger writes its log, so that a variant lies in the page
    // cache as its original does: written in the C library's 4 KiB pieces, it was held in small
    // pages, and the kernel's copies in reading it back cost about a quarter more than its length
    // explains.
    static char outBuffer[64 * 1024];
    std::setvbuf(out, outBuffer, _IOFBF, sizeof outBuffer);
    std::string line, next;
    for (int i = 0; i < 3 && readLine(in, line); ++i)
        std::fwrite(line.data(), 1, line.size(), out);
    // One record ahead, so that a record moved later never passes the next.
    bool have = readLine(in, line);
    for (uint64_t index = 0; have; ++index) {
        const bool haveNext = readLine(in, next);
        int64_t time = 0, nextTime = 0;
        std::size_t rest = 0, nextRest = 0;
        bool written = true;
        if (!splitRecord(line, time, rest)) {
            std::fwrite(line.data(), 1, line.size(), out);
        } else if (shift) {
            written = putRecord(out, time + number, line, rest);
        } else {
            const uint64_t draw = mix(static_cast<uint64_t>(number) * 0x9E3779B97F4A7C15u + index);
            if (draw % 8 == 0) {
                const int64_t limit = haveNext && splitRecord(next, nextTime, nextRest) ? nextTime : INT64_MAX;
                time = std::min<int64_t>(time + 1 + static_cast<int64_t>(draw / 8 % 3), std::max(limit, time));
            }
            if (!lossy || draw % 20'000 != 1) written = putRecord(out, time, line, rest);
            if (lossy && draw % 20'000 == 2) written = written && putRecord(out, time, line, rest);
        }
        if (!written) {
            std::fprintf(stderr, "log_variant: a time leaves 32 bits\n");
            return 2;
        }
        line.swap(next);
        have = haveNext;
    }
    std::fclose(in);
    if (std::fclose(out) != 0) {
        std::perror(argv[4]);
        return 2;
    }
    return 0;
}
