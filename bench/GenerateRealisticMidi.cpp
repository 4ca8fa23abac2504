// Writes a format-1 Standard MIDI File that looks like music exported from a sequencer, for timing
// the tool on what people feed it:
//
//     generate_realistic_midi OUT.mid MESSAGES [--tracks N] [--seed S] [--stats]
//
// exactly MESSAGES messages in N track chunks (4 unless given, 2 to 64): a conductor track first
// (name, time signature, markers, a tempo change every few bars and now and then a ritardando, and
// a system-exclusive reset at the start), then instrument tracks in four styles taken in turn:
// chords with the sustain pedal, a legato line with pitch-bend runs, drums, and held pads with
// controller swells. Channel messages use running status (restated after every meta or system
// exclusive event, as the format requires); instruments send now and then a system exclusive,
// some split into a first packet and a continuation. The file lasts MESSAGES * 131 samples at
// 48 kHz (about 131M samples for 1M messages, 1.31G for 10M, so that most log times have 9 or 10
// digits), and about half the messages share their tick, so their sample, with a neighbour:
// chords, a note ending where the next begins, drum hits together, and tracks meeting by chance.
//
// The same arguments always give the same file, on every platform: the generator uses only its own
// integer arithmetic. --stats prints to standard error the message count, the span in samples at
// 48 kHz and the share of messages at a tick shared with another message.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

__extension__ typedef unsigned __int128 Wide;

constexpr uint32_t TicksPerQuarter = 960;
constexpr uint32_t BarTicks = 4 * TicksPerQuarter;
constexpr uint32_t MeanTempo = 500'000;     // microseconds per quarter note, about which tempo moves
constexpr uint64_t SamplesPerMessage = 131; // the span at 48 kHz, per message
constexpr uint64_t SamplesPerTick = 25;     // at the mean tempo: 48000 * 0.5 s / 960

// splitmix64: the same sequence everywhere, unlike the standard library's distributions.
class Random {
public:
    explicit Random(uint64_t seed) : state(seed) {}
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t bound) { return static_cast<uint32_t>(next() % bound); }
    bool chance(uint32_t percent) { return below(100) < percent; }
    uint8_t between(int low, int high) {
        return static_cast<uint8_t>(low + static_cast<int>(below(static_cast<uint32_t>(high - low + 1))));
    }

private:
    uint64_t state;
};

// Where one track's events go. A track is generated twice from the same seed: the first pass only
// sums its gaps, in units of the track's own choosing; the second maps every unit position onto
// the file's ticks (so that every track spans the same ticks, whatever its density) and writes
// the chunk's body.
class TrackSink {
public:
    TrackSink(uint64_t totalTicks, uint64_t totalUnits, bool keepTicks)
        : totalTicks(totalTicks), totalUnits(totalUnits), keepTicks(keepTicks) {}

    bool writing() const { return totalUnits != 0; }
    void wait(uint64_t units) { unitsNow += units; }
    uint64_t units() const { return unitsNow; }
    uint64_t messages() const { return messageCount; }

    void channelMessage(uint8_t status, uint8_t first, int second = -1) {
        countMessage();
        if (!writing()) return;
        putDelta();
        if (status != runningStatus) body.push_back(status);
        runningStatus = status;
        body.push_back(first);
        if (second >= 0) body.push_back(static_cast<uint8_t>(second));
    }
    // F0 `data` (which ends with F7); split in two packets, the second a continuation.
    void sysex(const std::vector<uint8_t>& data, bool split) {
        countMessage();
        if (!writing()) return;
        const std::size_t first = split ? data.size() / 2 : data.size();
        putDelta();
        putPacket(0xF0, data.data(), first);
        if (split) {
            putDelta();
            putPacket(0xF7, data.data() + first, data.size() - first);
        }
    }
    // An F7 packet that continues nothing: its bytes are a message as they stand.
    void escape(const std::vector<uint8_t>& bytes) {
        countMessage();
        if (!writing()) return;
        putDelta();
        putPacket(0xF7, bytes.data(), bytes.size());
    }
    void meta(uint8_t type, const std::vector<uint8_t>& data) {
        if (!writing()) return;
        putDelta();
        body.push_back(0xFF);
        body.push_back(type);
        putNumber(static_cast<uint32_t>(data.size()));
        body.insert(body.end(), data.begin(), data.end());
        runningStatus = 0; // a meta event cancels running status
    }
    void endOfTrack() { meta(0x2F, {}); }

