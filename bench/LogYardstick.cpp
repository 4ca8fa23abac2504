// The limit `ovhost log` is measured against: a standalone one-pass converter from a Standard MIDI
// File to the event log, with no plugin, no host and nothing of the project's code, whose output
// is byte for byte what `ovhost log` writes with the same rate and block size:
//
//     log_yardstick [--sample-rate R] [--block-size B | --block-sizes B,...] IN.mid OUT.txt
//
// It reads the whole file, merges the tracks (earliest tick first, then the lower track, then the
// order within the track), applies tempo changes from any track to all from their tick on, stamps
// each message with its nearest sample (exact arithmetic, an exact half rounding up), and writes
// the header and one line per message through a large buffer of its own. The sample rate defaults
// to 48000 and the block size, which only the header names, to 256 (the first of a list).
//
// The file's rules are those of the tool: running status for channel messages, cancelled by meta
// and system exclusive events; a system exclusive without its F7 is continued by the F7 packets
// that follow it in its track; an F7 packet continuing nothing is sent as it stands (an empty one
// is nothing); meta events other than tempo and end of track are passed over. Damage is reported
// in one line with exit status 2 (not in the tool's words: only valid files are compared).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

__extension__ typedef unsigned __int128 Wide;

constexpr std::size_t LongestMessage = 16 * 1024 * 1024;
constexpr std::size_t OutputBytes = 1 << 20;

struct Failure {
    std::string what;
};

// Each byte's field, two lowercase hex digits and a blank.
struct FieldTable {
    char field[256][3];
};
constexpr FieldTable Fields = [] {
    FieldTable table{};
    const char* hex = "0123456789abcdef";
    for (int i = 0; i < 256; ++i) {
        table.field[i][0] = hex[i >> 4];
        table.field[i][1] = hex[i & 15];
        table.field[i][2] = ' ';
    }
    return table;
}();

std::vector<uint8_t> readWhole(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) throw Failure{"cannot open"};
    std::vector<uint8_t> bytes;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long size = std::ftell(file);
        if (size > 0) bytes.resize(static_cast<std::size_t>(size));
        std::fseek(file, 0, SEEK_SET);
    }
    const std::size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    if (got != bytes.size()) throw Failure{"cannot read"};
    return bytes;
}

uint32_t bigEndian(const uint8_t* p, int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | p[i];
    return value;
}

// One track chunk, read event by event up to the next message, tempo change or end.
struct Track {
    enum Kind { Message, Tempo, End };

    const uint8_t* p;
    const uint8_t* end;
    uint64_t tick = 0;
    uint8_t running = 0;
    Kind kind = End;
    const uint8_t* bytes = nullptr; // the current message
    std::size_t size = 0;
    uint32_t tempo = 0;
    uint8_t channel[3] = {};
    std::vector<uint8_t> gathered; // a system exclusive, put together

