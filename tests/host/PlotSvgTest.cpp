// The plot as an SVG document: self-contained, one titled shape per message, names escaped.

#include "host/plot/SvgWriter.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace plot;

namespace {

// Counts matches that do not overlap, since each search resumes behind the whole of the last
// match. The searched text must not be empty, or the position would never advance.
std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

// Runs a whole drawing: range, layout, then writing into a string. The range is dereferenced
// unchecked, so the logs must be ones that give a range. No block sizes are set here, so the
// layout's default applies, and the expected texts count in blocks of 256.
std::string svgOf(const std::vector<StoredMessage>& a, const std::vector<StoredMessage>& b, bool comparing,
                  const Caption& caption = {"a.txt", "b.txt", false}) {
    PlotInput input;
    input.a = a;
    input.b = b;
    input.comparing = comparing;
    input.view = *viewRange(a, b, 256, std::nullopt, std::nullopt);
    std::ostringstream out;
    writeSvg(out, layout(input), caption);
    return out.str();
}

// Six messages that make five shapes. The Note On at 0 and the Note Off at 480 share one note, the
// Note On at 512 is never ended but is a note too, and the exclusive, the controller and the pitch
// bend are marks.
const std::vector<StoredMessage> song = {
    {0, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}},
    {0, {0x90, 60, 100}},
    {0, {0xB0, 7, 100}},
    {480, {0x80, 60, 0}},
    {512, {0x91, 36, 90}},
    {700, {0xE1, 0, 0x40}},
};

TEST(PlotSvg, NeedsNothingFromOutsideTheFile) {
    const std::string svg = svgOf(song, song, true);
    // Searching backwards from position 0 can match only there, so this asks whether the document
    // starts with the tag.
    EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
    EXPECT_EQ(occurrences(svg, "http"), 1u) << "only the namespace may name an address";
    EXPECT_EQ(svg.find("<script"), std::string::npos);
    EXPECT_EQ(svg.find("href"), std::string::npos);
    EXPECT_EQ(svg.find("@import"), std::string::npos);
}

TEST(PlotSvg, EachMessageShapeCarriesItsSampleBytesAndNameAsTitle) {
    const std::string svg = svgOf(song, {}, false);
    EXPECT_EQ(occurrences(svg, "class=\"note\""), 2u);
    EXPECT_EQ(occurrences(svg, "class=\"mark\""), 3u);
    // The title group stops at the first angle bracket, so it holds a whole title only because the
    // writer escapes brackets inside names.
    const std::regex shape("<(rect|circle) class=\"(note|mark)\"[^>]*><title>([^<]*)</title>");
    std::vector<std::string> titles;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), shape); it != std::sregex_iterator(); ++it)
        titles.push_back((*it)[3]);
    ASSERT_EQ(titles.size(), 5u);
    const auto has = [&](const std::string& text) {
        for (const std::string& title : titles)
            if (title.find(text) != std::string::npos) return true;
        return false;
    };
    // The place follows from 48000 samples a second and blocks of 256: sample 480 is 0.01 s, and
    // 480 - 256 = 224 within block 1.
    EXPECT_TRUE(has("sample 0 (0.000000 s, block 0 offset 0): 90 3c 64 \xc2\xb7 Note On, channel 1, C4, velocity 100"));
    EXPECT_TRUE(has("off: sample 480 (0.010000 s, block 1 offset 224): 80 3c 00"));
    EXPECT_TRUE(has("not ended in the log"));
    // The data bytes 00 40 make 0x40 * 128 = 8192, the centre of the bend range, which is shown as
    // 0.
    EXPECT_TRUE(has("sample 700 (0.014583 s, block 2 offset 188): e1 00 40 \xc2\xb7 Pitch Bend, channel 2, value 0"));
    EXPECT_TRUE(has("f0 7e 7f 09 01 f7 \xc2\xb7 System Exclusive"));
}

TEST(PlotSvg, ComparedLogIsDrawnOverTheFirstWithItsDifferencesAndSummary) {
    std::vector<StoredMessage> later = song;
    // Moves the message from 480 to 489, so the pair still matches by its bytes and differs by 489
    // - 480 = +9.
    later[3].sample += 9; // the Note Off of C4
    const std::string svg = svgOf(song, later, true);
    EXPECT_EQ(occurrences(svg, "class=\"note-b\""), 2u);
    EXPECT_EQ(occurrences(svg, "class=\"mark-b\""), 3u);
    EXPECT_EQ(occurrences(svg, "class=\"diff\""), 1u);
    EXPECT_NE(svg.find(">+9</text>"), std::string::npos);
    EXPECT_NE(svg.find("6 pairs, 1 differ in time, largest difference (B \xe2\x88\x92 A) +9 samples at sample 480"),
              std::string::npos);
}

