// The limit `ovhost play` is measured against: a standalone one-pass converter from an event log to
// a Standard MIDI File, with no plugin, no host and nothing of the project's code, whose output is
// byte for byte what `ovhost play` writes at the same sample rate:
//
//     play_yardstick [--sample-rate R] LOG.txt OUT.mid
//
// It reads the log once, in large blocks; skips the three header lines; takes each record (blanks,
// a signed 32-bit decimal time, blanks, a comma, byte fields of one or two hex digits with an
// optional 0x, separated by blanks; any other line is passed over); unwraps each 32-bit time to the
// position nearest the previous record's; and writes each message at its position, or where the
// file already stands when that has passed, through a buffer of its own.
//
// The file is format 0 with one track: the division and tempo that make a tick exactly one sample
// where some division up to 32767 can (the tempo nearest 120 beats a minute from below), otherwise
// the finest division with the longest tempo whose tick is no longer than a sample; each message at
// the first tick that reads back as its sample. A channel message with the right data bytes is
// written as it is, without running status; F0 to F7 as a system exclusive; anything else as an
// escape packet. Gaps longer than a delta time are bridged with empty text events. The sample rate
// defaults to 48000.
//
// Every record is played, a record at 2147483647 too. A log whose time steps back by 2^31 samples
// or more (a logger never writes one: its times only go forward) may come out otherwise than the
// playback plugin plays it, which follows the time around the 32-bit circle from where it stands.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

