// A log read while the logger is still writing it: whatever has reached the file ends at a line
// end after every block call, so a reader (another program, or a playback plugin on the logger's
// own file) never takes a line cut in two for a record.

#include "tests/module/ModuleHarness.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace harness;

namespace {

constexpr const char16_t* LoggerId = u"OV Notewarden";
constexpr const char16_t* PlaybackId = u"OV Notewarden Playback";

// Message `i` of a stream of distinct three-byte messages, so that a part of one is no other.
std::vector<uint8_t> noteMessage(int i) {
    return {static_cast<uint8_t>(0x90 | (i % 16)), static_cast<uint8_t>(i % 128), static_cast<uint8_t>(i / 128 % 128)};
}

// The bytes the file has gained since the last look, added to `seen`.
void readOn(const std::filesystem::path& path, std::string& seen) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(seen.size()));
    seen.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool endsAtALineEnd(const std::string& text) {
    return text.empty() || (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0);
}

class ReadWhileWritten : public testing::Test {
protected:
    ReadWhileWritten() {
        loggerHost.services.directory = scratch.path;
        playbackHost.services.directory = scratch.path;
    }
    void SetUp() override { ASSERT_TRUE(module.loaded()) << loadError(); }

    LoadedModule module;
    ScratchDirectory scratch;
    RecordingHost loggerHost;
    RecordingHost playbackHost;
};

} // namespace

// Ordinary traffic that fills the writer's and the stream's buffers many times over, with system
// exclusives among it of up to several times the size of those buffers.
TEST_F(ReadWhileWritten, FileEndsAtALineEndAfterEveryBlockCall) {
    const std::filesystem::path path = scratch.path / "log.txt";
    Plugin logger(module.factory(), LoggerId, loggerHost);
    logger.process(0, EventList().value(0, 0, u"log.txt"));
    std::string expected = logHeader();
    std::string seen;
    int cutAfterBlock = -1;
    int message = 0;
    const std::vector<std::vector<uint8_t>> sysexes = {sysex(300), sysex(5000), sysex(30000), sysex(100000)};
    for (int block = 0; block < 1500; ++block) {
        EventList events;
        for (int32_t offset = 0; offset < 64; offset += 4) {
            const std::vector<uint8_t> bytes = noteMessage(message++);
            events.midi(offset, 1, bytes);
            expected += logRecord(block * 64 + offset, bytes);
        }
        if (block % 100 == 50) {
            const std::vector<uint8_t>& bytes = sysexes[static_cast<std::size_t>(block / 100 % 4)];
            events.midi(63, 1, bytes);
            expected += logRecord(block * 64 + 63, bytes);
        }
        logger.process(64, events);
        readOn(path, seen);
        if (cutAfterBlock < 0 && !endsAtALineEnd(seen)) cutAfterBlock = block;
    }
    ASSERT_GT(seen.size(), 1024u * 1024) << "the log reached the file while it was written";
    EXPECT_EQ(cutAfterBlock, -1) << "after block " << cutAfterBlock << " the file ended inside a line";
    EXPECT_EQ(expected.compare(0, seen.size(), seen), 0) << "what the file held was a beginning of the log";
    logger.destroy();
    EXPECT_EQ(readFile(path), expected);
}

// Both plugins run side by side on the same file, counting from the same first block; the
// playback plugin is named the file once the logger has written more than its buffers hold, sends
// everything the file then holds, and ends there. Every message it sent was logged, whole.
TEST_F(ReadWhileWritten, PlaybackOfTheLoggersOwnFileSendsOnlyWholeLoggedMessages) {
    Plugin logger(module.factory(), LoggerId, loggerHost);
    Plugin playback(module.factory(), PlaybackId, playbackHost);
    logger.process(0, EventList().value(0, 0, u"midi-log.txt"));
    playback.process(0);
    std::vector<std::vector<uint8_t>> logged;
    for (int block = 0; block < 400; ++block) {
        EventList events;
        for (int32_t offset = 0; offset < 256; offset += 16) {
            logged.push_back(noteMessage(static_cast<int>(logged.size())));
            events.midi(offset, 1, logged.back());
        }
        logger.process(256, events);
        playback.process(256, block == 300 ? EventList().value(0, 0, u"midi-log.txt") : EventList());
    }
    const std::vector<Delivery> sent = deliveries(playbackHost);
    ASSERT_FALSE(sent.empty()) << "the file held records when the playback plugin opened it";
    ASSERT_LT(sent.size(), logged.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        ASSERT_EQ(sent[i].bytes, logged[i]) << "message " << i << " of " << sent.size() << " sent";
    }
}
