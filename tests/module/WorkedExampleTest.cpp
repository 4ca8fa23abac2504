/*
 * Logs two MIDI messages through the logger, compares the file byte for byte with a worked text,
 * then plays the same file back and checks what the host is sent. Both plugins share one host and
 * one scratch folder. The logger goes out of scope before the file is read and before playback
 * starts.
 */
#include "tests/module/ModuleHarness.h"

using namespace harness;

TEST(EventLogFile, WorkedExampleIsExactly107Bytes) {
    LoadedModule module;
    ASSERT_TRUE(module.loaded()) << loadError();
    ScratchDirectory scratch;
    RecordingHost host;
    host.services.directory = scratch.path;
    {
        Plugin logger(module.factory(), u"OV Notewarden", host);
        ASSERT_EQ(logger.result, ResultOk);
        logger.process(0, EventList().value(0, 0, u"log.txt"));
        logger.process(1024);
        // This block starts at frame 1024 and the next at 1024 + 512 = 1536, the two positions in
        // the file.
        logger.process(512, EventList().midi(0, 1, {0x90, 0x3c, 0x64}));
        logger.process(256, EventList().midi(0, 1, {0x80, 0x3c, 0x00}));
    }
    const std::string expected =
        "Orvalis MIDI Event log\r\nSamplerate:48000.000000\r\nBlock Size:256\r\n"
        "    1024, 90 3c 64 \r\n    1536, 80 3c 00 \r\n";
    // The five lines take 24 + 25 + 16 + 21 + 21 bytes, each CR LF included.
    ASSERT_EQ(expected.size(), 107u);
    EXPECT_EQ(readFile(scratch.path / "log.txt"), expected);
    EXPECT_EQ(host.services.held(), 0);

    Plugin playback(module.factory(), u"OV Notewarden Playback", host);
    ASSERT_EQ(playback.result, ResultOk);
    playback.process(0, EventList().value(0, 0, u"log.txt"));
    // Eight blocks cover 2048 frames; 1024 and 1536 are multiples of 256, so each message starts a
    // block.
    for (int block = 0; block < 8; ++block)
        playback.process(256);
    const std::vector<SentData> sent = {{0, 1, {0x90, 0x3c, 0x64}}, {0, 1, {0x80, 0x3c, 0x00}}};
    EXPECT_EQ(sentData(host), sent);
    EXPECT_EQ(host.services.reservedCalls, 0); // the slots the module never calls
    EXPECT_EQ(host.services.breaches, 0);
}