    uint8_t next() {
        if (p == end) throw Failure{"truncated event"};
        return *p++;
    }
    uint32_t number() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const uint8_t byte = next();
            value = value << 7 | (byte & 0x7F);
            if ((byte & 0x80) == 0) return value;
        }
        throw Failure{"variable-length number longer than 4 bytes"};
    }
    const uint8_t* take(uint32_t length) {
        if (length > static_cast<std::size_t>(end - p)) throw Failure{"truncated event"};
        const uint8_t* data = p;
        p += length;
        return data;
    }

    void channelMessage(uint8_t status, int have) {
        const int length = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 2 : 3;
        while (have < length) {
            const uint8_t data = next();
            if (data >= 0x80) throw Failure{"expected a data byte"};
            channel[have++] = data;
        }
        bytes = channel;
        size = static_cast<std::size_t>(length);
        kind = Message;
    }

    // F0 and its data, then the continuation packets while it lacks its F7.
    void systemExclusive() {
        const uint32_t length = number();
        const uint8_t* data = take(length);
        gathered.assign(1, 0xF0);
        gathered.insert(gathered.end(), data, data + length);
        while (gathered.back() != 0xF7 && p != end) {
            const uint8_t* const before = p;
            const uint64_t at = tick;
            tick += number();
            if (next() != 0xF7) { // anything else ends it unterminated, and is read next time
                p = before;
                tick = at;
                break;
            }
            const uint32_t more = number();
            const uint8_t* rest = take(more);
            if (gathered.size() + more > LongestMessage) throw Failure{"message too long"};
            gathered.insert(gathered.end(), rest, rest + more);
        }
        bytes = gathered.data();
        size = gathered.size();
        kind = Message;
    }

    void advance() {
        for (;;) {
            if (p == end) {
                kind = End;
                return;
            }
            tick += number();
            const uint8_t first = next();
            if (first < 0x80) {
                if (running == 0) throw Failure{"running status with no status"};
                channel[0] = running;
                channel[1] = first;
                channelMessage(running, 2);
                return;
            }
            if (first < 0xF0) {
                running = first;
                channel[0] = first;
                channelMessage(first, 1);
                return;
            }
            if (first == 0xF0) {
                running = 0;
                systemExclusive();
                return;
            }
            if (first == 0xF7) {
                running = 0;
                const uint32_t length = number();
                bytes = take(length);
                size = length;
                if (length == 0) continue;
                kind = Message;
                return;
            }
            if (first != 0xFF) throw Failure{"unsupported status byte"};
            running = 0;
            const uint8_t type = next();
            const uint32_t length = number();
            const uint8_t* data = take(length);
            if (type == 0x2F) {
                kind = End;
                return;
            }
            if (type == 0x51) {
                if (length != 3) throw Failure{"tempo event of the wrong length"};
                tempo = bigEndian(data, 3);
                kind = Tempo;
                return;
            }
        }
    }
};

// Tick to nearest sample under the tempo changes met so far: the time of the latest change is
// kept exactly, as a count of 1/denominator seconds.
class Clock {
public:
    Clock(uint16_t division, uint32_t rate) : rate(rate) {
        if ((division & 0x8000) == 0) {
            if (division == 0) throw Failure{"zero ticks per quarter note"};
            metrical = true;
            perTick = 500'000;
            denominator = uint64_t{1'000'000} * division;
            return;
        }
        const int frames = 256 - (division >> 8);
        const int ticksPerFrame = division & 0xFF;
        if ((frames != 24 && frames != 25 && frames != 29 && frames != 30) || ticksPerFrame == 0) {
            throw Failure{"unsupported SMPTE division"};
        }
        perTick = frames == 29 ? 1001 : 1;
        denominator = static_cast<uint64_t>(frames == 29 ? 30'000 : frames) * static_cast<uint64_t>(ticksPerFrame);
    }

    void setTempo(uint64_t tick, uint32_t tempo) {
        if (!metrical) return;
        base += Wide{tick - baseTick} * perTick;
        baseTick = tick;
        perTick = tempo;
    }

    uint64_t sampleAt(uint64_t tick) const {
        const Wide time = base + Wide{tick - baseTick} * perTick;
        const Wide dividend = time * rate * 2 + denominator;
        const Wide divisor = Wide{denominator} * 2;
        if ((dividend >> 64) == 0) return static_cast<uint64_t>(dividend) / static_cast<uint64_t>(divisor);
        const Wide sample = dividend / divisor;
        if ((sample >> 63) != 0) throw Failure{"sample position beyond 63 bits"};
        return static_cast<uint64_t>(sample);
    }

private:
    uint32_t rate;
    bool metrical = false;
    uint64_t perTick = 0; // numerator of a tick's length in seconds
    uint64_t denominator = 1;
    uint64_t baseTick = 0;
    Wide base = 0; // time of baseTick, times the denominator
};

// The log's text, gathered in a large buffer and written a buffer at a time.
class LogOutput {
public:
    explicit LogOutput(std::FILE* file) : file(file), buffer(OutputBytes) {}

    void text(const char* data, std::size_t length) {
        if (OutputBytes - used < length) flush();
        if (length > OutputBytes) {
            std::fwrite(data, 1, length, file);
            return;
        }
        std::memcpy(buffer.data() + used, data, length);
        used += length;
    }