    std::vector<uint8_t> body;
    std::vector<uint64_t> messageTicks; // with --stats: the tick of every message

private:
    uint64_t tickNow() const { return static_cast<uint64_t>(Wide{unitsNow} * totalTicks / totalUnits); }
    void countMessage() {
        ++messageCount;
        if (writing() && keepTicks) messageTicks.push_back(tickNow());
    }
    void putDelta() {
        const uint64_t tick = tickNow();
        putNumber(static_cast<uint32_t>(tick - lastTick));
        lastTick = tick;
    }
    void putPacket(uint8_t status, const uint8_t* data, std::size_t size) {
        body.push_back(status);
        putNumber(static_cast<uint32_t>(size));
        body.insert(body.end(), data, data + size);
        runningStatus = 0;
    }
    void putNumber(uint32_t value) {
        uint8_t bytes[5];
        int size = 0;
        do {
            bytes[size++] = static_cast<uint8_t>(value & 0x7F);
            value >>= 7;
        } while (value != 0);
        while (size > 1)
            body.push_back(bytes[--size] | 0x80);
        body.push_back(bytes[0]);
    }

    uint64_t totalTicks, totalUnits;
    bool keepTicks;
    uint64_t unitsNow = 0;
    uint64_t lastTick = 0;
    uint64_t messageCount = 0;
    uint8_t runningStatus = 0;
};

std::vector<uint8_t> textOf(const std::string& text) { return {text.begin(), text.end()}; }

// A manufacturer's parameter message with a checksum, 12 to 60 bytes, F0 to F7.
std::vector<uint8_t> parameterSysex(Random& random) {
    std::vector<uint8_t> data{0x41, 0x10, 0x42, 0x12};
    const uint32_t length = 4 + random.below(50);
    unsigned sum = 0;
    for (uint32_t i = 0; i < length; ++i) {
        data.push_back(random.between(0, 127));
        sum += data.back();
    }
    data.push_back(static_cast<uint8_t>((128 - sum % 128) % 128));
    data.push_back(0xF7);
    return data;
}

