// A log written by the logger and played back by the playback plugin gives the host every message
// again, in the same block, at the same offset, in the same order, with the same bytes.

#include "tests/module/ModuleHarness.h"

#include <algorithm>
#include <random>
#include <vector>

using namespace harness;

namespace {

struct Message {
    int64_t position; // samples from the start of the first block
    std::vector<uint8_t> bytes;
};

// A few hundred messages at pseudo-random positions, some sharing a sample: mostly one to three
// bytes, some system-exclusive messages of up to 300 bytes.
std::vector<Message> messages(int64_t length) {
    std::mt19937 random(20240611);
    std::vector<Message> out;
    for (int i = 0; i < 400; ++i) {
        Message message{static_cast<int64_t>(random() % static_cast<uint32_t>(length)), {}};
        if (random() % 8 == 0) {
            message.bytes = sysex(2 + random() % 299);
        } else {
            message.bytes.resize(1 + random() % 3);
            for (uint8_t& byte : message.bytes)
                byte = static_cast<uint8_t>(random());
        }
        out.push_back(std::move(message));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Message& a, const Message& b) { return a.position < b.position; });
    for (std::size_t i = 1; i < out.size(); i += 37)
        out[i].position = out[i - 1].position; // some share a sample
    return out;
}

} // namespace

TEST(RoundTrip, PlaybackSendsEveryLoggedMessageInItsBlockAtItsOffset) {
    LoadedModule module;
    ASSERT_TRUE(module.loaded()) << loadError();
    ScratchDirectory scratch;
    RecordingHost loggerHost;
    loggerHost.services.directory = scratch.path;
    RecordingHost playbackHost;
    playbackHost.services.directory = scratch.path;

    const std::vector<int32_t> pattern = {64, 100, 256, 17};
    std::vector<int32_t> blocks;
    int64_t length = 0;
    while (length < 40000) {
        blocks.push_back(pattern[blocks.size() % pattern.size()]);
        length += blocks.back();
    }
    const std::vector<Message> logged = messages(length);

    std::vector<Delivery> expected;
    {
        Plugin logger(module.factory(), u"OV Notewarden", loggerHost);
        logger.process(0, EventList().value(0, 0, u"round-trip.txt"));
        int64_t blockStart = 0;
        std::size_t next = 0;
        for (std::size_t block = 0; block < blocks.size(); ++block) {
            EventList events;
            for (; next < logged.size() && logged[next].position < blockStart + blocks[block]; ++next) {
                const auto offset = static_cast<int32_t>(logged[next].position - blockStart);
                events.midi(offset, 1, logged[next].bytes);
                expected.push_back({static_cast<int>(block) + 1, offset, logged[next].bytes});
            }
            logger.process(blocks[block], events);
            blockStart += blocks[block];
        }
        ASSERT_EQ(next, logged.size());
        ASSERT_EQ(expected.size(), 400u);
    }
    EXPECT_EQ(loggerHost.services.held(), 0);

    Plugin playback(module.factory(), u"OV Notewarden Playback", playbackHost);
    playback.process(0, EventList().value(0, 0, u"round-trip.txt"));
    playback.processBlocks(blocks);
    EXPECT_EQ(deliveries(playbackHost), expected);
}
