// File names as the plugins hand them to the host and open what it resolves: 16-bit text spelled
// in UTF-8 on this platform, a resolved path that always ends within its 500-unit buffer, and
// names that have no spelling, which open nothing.

#include "tests/module/ModuleHarness.h"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

using namespace harness;

namespace {

constexpr const char16_t* LoggerId = u"OV Notewarden";
constexpr const char16_t* PlaybackId = u"OV Notewarden Playback";
const std::vector<uint8_t> NoteOn = {0x90, 0x3c, 0x64};

class FileName : public testing::Test {
protected:
    FileName() { host.services.directory = scratch.path; }
    void SetUp() override { ASSERT_TRUE(module.loaded()) << loadError(); }

    // Lists bare file names, not full paths, and does not descend into folders. A set makes the
    // comparison independent of the order in which the system lists them.
    std::set<std::filesystem::path> entries() const {
        std::set<std::filesystem::path> names;
        for (const auto& entry : std::filesystem::directory_iterator(scratch.path))
            names.insert(entry.path().filename());
        return names;
    }

    LoadedModule module;
    ScratchDirectory scratch;
    RecordingHost host;
};

// One name spelled twice: `name` goes to the plugin in 16-bit units, `utf8` is the spelling
// expected on disk. `what` becomes the test's name suffix, so it may hold only letters, digits and
// underscores.
struct SpelledName {
    const char* what;
    std::u16string name;
    std::u8string utf8;
};
inline void PrintTo(const SpelledName& name, std::ostream* out) { *out << name.what; }

class SpelledFileName : public FileName, public testing::WithParamInterface<SpelledName> {};

TEST_P(SpelledFileName, IsCreatedWrittenAndReadBackUnderItsUtf8Spelling) {
    const std::filesystem::path expectedPath = scratch.path / std::filesystem::path(GetParam().utf8);
    {
        Plugin logger(module.factory(), LoggerId, host);
        // Naming the log in a block of no frames starts the count at 0 of the next block, so the
        // message at offset 10 there is logged at time 10.
        logger.process(0, EventList().value(0, 0, GetParam().name));
        logger.process(64, EventList().midi(10, 1, NoteOn));
    }
    // Comparing the whole folder, not just looking for the expected file, also catches a second
    // file created under another spelling.
    EXPECT_EQ(entries(), std::set<std::filesystem::path>{std::filesystem::path(GetParam().utf8)});
    EXPECT_EQ(readFile(expectedPath), logHeader() + logRecord(10, NoteOn));

    Plugin playback(module.factory(), PlaybackId, host);
    playback.process(0, EventList().value(0, 0, GetParam().name));
    playback.process(64);
    // The host counts blocks from 0 across both plugins: 0 and 1 were the logger's, 2 named the
    // log for playback, and 3 delivers the record, at offset 10.
    EXPECT_EQ(deliveries(host), (std::vector<Delivery>{{3, 10, NoteOn}}));
    // One request from each plugin, with the name's units unchanged; the conversion to UTF-8
    // concerns only the path that comes back.
    EXPECT_EQ(host.services.resolvedNames, (std::vector<std::u16string>{GetParam().name, GetParam().name}));
    EXPECT_EQ(host.services.resolveLimits, (std::vector<int32_t>{500, 500}));
}

// The names cover one, two, three and four bytes per character. U+1F3B9 is the surrogate pair D83C
// DFB9 in 16-bit text and must become the four bytes F0 9F 8E B9, not three bytes for each half.
INSTANTIATE_TEST_SUITE_P(FileName, SpelledFileName,
                         testing::Values(SpelledName{"Ascii", u"midi-log.txt", u8"midi-log.txt"},
                                         SpelledName{"LatinAndCjk", u"midi-lög-日本.txt", u8"midi-lög-日本.txt"},
                                         SpelledName{"OutsideTheBasicPlane", u"midi-\U0001F3B9.txt",
                                                     u8"midi-\U0001F3B9.txt"}),
                         [](const testing::TestParamInfo<SpelledName>& info) { return info.param.what; });

// A name with an unpaired surrogate. Beside it lie logs under every spelling it might be mistaken
// for: the surrogate dropped, replaced by "?" or U+FFFD, or encoded on its own.
class UnpairedSurrogate : public FileName, public testing::WithParamInterface<std::u16string> {
protected:
    void SetUp() override {
        FileName::SetUp();
        // The third replacement is U+FFFD in UTF-8. "*" is only a marker that selects encoding the
        // surrogate itself, and never reaches a file name.
        for (const std::string& replacement :
             {std::string(), std::string("?"), std::string("\xEF\xBF\xBD"), std::string("*")}) {
            std::string spelled;
            for (const char16_t unit : GetParam()) {
                if (unit >= 0xD800 && unit <= 0xDFFF) {
                    // The three-byte UTF-8 pattern applied to a lone surrogate: D800 gives ED A0
                    // 80, which is not valid UTF-8.
                    spelled += replacement == "*" ? std::string{static_cast<char>(0xE0 | (unit >> 12)),
                                                                static_cast<char>(0x80 | ((unit >> 6) & 0x3F)),
                                                                static_cast<char>(0x80 | (unit & 0x3F))}
                                                  : replacement;
                } else {
                    // The cast loses nothing because the other units of the names under test are
                    // ASCII.
                    spelled += static_cast<char>(unit);
                }
            }
            writeFile(scratch.path / spelled, decoy);
        }
        // Taken after the decoys are written, so any later difference is a file the plugin
        // created.
        before = entries();
    }

