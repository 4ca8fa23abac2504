/*
 * Checks `midi::SmfWriter` and the timing it is given, both by exact file bytes and by reading
 * files back. Round-trip tests feed messages to `add`, call `finish`, and compare what `readAll`
 * returns. Byte tests rebuild the expected file with `header` and `track`, so they pin the
 * encoding independently of the reader. The remaining tests cover refused arguments and what lies
 * in the directory before, after and without `finish`.
 */
#include "host/midi/FileTiming.h"
#include "host/midi/SmfWriter.h"
#include "tests/host/SmfTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

using namespace smftest;

namespace {

// A file that cannot be opened gives an empty vector, so a comparison with expected bytes fails
// instead of throwing.
Bytes fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct TimingCase {
    std::uint32_t sampleRate;
    std::uint16_t ticksPerQuarter;
    std::uint32_t tempo;
};

class ChoosesTiming : public ::testing::TestWithParam<TimingCase> {};

// A tick lasts numerator/denominator seconds, so it equals one sample exactly when numerator times
// rate is the denominator. For 44100, 22050 ticks in 500000 microseconds make 44100 ticks a
// second.
TEST_P(ChoosesTiming, WithOneTickPerSampleExactly) {
    const TimingCase& c = GetParam();
    const midi::FileTiming timing = midi::chooseFileTiming(c.sampleRate);
    EXPECT_EQ(timing, (midi::FileTiming{midi::Division::metrical(c.ticksPerQuarter), c.tempo}));
    const midi::TickLength length = timing.tickLength();
    EXPECT_EQ(length.numerator * c.sampleRate, length.denominator);
}

// At 500000 microseconds a quarter, 88200 would need 44100 ticks, more than the 15 bits of a
// metrical division hold (32767). The faster rates therefore expect a shorter quarter: 32634 ticks
// in 0.37 seconds is again 88200 a second.
INSTANTIATE_TEST_SUITE_P(SmfWriter, ChoosesTiming,
                         ::testing::Values(TimingCase{44100, 22050, 500000}, TimingCase{48000, 24000, 500000},
                                           TimingCase{88200, 32634, 370000}, TimingCase{96000, 32760, 341250},
                                           TimingCase{192000, 32760, 170625}, TimingCase{1, 1, 1000000}),
                         [](const auto& info) { return std::to_string(info.param.sampleRate); });

// Messages of every form the writer has, including a gap too long for one delta time.
std::vector<Read> roundTripMessages() {
    // The ticks stay 0 because `expectRoundTrip` compares samples and bytes, not this field.
    // Several messages are deliberately incomplete or lack a status byte, and must come back byte
    // for byte. From sample 12347 to 1000000000 is 999987653 ticks at one tick a sample, while one
    // delta time holds at most 268435455.
    return {
        {0, 0, 0, {0x90, 0x40, 0x64}},
        {0, 0, 0, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}},
        {0, 1, 0, {0xC0, 0x05}},
        {0, 1, 0, {0xF8}},
        {0, 12345, 0, {0x90}},
        {0, 12345, 0, {0xF0, 0x01, 0x02}},
        {0, 12346, 0, {0x90, 0x40, 0x80}},
        {0, 12347, 0, {0xF3, 0x01}},
        {0, 1'000'000'000, 0, {0x80, 0x40, 0x00}},
        {0, 1'000'000'000, 0, {0x01, 0x02, 0x03}},
    };
}

// Writes the messages, reads the file back and compares them one by one. It makes its own TempDir,
// so a caller must not hold one in the same test. Messages must be non-empty and in sample order,
// as `add` returns false for an empty one and throws on a step back.
void expectRoundTrip(std::uint32_t sampleRate, const midi::FileTiming& timing, const std::vector<Read>& messages) {
    TempDir dir;
    const auto path = dir.path("out.mid");
    {
        // The writer is destroyed at the end of this block, so the checks below see the directory
        // as it leaves it.
        midi::SmfWriter writer(path, sampleRate, timing);
        for (const Read& message : messages)
            EXPECT_TRUE(writer.add(message.sample, message.bytes));
        writer.finish();
    }
    const std::vector<Read> read = readAll(path, sampleRate);
    // Stops here on a mismatch, since the loop indexes both vectors by the same `i`.
    ASSERT_EQ(read.size(), messages.size());
    const midi::TickLength length = timing.tickLength();
    // Multiplied in 128 bits so that a rate near the 32-bit limit cannot make the product wrap.
    // Only where a tick is exactly one sample must the tick read back equal the sample.
    const bool tickPerSample = midi::UInt128{length.numerator} * sampleRate == length.denominator;
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].sample, messages[i].sample) << "message " << i;
        if (tickPerSample) {
            EXPECT_EQ(read[i].tick, messages[i].sample) << "message " << i;
        }
        EXPECT_EQ(read[i].bytes, messages[i].bytes) << "message " << i;
    }
    // The target alone is left: no temporary remains after `finish`.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.mid"});
}