    // The time right-aligned in at least 8 characters, ", ", "xx " per byte, CR LF.
    void record(int32_t time, const uint8_t* bytes, std::size_t size) {
        if (size > 4096) { // a long system exclusive goes through in pieces
            recordStart(time);
            for (std::size_t i = 0; i < size; ++i)
                text(Fields.field[bytes[i]], 3);
            text("\r\n", 2);
            return;
        }
        if (OutputBytes - used < 16 + 3 * size) flush();
        char* out = buffer.data() + used;
        out = timeField(out, time);
        for (std::size_t i = 0; i < size; ++i, out += 3)
            std::memcpy(out, Fields.field[bytes[i]], 3);
        out[0] = '\r';
        out[1] = '\n';
        used = static_cast<std::size_t>(out + 2 - buffer.data());
    }

    void flush() {
        if (used != 0 && std::fwrite(buffer.data(), 1, used, file) != used) throw Failure{"cannot write the log"};
        used = 0;
    }

private:
    static constexpr const char* Pairs =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";

    // Digits are written backwards from the field's end over eight blanks laid first, so that
    // no copy has a length known only at run time.
    static char* timeField(char* out, int32_t time) {
        uint32_t magnitude = time < 0 ? 0u - static_cast<uint32_t>(time) : static_cast<uint32_t>(time);
        int length = time < 0 ? 2 : 1;
        for (uint32_t bound = 10; length < 11 && magnitude >= bound; bound *= 10) {
            ++length;
            if (bound == 1'000'000'000) break;
        }
        std::memcpy(out, "        ", 8);
        char* const end = out + (length > 8 ? length : 8);
        char* p = end;
        while (magnitude >= 100) {
            p -= 2;
            std::memcpy(p, Pairs + 2 * (magnitude % 100), 2);
            magnitude /= 100;
        }
        if (magnitude >= 10) {
            p -= 2;
            std::memcpy(p, Pairs + 2 * magnitude, 2);
        } else {
            *--p = static_cast<char>('0' + magnitude);
        }
        if (time < 0) p[-1] = '-';
        end[0] = ',';
        end[1] = ' ';
        return end + 2;
    }
    void recordStart(int32_t time) {
        char start[16];
        const char* end = timeField(start, time);
        text(start, static_cast<std::size_t>(end - start));
    }

    std::FILE* file;
    std::vector<char> buffer;
    std::size_t used = 0;
};

struct Arguments {
    uint32_t rate = 48000;
    int32_t blockSize = 256;
    const char* input = nullptr;
    const char* output = nullptr;
};

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: log_yardstick [--sample-rate R] [--block-size B | --block-sizes B,...] IN.mid OUT.txt\n");
    std::exit(2);
}

Arguments parse(int argc, char** argv) {
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if ((word == "--sample-rate" || word == "--block-size" || word == "--block-sizes") && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long value = std::strtoul(argv[++i], &end, 10);
            if (end == argv[i] || value == 0 || value > 10'000'000 || (*end != '\0' && *end != ',')) usage();
            if (word == "--sample-rate") {
                arguments.rate = static_cast<uint32_t>(value);
            } else {
                arguments.blockSize = static_cast<int32_t>(value);
            }
        } else if (arguments.input == nullptr) {
            arguments.input = argv[i];
        } else if (arguments.output == nullptr) {
            arguments.output = argv[i];
        } else {
            usage();
        }
    }
    if (arguments.output == nullptr) usage();
    return arguments;
}