namespace {

__extension__ typedef unsigned __int128 Wide;

constexpr std::size_t ReadBytes = 1 << 20;
constexpr std::size_t LongestLine = 1 << 20; // longer lines are passed over
constexpr std::size_t OutputBytes = 1 << 20;
constexpr uint32_t LongestDelta = 0x0FFFFFFF;

struct Failure {
    std::string what;
};

// Blanks (space, tab, CR) and hex digit values, one table lookup per character.
constexpr uint8_t Blank = 0xFE, NotHex = 0xFF;
struct CharTable {
    uint8_t value[256];
};
constexpr CharTable Chars = [] {
    CharTable table{};
    for (auto& v : table.value)
        v = NotHex;
    table.value[static_cast<unsigned char>(' ')] = table.value[static_cast<unsigned char>('\t')] =
        table.value[static_cast<unsigned char>('\r')] = Blank;
    for (int i = 0; i < 10; ++i)
        table.value['0' + i] = static_cast<uint8_t>(i);
    for (int i = 0; i < 6; ++i)
        table.value['a' + i] = table.value['A' + i] = static_cast<uint8_t>(10 + i);
    return table;
}();

uint8_t classOf(char c) { return Chars.value[static_cast<unsigned char>(c)]; }
bool blank(char c) { return classOf(c) == Blank; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// One record line [p, q) into `time` and `bytes`; false when the line is no record.
bool parseRecord(const char* p, const char* q, int32_t& time, std::vector<uint8_t>& bytes) {
    while (p != q && blank(*p))
        ++p;
    bool negative = false;
    if (p != q && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (p == q || !digit(*p)) return false;
    uint64_t magnitude = 0;
    while (p != q && digit(*p)) {
        magnitude = magnitude * 10 + static_cast<uint64_t>(*p++ - '0');
        if (magnitude > 2147483648u) return false;
    }
    if (!negative && magnitude > 2147483647u) return false;
    while (p != q && blank(*p))
        ++p;
    if (p == q || *p++ != ',') return false;
    bytes.clear();
    for (;;) {
        while (p != q && blank(*p))
            ++p;
        if (p == q) break;
        if (q - p >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && classOf(p[2]) < 16) p += 2;
        unsigned value = classOf(*p++);
        if (value >= 16) return false;
        if (p != q) {
            if (classOf(*p) < 16) value = value * 16 + classOf(*p++);
            if (p != q && !blank(*p)) return false;
        }
        bytes.push_back(static_cast<uint8_t>(value));
    }
    time = static_cast<int32_t>(negative ? 0u - static_cast<uint32_t>(magnitude) : static_cast<uint32_t>(magnitude));
    return true;
}

// The log's lines, read a large block at a time.
class LineReader {
public:
    explicit LineReader(std::FILE* file) : file(file), buffer(ReadBytes + LongestLine + 2) {}

    // The next line without its line feed; false at the end. A line longer than LongestLine comes
    // back empty with `tooLong` set.
    bool next(const char*& line, std::size_t& length, bool& tooLong) {
        tooLong = false;
        for (std::size_t scanned = 0;;) {
            const void* feed = std::memchr(buffer.data() + begin + scanned, '\n', end - begin - scanned);
            if (feed != nullptr) {
                line = buffer.data() + begin;
                length = static_cast<std::size_t>(static_cast<const char*>(feed) - line);
                begin += length + 1;
                tooLong = length - (length != 0 && line[length - 1] == '\r' ? 1 : 0) > LongestLine;
                return true;
            }
            scanned = end - begin;
            if (scanned > LongestLine + 1) {
                passOverLine();
                line = buffer.data();
                length = 0;
                tooLong = true;
                return true;
            }
            if (!refill()) {
                if (scanned == 0) return false;
                line = buffer.data() + begin; // a last line without its line feed
                length = scanned;
                begin = end;
                tooLong = length - (line[length - 1] == '\r' ? 1 : 0) > LongestLine;
                return true;
            }
        }
    }

private:
    // Drops what is held of the current line and reads on through its line feed.
    void passOverLine() {
        for (;;) {
            begin = end = 0;
            if (!refill()) return;
            if (const void* feed = std::memchr(buffer.data(), '\n', end)) {
                begin = static_cast<std::size_t>(static_cast<const char*>(feed) - buffer.data()) + 1;
                return;
            }
        }
    }
    bool refill() {
        if (begin > 0) {
            std::memmove(buffer.data(), buffer.data() + begin, end - begin);
            end -= begin;
            begin = 0;
        }
        const std::size_t room = buffer.size() - end;
        const std::size_t got = std::fread(buffer.data() + end, 1, room < ReadBytes ? room : ReadBytes, file);
        end += got;
        return got != 0;
    }

    std::FILE* file;
    std::vector<char> buffer;
    std::size_t begin = 0, end = 0;
};

// The division and tempo that land every sample on a tick of its own.
struct Timing {
    uint32_t division;
    uint32_t tempo;
};

Timing timingFor(uint32_t rate) {
    const uint64_t common = std::gcd(uint64_t{rate}, uint64_t{1'000'000});
    const uint64_t divisionStep = rate / common, tempoStep = 1'000'000 / common;
    if (divisionStep <= 32767) {
        uint64_t multiple = std::min(32767 / divisionStep, 500'000 / tempoStep);
        if (multiple == 0) multiple = 1;
        return {static_cast<uint32_t>(divisionStep * multiple), static_cast<uint32_t>(tempoStep * multiple)};
    }
    return {32767, static_cast<uint32_t>(uint64_t{1'000'000} * 32767 / rate)};
}

// The single track, written through a buffer; its length is filled in at the end.
class MidiOutput {
public:
    MidiOutput(std::FILE* file, uint32_t rate) : file(file), rate(rate), timing(timingFor(rate)), buffer(OutputBytes) {
        exact = uint64_t{timing.tempo} * rate == uint64_t{1'000'000} * timing.division;
        const uint8_t start[] = {'M',
                                 'T',
                                 'h',
                                 'd',
                                 0,
                                 0,
                                 0,
                                 6,
                                 0,
                                 0,
                                 0,
                                 1,
                                 static_cast<uint8_t>(timing.division >> 8),
                                 static_cast<uint8_t>(timing.division),
                                 'M',
                                 'T',
                                 'r',
                                 'k',
                                 0,
                                 0,
                                 0,
                                 0};
        put(start, sizeof start);
        trackLength = 0;
        const uint8_t tempo[] = {0x00,
                                 0xFF,
                                 0x51,
                                 0x03,
                                 static_cast<uint8_t>(timing.tempo >> 16),
                                 static_cast<uint8_t>(timing.tempo >> 8),
                                 static_cast<uint8_t>(timing.tempo)};
        put(tempo, sizeof tempo);
    }

    void message(uint64_t sample, const uint8_t* bytes, std::size_t size) {
        const uint64_t tick = tickOf(sample);
        uint64_t delta = tick - lastTick;
        lastTick = tick;
        static constexpr uint8_t EmptyText[] = {0xFF, 0x01, 0x00};
        for (; delta > LongestDelta; delta -= LongestDelta) {
            number(LongestDelta);
            put(EmptyText, sizeof EmptyText);
        }
        number(static_cast<uint32_t>(delta));
        if (isChannelMessage(bytes, size)) {
            put(bytes, size);
        } else if (bytes[0] == 0xF0 && size >= 2 && bytes[size - 1] == 0xF7) {
            packet(0xF0, bytes + 1, size - 1);
        } else {
            packet(0xF7, bytes, size);
        }
    }

    void finish() {
        static constexpr uint8_t EndOfTrack[] = {0x00, 0xFF, 0x2F, 0x00};
        put(EndOfTrack, sizeof EndOfTrack);
        flush();
        if (trackLength > 0xFFFFFFFFu) throw Failure{"track longer than a chunk can hold"};
        const uint8_t length[] = {static_cast<uint8_t>(trackLength >> 24), static_cast<uint8_t>(trackLength >> 16),
                                  static_cast<uint8_t>(trackLength >> 8), static_cast<uint8_t>(trackLength)};
        if (std::fseek(file, 18, SEEK_SET) != 0 || std::fwrite(length, 1, 4, file) != 4) throw Failure{"cannot write"};
    }

private:
    static bool isChannelMessage(const uint8_t* bytes, std::size_t size) {
        if (bytes[0] < 0x80 || bytes[0] >= 0xF0) return false;
        const uint8_t type = bytes[0] & 0xF0;
        if (size != (type == 0xC0 || type == 0xD0 ? 2u : 3u)) return false;
        return bytes[1] < 0x80 && (size == 2 || bytes[2] < 0x80);
    }
    // The first tick whose nearest sample is `sample` or later; the sample itself when a tick is one.
    uint64_t tickOf(uint64_t sample) const {
        if (exact || sample == 0) return sample;
        const Wide wanted = Wide{uint64_t{1'000'000} * timing.division} * (Wide{sample} * 2 - 1);
        const Wide step = Wide{timing.tempo} * rate * 2;
        return static_cast<uint64_t>((wanted + step - 1) / step);
    }
    void packet(uint8_t status, const uint8_t* data, std::size_t size) {
        put(&status, 1);
        number(static_cast<uint32_t>(size));
        put(data, size);
    }
    void number(uint32_t value) {
        uint8_t bytes[5];
        std::size_t at = sizeof bytes;
        bytes[--at] = static_cast<uint8_t>(value & 0x7F);
        while ((value >>= 7) != 0)
            bytes[--at] = static_cast<uint8_t>((value & 0x7F) | 0x80);
        put(bytes + at, sizeof bytes - at);
    }
    void put(const uint8_t* data, std::size_t size) {
        if (OutputBytes - used < size) flush();
        if (size > OutputBytes) {
            if (std::fwrite(data, 1, size, file) != size) throw Failure{"cannot write"};
        } else {
            std::memcpy(buffer.data() + used, data, size);
            used += size;
        }
        trackLength += size;
    }
    void flush() {
        if (used != 0 && std::fwrite(buffer.data(), 1, used, file) != used) throw Failure{"cannot write"};
        used = 0;
    }

    std::FILE* file;
    uint32_t rate;
    Timing timing;
    bool exact = false;
    std::vector<uint8_t> buffer;
    std::size_t used = 0;
    uint64_t lastTick = 0;
    uint64_t trackLength = 0; // bytes of the track's body so far, its 8-byte chunk header not counted
};

void convert(uint32_t rate, const char* input, const char* output) {
    std::FILE* in = std::fopen(input, "rb");
    if (in == nullptr) throw Failure{"cannot open"};
    std::FILE* out = std::fopen(output, "wb");
    if (out == nullptr) throw Failure{std::string("cannot create ") + output};
    LineReader lines(in);
    MidiOutput midi(out, rate);
    const char* line = nullptr;
    std::size_t length = 0;
    bool tooLong = false;
    for (int header = 0; header < 3 && lines.next(line, length, tooLong); ++header) {
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(256);
    int64_t previous = 0; // the last record's position, unwrapped
    int64_t latest = 0;   // where the file stands
    int32_t time = 0;
    while (lines.next(line, length, tooLong)) {
        if (tooLong || !parseRecord(line, line + length, time, bytes)) continue;
        previous += static_cast<int32_t>(static_cast<uint32_t>(time) - static_cast<uint32_t>(previous));
        if (previous > latest) latest = previous;
        if (!bytes.empty()) midi.message(static_cast<uint64_t>(latest), bytes.data(), bytes.size());
    }
    std::fclose(in);
    midi.finish();
    if (std::fclose(out) != 0) throw Failure{"cannot write"};
}

} // namespace

int main(int argc, char** argv) {
    uint32_t rate = 48000;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--sample-rate") == 0) {
        char* end = nullptr;
        const unsigned long value = std::strtoul(argv[2], &end, 10);
        if (*end != '\0' || value == 0 || value > 10'000'000) argc = 0;
        rate = static_cast<uint32_t>(value);
        first = 3;
    }
    if (argc - first != 2) {
        std::fprintf(stderr, "usage: play_yardstick [--sample-rate R] LOG.txt OUT.mid\n");
        return 2;
    }
    try {
        convert(rate, argv[first], argv[first + 1]);
    } catch (const Failure& failure) {
        std::fprintf(stderr, "play_yardstick: %s: %s\n", argv[first], failure.what.c_str());
        return 2;
    }
    return 0;
}