class RoundTrips : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(RoundTrips, EveryMessageOnItsSampleWithItsBytes) {
    expectRoundTrip(GetParam(), midi::chooseFileTiming(GetParam()), roundTripMessages());
}

// 44101 and 4000000000 have no exact division, so their ticks are a little shorter than a sample.
INSTANTIATE_TEST_SUITE_P(SmfWriter, RoundTrips,
                         ::testing::Values(44100u, 48000u, 88200u, 96000u, 192000u, 44101u, 4'000'000'000u),
                         [](const auto& info) { return std::to_string(info.param); });

// Consecutive samples leave no gap to hide a rounding slip. Each sample owns a rounding interval
// one sample wide, so ticks no longer than a sample put at least one tick in every interval; that
// is what the precondition below establishes.
TEST(SmfWriter, TicksShorterThanSamplesStillLandOnEverySample) {
    constexpr std::uint32_t rate = 44101;
    const midi::FileTiming timing = midi::chooseFileTiming(rate);
    ASSERT_TRUE(midi::resolvesEverySample(timing, rate));
    std::vector<Read> messages;
    for (std::uint64_t sample = 0; sample < 3000; ++sample)
        messages.push_back({0, sample, 0, {0xFE}});
    expectRoundTrip(rate, timing, messages);
}

TEST(SmfWriter, SmpteTimingWorksWhereTicksAreNoLongerThanSamples) {
    // 25 frames of 40 ticks are 1000 ticks a second. At rate 1000 a tick is one sample, but at
    // 1001 it is slightly longer than one, so some samples would have no tick of their own. SMPTE
    // ticks do not depend on tempo, hence the 0.
    const midi::FileTiming millisecond{midi::Division::smpte(25, 40), 0};
    EXPECT_FALSE(midi::resolvesEverySample(millisecond, 1001));
    expectRoundTrip(1000, millisecond, {{0, 0, 0, {0xC0, 0x01}}, {0, 999, 0, {0xC0, 0x02}}});
}

TEST(SmfWriter, RefusesTimingCoarserThanSamples) {
    TempDir dir;
    // A millisecond tick spans 48 samples here. Below, 96 ticks in half a second make 192 a
    // second, or 250 samples a tick. The constructor must throw without leaving a file.
    EXPECT_THROW(midi::SmfWriter(dir.path("out.mid"), 48000, midi::FileTiming{midi::Division::smpte(25, 40), 0}),
                 std::invalid_argument);
    EXPECT_THROW(midi::SmfWriter(dir.path("out.mid"), 48000, midi::FileTiming{midi::Division::metrical(96), 500000}),
                 std::invalid_argument);
    EXPECT_TRUE(dir.names().empty());
}

TEST(SmfWriter, WritesFormatZeroWithTempoDeltasAndForms) {
    TempDir dir;
    const auto path = dir.path("out.mid");
    midi::SmfWriter writer(path, 48000);
    // The three forms differ in the file. The note is written as it stands, the clock becomes an
    // F7 packet with length 1, and the sysex keeps F0 followed by length 2, which counts 01 and F7
    // but not F0.
    const Bytes note = {0x90, 0x40, 0x64};
    const Bytes clock = {0xF8};
    const Bytes sysex = {0xF0, 0x01, 0xF7};
    EXPECT_TRUE(writer.add(0, note));
    EXPECT_TRUE(writer.add(200, clock));
    EXPECT_TRUE(writer.add(200, sysex));
    writer.finish();
    // 24000 ticks a quarter (0x5DC0) at 500000 microseconds; 200 ticks is 0x81 0x48.
    const Bytes body = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0x90, 0x40, 0x64, 0x81, 0x48,
                        0xF7, 0x01, 0xF8, 0x00, 0xF0, 0x02, 0x01, 0xF7, 0x00, 0xFF, 0x2F, 0x00};
    EXPECT_EQ(fileBytes(path), join({header(0, 1, 0x5DC0), track(body)}));
}