TEST(PlotSvg, TooltipsBreakTheirLinesWhereTheTextDoes) {
    const std::string svg = svgOf(song, {}, false);
    // The note's title runs over lines: what it is, then its Note Off, then its length.
    EXPECT_NE(svg.find("C4, channel 1"), std::string::npos);
    EXPECT_NE(svg.find("\noff: sample 480"), std::string::npos);
    // No title here has a question mark of its own, so one would stand for a character the writer
    // had replaced, such as a line break.
    const std::regex title("<title>([^<]*)</title>");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), title); it != std::sregex_iterator(); ++it)
        EXPECT_EQ(std::string((*it)[1]).find('?'), std::string::npos) << (*it)[1];
}

TEST(PlotSvg, MessagesOnlyOneLogHoldsAreCrossedAndCounted) {
    std::vector<StoredMessage> fewer = song;
    fewer.erase(fewer.begin() + 5);         // the pitch bend: only in A
    // Has the same bytes as the controller at sample 0. That one pairs with its twin in A, which
    // leaves this one without a partner.
    fewer.push_back({900, {0xB0, 7, 100}}); // a second volume: only in B
    const std::string svg = svgOf(song, fewer, true);
    EXPECT_EQ(occurrences(svg, "class=\"only-a\""), 1u);
    EXPECT_EQ(occurrences(svg, "class=\"only-b\""), 1u);
    EXPECT_NE(svg.find("<title>only in A (missing from B): \nsample 700"), std::string::npos);
    EXPECT_NE(svg.find("<title>only in B (extra): \nsample 900"), std::string::npos);
    EXPECT_NE(svg.find("1 only in A, 1 only in B"), std::string::npos);
    EXPECT_NE(svg.find(">only in A (filled) or B</text>"), std::string::npos); // the legend
}

TEST(PlotSvg, TooManyUnpairedMessagesToCrossAreSaidNotCrossed) {
    std::vector<StoredMessage> busy;
    // The first ten messages are in both logs, so 5000 - 10 = 4990 remain in B alone.
    for (int64_t i = 0; i < 5000; ++i)
        busy.push_back({i * 1000, {0xC0, static_cast<uint8_t>(i % 128)}});
    const std::vector<StoredMessage> few(busy.begin(), busy.begin() + 10);
    const std::string svg = svgOf(few, busy, true);
    EXPECT_EQ(occurrences(svg, "class=\"only-b\""), 0u);
    EXPECT_NE(svg.find("in one log only: not crossed"), std::string::npos);
    EXPECT_NE(svg.find("0 only in A, 4990 only in B"), std::string::npos);
}

TEST(PlotSvg, SeveralBlockSizesPlaceMessagesInTheirOwnBlocks) {
    PlotInput input;
    input.a = song;
    input.blockSizes = {100, 412};
    // The range takes the first block size only, while the layout gets the whole list. The sizes
    // repeat after 100 + 412 = 512 samples, so sample 700 is 700 - 612 = 88 into block 3.
    input.view = *viewRange(song, {}, 100, std::nullopt, std::nullopt);
    std::ostringstream out;
    writeSvg(out, layout(input), {"a.txt", "", true});
    const std::string svg = out.str();
    // Block 0 is 0-99, block 1 100-511, block 2 512-611, block 3 612-1023.
    EXPECT_NE(svg.find("sample 480 (0.010000 s, block 1 offset 380)"), std::string::npos);
    EXPECT_NE(svg.find("sample 512 (0.010667 s, block 2 offset 0)"), std::string::npos);
    EXPECT_NE(svg.find("sample 700 (0.014583 s, block 3 offset 88)"), std::string::npos);
    EXPECT_NE(svg.find("blocks of 100,412"), std::string::npos);
}

TEST(PlotSvg, FileNamesAreEscaped) {
    const std::string svg = svgOf(song, {}, false, {"<a&b>\".txt", "", false});
    EXPECT_NE(svg.find("&lt;a&amp;b&gt;&quot;.txt"), std::string::npos);
    EXPECT_EQ(svg.find("<a&b>"), std::string::npos);
}

TEST(PlotSvg, BinnedShapesNameTheirCountAndRange) {
    std::vector<StoredMessage> busy;
    for (int64_t i = 0; i < 5000; ++i)
        busy.push_back({i, {0xF8}});
    const std::string svg = svgOf(busy, {}, false);
    EXPECT_EQ(occurrences(svg, "class=\"mark\""), 0u);
    EXPECT_GT(occurrences(svg, "class=\"bin\""), 0u);
    EXPECT_NE(svg.find("messages of Real time, samples 0 to "), std::string::npos);
    // 200,000 bytes over 5000 messages is 40 bytes each, too little for a titled shape per
    // message, so the limit holds only when messages are drawn together.
    EXPECT_LT(svg.size(), 200'000u);
}

} // namespace