    // A valid log, so a plugin that opened a decoy would be noticed: playback would send its
    // record at time 0, and the logger would leave a record at time 10 in it.
    const std::string decoy = logHeader() + logRecord(0, NoteOn);
    std::set<std::filesystem::path> before;
};

TEST_P(UnpairedSurrogate, LoggerOpensNothingAndKeepsWaiting) {
    Plugin logger(module.factory(), LoggerId, host);
    logger.process(0, EventList().value(0, 0, GetParam()));
    logger.process(64, EventList().midi(10, 1, NoteOn));
    logger.destroy();
    // One request for each block that ends without an open log, so two blocks give 2.
    EXPECT_EQ(host.services.sleepRequests, 2);
    EXPECT_EQ(entries(), before);
    for (const auto& name : before)
        EXPECT_EQ(readFile(scratch.path / name), decoy) << name;
}

TEST_P(UnpairedSurrogate, PlaybackOpensNothingAndShowsTheMessage) {
    Plugin playback(module.factory(), PlaybackId, host);
    testing::internal::CaptureStderr();
    playback.process(0, EventList().value(0, 0, GetParam()));
    playback.process(64);
    // The exact match also shows that the message appears once and that the second block does not
    // repeat it.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), FailedOpenLine);
    EXPECT_TRUE(host.services.sent.empty());
}

#ifndef _WIN32 // Windows file names may hold unpaired surrogates: there such a name is opened as it is
// In order: a high surrogate alone, a low one alone, a pair in reversed order, and a high
// surrogate as the last unit, where the name ends before a partner could follow.
INSTANTIATE_TEST_SUITE_P(FileName, UnpairedSurrogate,
                         testing::Values(u"bad-\xD800.txt", u"bad-\xDC00.txt", u"bad-\xDFFF\xD83C.txt", u"bad-\xDBFF"));
#else
// GoogleTest reports a parameterized suite that is never instantiated as a failure unless it is
// told otherwise.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(UnpairedSurrogate);
#endif

// A host that fills the whole buffer and leaves no terminator: the plugins read 499 units of it.
class UnterminatedPath : public FileName {
protected:
    void SetUp() override {
        FileName::SetUp();
        // The length is split over two components because file systems commonly limit a single one
        // to 255.
        const std::filesystem::path folder = scratch.path / std::string(200, 'd');
        std::filesystem::create_directory(folder);
        // Leaves room for the separator: with a scratch path of 60 units the folder has 261, the
        // name gets 237, and 261 + 1 + 237 = 499. A folder path that is too long wraps this
        // unsigned value to a huge one, which the next assertion stops.
        const std::size_t nameLength = 499 - folder.u16string().size() - 1;
        ASSERT_LE(nameLength, 255u);
        path = folder / std::string(nameLength, 'f');
        ASSERT_EQ(path.u16string().size(), 499u);
        host.services.resolver = [this](const char16_t*, int32_t maxChars, char16_t* fullPath) {
            // The "X" is unit 500, where a terminator would belong. A plugin that took it into the
            // path would name a different file.
            const std::u16string full = path.u16string() + u"X";
            // The copy below writes exactly 500 units and no terminator, so it must not run for a
            // smaller buffer.
            if (maxChars != 500) return ResultFailed;
            full.copy(fullPath, 500);
            return ResultOk;
        };
    }

    std::filesystem::path path;
};

TEST_F(UnterminatedPath, LoggerOpensTheFirst499Units) {
    {
        Plugin logger(module.factory(), LoggerId, host);
        logger.process(0, EventList().value(0, 0, u"log.txt"));
        logger.process(64, EventList().midi(10, 1, NoteOn));
    }
    EXPECT_EQ(readFile(path), logHeader() + logRecord(10, NoteOn));
}

TEST_F(UnterminatedPath, PlaybackOpensTheFirst499Units) {
    // Only the 499-unit name exists, so a path read one unit longer or shorter would find no log
    // to play.
    writeFile(path, logHeader() + logRecord(10, NoteOn));
    Plugin playback(module.factory(), PlaybackId, host);
    playback.process(0, EventList().value(0, 0, u"log.txt"));
    playback.process(64);
    EXPECT_EQ(deliveries(host), (std::vector<Delivery>{{1, 10, NoteOn}}));
}

// A host that cannot resolve the name and writes nothing: the path is empty and opens nothing.
TEST_F(FileName, UnresolvedNameOpensNothing) {
    // Leaves the buffer untouched as well as failing, so the plugins cannot count on the host to
    // write even a terminator.
    host.services.resolver = [](const char16_t*, int32_t, char16_t*) { return ResultFailed; };
    {
        Plugin logger(module.factory(), LoggerId, host);
        logger.process(0, EventList().value(0, 0, u"log.txt"));
        logger.process(64, EventList().midi(10, 1, NoteOn));
        EXPECT_EQ(host.services.sleepRequests, 2) << "still waiting";
    }
    Plugin playback(module.factory(), PlaybackId, host);
    testing::internal::CaptureStderr();
    playback.process(0, EventList().value(0, 0, u"log.txt"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), FailedOpenLine);
    // Covers both plugins: neither fell back to creating the unresolved name in the folder.
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path));
}

} // namespace