TEST(SmfWriter, BridgesGapsLongerThanOneDeltaTime) {
    TempDir dir;
    const auto path = dir.path("out.mid");
    midi::SmfWriter writer(path, 48000);
    // One tick is one sample at 48000, so the gap is five ticks more than a delta time can hold.
    // The writer spends the full 0x0FFFFFFF on an empty text event (FF 01 00), then gives the
    // message the remaining 5.
    EXPECT_TRUE(writer.add(0x0FFFFFFFu + 5, Bytes{0xC0, 0x01}));
    writer.finish();
    const Bytes body = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0xFF, 0xFF, 0xFF, 0x7F,
                        0xFF, 0x01, 0x00, 0x05, 0xC0, 0x01, 0x00, 0xFF, 0x2F, 0x00};
    EXPECT_EQ(fileBytes(path), join({header(0, 1, 0x5DC0), track(body)}));
}

// Each delta time in the fewest bytes, whether the message is one the writer writes straight into
// its buffer (a channel message) or one it writes piece by piece (an escape packet).
struct DeltaCase {
    std::uint32_t delta;
    // Everything expected between the first message and the second one's form. For the longest
    // delta that includes the bridging event: FF FF FF 7F, FF 01 00, then a delta of 00.
    Bytes number;
};

class WritesDeltaTimes : public ::testing::TestWithParam<DeltaCase> {};

TEST_P(WritesDeltaTimes, AsTheShortestNumberInEveryForm) {
    const DeltaCase& c = GetParam();
    const Bytes noteOff = {0x80, 0x40, 0x00};
    const Bytes clock = {0xF8};
    for (const Bytes& message : {noteOff, clock}) {
        // Made anew in each pass, and gone before the next pass reuses the same path.
        TempDir dir;
        const auto path = dir.path("out.mid");
        midi::SmfWriter writer(path, 48000);
        EXPECT_TRUE(writer.add(7, Bytes{0x90, 0x40, 0x64}));
        EXPECT_TRUE(writer.add(7 + std::uint64_t{c.delta}, message));
        writer.finish();
        // The three-byte note-off appears unchanged; the clock is wrapped in an F7 packet of
        // length 1.
        const Bytes form = message.size() == 3 ? message : Bytes{0xF7, 0x01, 0xF8};
        const Bytes body = join({{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x07, 0x90, 0x40, 0x64},
                                 c.number,
                                 form,
                                 {0x00, 0xFF, 0x2F, 0x00}});
        EXPECT_EQ(fileBytes(path), join({header(0, 1, 0x5DC0), track(body)}));
    }
}

// The cases sit on both sides of each change of length. 127 fits in seven bits as 7F, while 128 is
// 1 * 128 + 0 and needs 81 00; the same step comes at 16384 and 2097152.
INSTANTIATE_TEST_SUITE_P(SmfWriter, WritesDeltaTimes,
                         ::testing::Values(DeltaCase{0, {0x00}}, DeltaCase{127, {0x7F}}, DeltaCase{128, {0x81, 0x00}},
                                           DeltaCase{16383, {0xFF, 0x7F}}, DeltaCase{16384, {0x81, 0x80, 0x00}},
                                           DeltaCase{2097151, {0xFF, 0xFF, 0x7F}},
                                           DeltaCase{2097152, {0x81, 0x80, 0x80, 0x00}},
                                           DeltaCase{0x0FFFFFFE, {0xFF, 0xFF, 0xFF, 0x7E}},
                                           // The longest delta time is bridged like any longer gap.
                                           DeltaCase{0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x01, 0x00, 0x00}}),
                         [](const auto& info) { return std::to_string(info.param.delta); });