// The header's fields and the track chunks, in file order.
std::vector<Track> tracksOf(const std::vector<uint8_t>& file, uint16_t& division) {
    if (file.size() < 14 || std::memcmp(file.data(), "MThd", 4) != 0) throw Failure{"no MThd header"};
    const uint32_t headerLength = bigEndian(file.data() + 4, 4);
    if (headerLength < 6 || headerLength > file.size() - 8) throw Failure{"bad header length"};
    if (bigEndian(file.data() + 8, 2) > 1) throw Failure{"unsupported format"};
    const uint32_t declared = bigEndian(file.data() + 10, 2);
    division = static_cast<uint16_t>(bigEndian(file.data() + 12, 2));
    std::vector<Track> tracks;
    std::size_t at = 8 + headerLength;
    while (tracks.size() < declared) {
        if (file.size() - at < 8) throw Failure{"missing or truncated track"};
        const uint32_t length = bigEndian(file.data() + at + 4, 4);
        if (length > file.size() - at - 8) throw Failure{"truncated chunk"};
        if (std::memcmp(file.data() + at, "MTrk", 4) == 0) {
            Track& track = tracks.emplace_back();
            track.p = file.data() + at + 8;
            track.end = track.p + length;
        }
        at += 8 + std::size_t{length};
    }
    return tracks;
}

// The merge: a heap of track numbers, earliest (tick, track) on top.
class Merge {
public:
    explicit Merge(std::vector<Track>& tracks) : tracks(tracks) {
        for (uint32_t i = 0; i < tracks.size(); ++i) {
            tracks[i].advance();
            if (tracks[i].kind != Track::End) heap.push_back(i);
        }
        for (std::size_t i = heap.size() / 2; i-- > 0;)
            siftDown(i);
    }
    bool empty() const { return heap.empty(); }
    Track& top() { return tracks[heap[0]]; }
    // Moves the top track on to its next event and restores the order.
    void advanceTop() {
        top().advance();
        if (top().kind == Track::End) {
            heap[0] = heap.back();
            heap.pop_back();
        }
        if (!heap.empty()) siftDown(0);
    }

private:
    bool before(uint32_t a, uint32_t b) const {
        return tracks[a].tick != tracks[b].tick ? tracks[a].tick < tracks[b].tick : a < b;
    }
    void siftDown(std::size_t hole) {
        const uint32_t moving = heap[hole];
        for (;;) {
            std::size_t child = 2 * hole + 1;
            if (child >= heap.size()) break;
            if (child + 1 < heap.size() && before(heap[child + 1], heap[child])) ++child;
            if (!before(heap[child], moving)) break;
            heap[hole] = heap[child];
            hole = child;
        }
        heap[hole] = moving;
    }

    std::vector<Track>& tracks;
    std::vector<uint32_t> heap;
};

void convert(const Arguments& arguments) {
    const std::vector<uint8_t> file = readWhole(arguments.input);
    uint16_t division = 0;
    std::vector<Track> tracks = tracksOf(file, division);
    Clock clock(division, arguments.rate);
    std::FILE* out = std::fopen(arguments.output, "wb");
    if (out == nullptr) throw Failure{std::string("cannot create ") + arguments.output};
    LogOutput log(out);
    char header[256];
    const int length =
        std::snprintf(header, sizeof header, "Orvalis MIDI Event log\r\nSamplerate:%f\r\nBlock Size:%d\r\n",
                      static_cast<double>(static_cast<float>(arguments.rate)), static_cast<int>(arguments.blockSize));
    log.text(header, static_cast<std::size_t>(length));
    for (Merge merge(tracks); !merge.empty(); merge.advanceTop()) {
        Track& track = merge.top();
        if (track.kind == Track::Tempo) {
            clock.setTempo(track.tick, track.tempo);
            continue;
        }
        // The log holds the low 32 bits of the position, as a signed number.
        const auto time = static_cast<int32_t>(static_cast<uint32_t>(clock.sampleAt(track.tick)));
        log.record(time, track.bytes, track.size);
    }
    log.flush();
    if (std::fclose(out) != 0) throw Failure{"cannot write the log"};
}

} // namespace

int main(int argc, char** argv) {
    const Arguments arguments = parse(argc, argv);
    try {
        convert(arguments);
    } catch (const Failure& failure) {
        std::fprintf(stderr, "log_yardstick: %s: %s\n", arguments.input, failure.what.c_str());
        return 2;
    }
    return 0;
}