// The conductor: metas, the tempo map, and a reset for the instruments at the start.
void conductorTrack(TrackSink& sink, Random& random, uint64_t totalTicks,
                    std::vector<std::pair<uint64_t, uint32_t>>* tempos) {
    sink.meta(0x03, textOf("Conductor"));
    sink.meta(0x58, {4, 2, 24, 8});
    uint32_t tempo = MeanTempo;
    const auto setTempo = [&](uint32_t value) {
        tempo = value;
        sink.meta(0x51,
                  {static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
        if (tempos != nullptr) tempos->push_back({sink.units(), value});
    };
    setTempo(tempo);
    sink.sysex({0x7E, 0x7F, 0x09, 0x01, 0xF7}, false);
    for (uint64_t bar = 0; (bar + 1) * BarTicks <= totalTicks; ++bar) {
        if (bar % 64 == 0) sink.meta(0x06, textOf("Section " + std::to_string(bar / 64 + 1)));
        if (random.chance(2) && bar % 4 == 3) {
            // A ritardando over the bar, one step a beat, then back near the mean.
            for (int beat = 0; beat < 4; ++beat) {
                setTempo(tempo + 15'000);
                sink.wait(TicksPerQuarter);
            }
            setTempo(MeanTempo + random.below(40'000) - 20'000);
            continue;
        }
        if (random.chance(25)) {
            // Drawn back toward the mean, so the file lasts about as long as at the mean tempo.
            const int64_t away = (static_cast<int64_t>(tempo) - MeanTempo) * 3 / 4;
            setTempo(static_cast<uint32_t>(MeanTempo + away + static_cast<int64_t>(random.below(80'001)) - 40'000));
        }
        sink.wait(BarTicks);
    }
    sink.wait(totalTicks - std::min(totalTicks, sink.units()));
    sink.endOfTrack();
}

enum class Style { Chords, Line, Drums, Pads };

// One instrument: what it plays at each step, and the notes it holds.
class Instrument {
public:
    Instrument(Style style, uint8_t channel, uint64_t budget, Random& random)
        : style(style), channel(style == Style::Drums ? 9 : channel), budget(budget), random(random) {}

    void play(TrackSink& sink) {
        sink.meta(0x03, textOf(std::string("Instrument ") + std::to_string(channel + 1)));
        if (budget >= 1) message(sink, 0xC0, static_cast<uint8_t>(random.below(100)));
        while (left() > held.size() + 1) {
            // Some silence between phrases.
            sink.wait(random.chance(10) ? 24 + random.below(64) : 0);
            phrase(sink);
        }
        while (!held.empty()) {
            sink.wait(step());
            releaseDue(sink, true);
        }
        while (left() > 0) { // what is left over is a last few controller values
            sink.wait(1);
            message(sink, 0xB0, 7, random.between(60, 110));
        }
        sink.endOfTrack();
    }

private:
    struct Held {
        uint64_t endStep;
        uint8_t note;
    };

    uint64_t left() const { return budget - sent; }
    void message(TrackSink& sink, uint8_t type, uint8_t first, int second = -1) {
        sink.channelMessage(static_cast<uint8_t>(type | channel), first, second);
        ++sent;
    }
    uint64_t step() { return style == Style::Drums ? 3 : 2 + 2 * random.below(3); }

    // Ends the notes due at this step (every note when `all`), some a unit after another, as
    // fingers leave keys; some styles end a note with a note on of velocity zero, which running
    // status keeps to two bytes.
    void releaseDue(TrackSink& sink, bool all) {
        const uint32_t stagger = style == Style::Chords ? 70 : style == Style::Drums ? 50 : 0;
        bool first = true;
        for (std::size_t i = 0; i < held.size();) {
            if (all || held[i].endStep <= stepIndex) {
                if (!first && random.chance(stagger)) sink.wait(1);
                first = false;
                if (style == Style::Chords || style == Style::Drums) {
                    message(sink, 0x90, held[i].note, 0);
                } else {
                    message(sink, 0x80, held[i].note, 64);
                }
                held[i] = held.back();
                held.pop_back();
            } else {
                ++i;
            }
        }
    }
    // How many notes sound together: one most often.
    int chordSize(int most) {
        const uint32_t draw = random.below(100);
        return draw < 45 ? 1 : draw < 75 ? 2 : draw < 92 || most < 4 ? std::min(3, most) : 4;
    }
    void start(TrackSink& sink, int count, int low, int high, uint64_t duration) {
        for (int i = 0; i < count && left() >= held.size() + 2; ++i) {
            const uint8_t note = random.between(low, high);
            message(sink, 0x90, note, random.between(30, 120));
            held.push_back({stepIndex + duration, note});
        }
    }
    void now(TrackSink& sink, uint64_t gap) {
        sink.wait(gap);
        ++stepIndex;
        releaseDue(sink, false);
    }
    void occasionalSysex(TrackSink& sink) {
        if (random.below(40'000) == 0 && left() > held.size() + 1) {
            sink.sysex(parameterSysex(random), random.chance(25));
            ++sent;
        } else if (random.below(200'000) == 0 && left() > held.size() + 1) {
            sink.escape({0xF3, random.between(0, 127)}); // a song select, sent as it stands
            ++sent;
        }
    }
    // A run of single controller or pitch-bend values, a unit apart: the dense, unshared traffic.
    void sweep(TrackSink& sink, bool bend) {
        const uint32_t values = 6 + random.below(20);
        int value = bend ? 8192 : 64;
        for (uint32_t i = 0; i < values && left() > held.size(); ++i) {
            sink.wait(1);
            if (bend) {
                value = std::clamp(value + static_cast<int>(random.below(801)) - 400, 0, 16383);
                message(sink, 0xE0, static_cast<uint8_t>(value & 0x7F), value >> 7);
            } else {
                value = std::clamp(value + static_cast<int>(random.below(9)) - 4, 0, 127);
                message(sink, 0xB0, random.chance(50) ? 1 : 11, value);
            }
        }
    }

    void phrase(TrackSink& sink) {
        const uint32_t steps = 8 + random.below(24);
        for (uint32_t i = 0; i < steps && left() > held.size() + 1; ++i) {
            now(sink, step());
            occasionalSysex(sink);
            switch (style) {
                case Style::Chords:
                    if (random.chance(60)) start(sink, chordSize(4), 48, 84, 1 + random.below(4));
                    if (random.chance(6) && left() > held.size() + 1)
                        message(sink, 0xB0, 64, random.chance(50) ? 127 : 0);
                    if (random.chance(4)) sweep(sink, false);
                    break;
                case Style::Line:
                    if (random.chance(75)) start(sink, 1, 40, 76, 1); // legato: each note ends as the next begins
                    if (random.chance(5)) sweep(sink, true);
                    break;
                case Style::Drums:
                    if (random.chance(85)) { // short hits: they end a unit later, before the next
                        start(sink, chordSize(3), 35, 59, 1);
                        sink.wait(1);
                        releaseDue(sink, true);
                    }
                    break;
                case Style::Pads:
                    if (held.empty()) start(sink, 2 + static_cast<int>(random.below(2)), 45, 72, 8 + random.below(8));
                    if (random.chance(8)) sweep(sink, false);
                    break;
            }
        }
    }

    Style style;
    uint8_t channel;
    uint64_t budget; // messages this track sends, exactly
    Random& random;
    uint64_t sent = 0;
    uint64_t stepIndex = 0;
    std::vector<Held> held;
};

struct Plan {
    uint64_t messages = 0;
    unsigned tracks = 4;
    uint64_t seed = 1;
    bool stats = false;
};

// Generates track `index` in both passes and returns the second.
TrackSink makeTrack(const Plan& plan, unsigned index, uint64_t totalTicks, uint64_t budget,
                    std::vector<std::pair<uint64_t, uint32_t>>* tempos) {
    const auto generate = [&](TrackSink& sink, std::vector<std::pair<uint64_t, uint32_t>>* tempoList) {
        Random random(plan.seed * 1'000'003 + index);
        if (index == 0) {
            conductorTrack(sink, random, totalTicks, tempoList);
        } else {
            const auto style = static_cast<Style>((index - 1) % 4);
            Instrument(style, static_cast<uint8_t>((index - 1) % 16), budget, random).play(sink);
        }
    };
    TrackSink count(totalTicks, 0, false);
    generate(count, nullptr);
    // The conductor counts in ticks already; an instrument's units are spread over the file.
    TrackSink track(totalTicks, index == 0 ? totalTicks : std::max<uint64_t>(count.units(), 1), plan.stats);
    generate(track, tempos);
    return track;
}

// The time of `tick` under the tempo changes, in microseconds times TicksPerQuarter: exact, in
// integers, so that every platform draws the same file.
uint64_t timeAt(const std::vector<std::pair<uint64_t, uint32_t>>& tempos, uint64_t last) {
    uint64_t time = 0, at = 0;
    uint32_t tempo = MeanTempo;
    for (const auto& [tick, value] : tempos) {
        if (tick >= last) break;
        time += (tick - at) * tempo;
        at = tick;
        tempo = value;
    }
    return time + (last - at) * tempo;
}

// The ticks the file spans: at the mean tempo the span would be MESSAGES * 131 samples; the tempo
// map, drawn once to see where it leads, corrects that (its first bars stay the same however
// long the file).
uint64_t spanTicks(const Plan& plan) {
    const uint64_t guess = std::max<uint64_t>(plan.messages * SamplesPerMessage / SamplesPerTick, BarTicks);
    std::vector<std::pair<uint64_t, uint32_t>> tempos;
    TrackSink count(guess, 0, false);
    Random random(plan.seed * 1'000'003);
    conductorTrack(count, random, guess, &tempos);
    // MESSAGES * 131 samples at 48 kHz, in the same units: 1e6 * 960 / 48000 = 20000 a sample.
    const Wide wanted = Wide{plan.messages} * SamplesPerMessage * 20'000;
    return std::max<uint64_t>(
        static_cast<uint64_t>(Wide{guess} * wanted / std::max<uint64_t>(timeAt(tempos, guess), 1)), BarTicks);
}

// The share of messages at a tick shared with another, and the span in samples at 48 kHz.
void printStats(const Plan& plan, std::vector<uint64_t>& ticks, std::vector<std::pair<uint64_t, uint32_t>>& tempos) {
    std::sort(ticks.begin(), ticks.end());
    uint64_t shared = 0;
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        if ((i > 0 && ticks[i - 1] == ticks[i]) || (i + 1 < ticks.size() && ticks[i + 1] == ticks[i])) ++shared;
    }
    const double seconds =
        static_cast<double>(timeAt(tempos, ticks.empty() ? 0 : ticks.back())) / 1e6 / TicksPerQuarter;
    std::fprintf(
        stderr,
        "%llu messages in %u tracks, %llu tempo changes, last at %.0f samples at 48 kHz, %.1f %% at a shared tick\n",
        static_cast<unsigned long long>(ticks.size()), plan.tracks, static_cast<unsigned long long>(tempos.size()),
        seconds * 48000, ticks.empty() ? 0.0 : 100.0 * static_cast<double>(shared) / static_cast<double>(ticks.size()));
}

void putWord(std::FILE* file, uint32_t value, int bytes) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
        std::fputc(static_cast<int>((value >> shift) & 0xFF), file);
}

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: generate_realistic_midi OUT.mid MESSAGES [--tracks N] [--seed S] [--stats]\n");
    std::exit(2);
}

Plan parse(int argc, char** argv) {
    if (argc < 3) usage();
    Plan plan;
    char* end = nullptr;
    plan.messages = std::strtoull(argv[2], &end, 10);
    if (*end != '\0' || plan.messages == 0 || plan.messages > 100'000'000) usage();
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--stats") {
            plan.stats = true;
        } else if (option == "--tracks" && i + 1 < argc) {
            plan.tracks = static_cast<unsigned>(std::strtoul(argv[++i], &end, 10));
            if (*end != '\0' || plan.tracks < 2 || plan.tracks > 64) usage();
        } else if (option == "--seed" && i + 1 < argc) {
            plan.seed = std::strtoull(argv[++i], &end, 10);
            if (*end != '\0') usage();
        } else {
            usage();
        }
    }
    return plan;
}

} // namespace

int main(int argc, char** argv) {
    const Plan plan = parse(argc, argv);
    const uint64_t totalTicks = spanTicks(plan);
    std::vector<std::pair<uint64_t, uint32_t>> tempos;
    std::vector<TrackSink> tracks;
    tracks.push_back(makeTrack(plan, 0, totalTicks, 0, &tempos));
    const uint64_t instruments = plan.tracks - 1;
    const uint64_t left = plan.messages - std::min(plan.messages, tracks[0].messages());
    for (unsigned index = 1; index < plan.tracks; ++index) {
        const uint64_t budget = left / instruments + (index - 1 < left % instruments ? 1 : 0);
        tracks.push_back(makeTrack(plan, index, totalTicks, budget, nullptr));
    }

    std::FILE* file = std::fopen(argv[1], "wb");
    if (file == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::fwrite("MThd", 1, 4, file);
    putWord(file, 6, 4);
    putWord(file, 1, 2);
    putWord(file, plan.tracks, 2);
    putWord(file, TicksPerQuarter, 2);
    for (const TrackSink& track : tracks) {
        std::fwrite("MTrk", 1, 4, file);
        putWord(file, static_cast<uint32_t>(track.body.size()), 4);
        std::fwrite(track.body.data(), 1, track.body.size(), file);
    }
    if (std::fclose(file) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    if (plan.stats) {
        std::vector<uint64_t> ticks;
        for (const TrackSink& track : tracks)
            ticks.insert(ticks.end(), track.messageTicks.begin(), track.messageTicks.end());
        printStats(plan, ticks, tempos);
    }
    return 0;
}