// Enough events to fill the writer's buffer many times, and messages as long as it and longer,
// which go to the file past it: all read back in order, with the track's length right.
TEST(SmfWriter, EventsAndLongMessagesReadBackAcrossTheWritersBuffer) {
    constexpr std::size_t buffer = midi::SmfWriter::BufferBytes;
    // `size` is the whole message with F0 and F7, so it must be at least 2.
    const auto sysex = [](std::size_t size) {
        Bytes bytes(size, 0x11);
        bytes.front() = 0xF0;
        bytes.back() = 0xF7;
        return bytes;
    };
    // Lengths just under, at and over the buffer size, then several buffers long. The last has no
    // status byte at all.
    const std::vector<Bytes> long_ = {sysex(buffer - 5), sysex(buffer), sysex(buffer + 1), sysex(3 * buffer + 7),
                                      Bytes(2 * buffer, 0x22)};
    std::vector<Read> messages;
    std::uint64_t sample = 0;
    for (std::uint32_t i = 0; i < 60000; ++i) {
        sample += (i * 7919u) % 20000u; // deltas of one, two and three bytes
        // The tick is filled in with the sample because whole `Read` values are compared at the
        // end, and at 48000 the two are equal.
        messages.push_back({sample, sample, 0, {0x90, static_cast<std::uint8_t>(i % 128), 0x40}});
        // True at i = 5000, 17000, 29000, 41000 and 53000, where i / 12000 runs from 0 to 4, so
        // each long message is used once, on the sample of the note before it.
        if (i % 12000 == 5000) messages.push_back({sample, sample, 0, long_[i / 12000]});
    }
    TempDir dir;
    const auto path = dir.path("out.mid");
    midi::SmfWriter writer(path, 48000);
    for (const Read& message : messages)
        EXPECT_TRUE(writer.add(message.sample, message.bytes));
    writer.finish();
    EXPECT_EQ(readAll(path, 48000, midi::ReadMode::Strict), messages);
}

TEST(SmfWriter, SkipsEmptyMessagesAndRefusesSamplesOutOfOrder) {
    TempDir dir;
    midi::SmfWriter writer(dir.path("out.mid"), 48000);
    EXPECT_FALSE(writer.add(5, nullptr, 0));
    EXPECT_TRUE(writer.add(10, Bytes{0xF8}));
    // The refused message must leave the writer usable: `finish` still succeeds and the file holds
    // the message at 10 alone.
    EXPECT_THROW(writer.add(9, Bytes{0xF8}), std::invalid_argument);
    writer.finish();
    EXPECT_EQ(readAll(dir.path("out.mid"), 48000), (std::vector<Read>{{10, 10, 0, {0xF8}}}));
}

TEST(SmfWriter, LeavesNoFileWithoutFinish) {
    TempDir dir;
    {
        midi::SmfWriter writer(dir.path("out.mid"), 48000);
        EXPECT_TRUE(writer.add(0, Bytes{0xF8}));
        // The temporary lies beside the target under a name of its own: hidden, unpredictable.
        const std::vector<std::string> names = dir.names();
        // Must stop the test on failure, because the next lines index `names[0]`.
        ASSERT_EQ(names.size(), 1u);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The full name is the 9 characters of the prefix and 16 more.
        EXPECT_EQ(names[0].rfind(".out.mid.", 0), 0u) << names[0];
        EXPECT_EQ(names[0].size(), std::string(".out.mid.").size() + 16) << names[0];
    }
    EXPECT_TRUE(dir.names().empty());
}

TEST(SmfWriter, FinishReplacesAnExistingTarget) {
    TempDir dir;
    const auto path = dir.write("out.mid", {'o', 'l', 'd'});
    midi::SmfWriter writer(path, 48000);
    // The old contents stay readable while the writer is open; `finish` is what replaces them.
    EXPECT_EQ(fileBytes(path), (Bytes{'o', 'l', 'd'}));
    writer.finish();
    // A writer given no messages still produces a readable file. Its tempo and end-of-track events
    // are not reported as messages.
    EXPECT_EQ(readAll(path, 48000), std::vector<Read>{});
    EXPECT_THROW(writer.finish(), std::logic_error);
}

TEST(SmfWriter, UnwritableTargetThrowsAndLeavesNothing) {
    TempDir dir;
    // The parent directory does not exist, and the failure must come from the constructor, before
    // any message is added.
    EXPECT_THROW(midi::SmfWriter(dir.path("missing") / "out.mid", 48000), std::runtime_error);
}

} // namespace
