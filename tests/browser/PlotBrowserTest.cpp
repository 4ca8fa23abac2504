// `ovhost plot` checked in a real browser: headless Chromium renders the SVG of a known log to a
// PNG, whose notes must show in their channels' colours, and loads it inline in an HTML page, whose
// DOM must hold one titled shape per note and per message. Skipped when no Chromium is found.

#include "host/plot/PlotLayout.h"
#include "host/plot/SvgWriter.h"

#include <gtest/gtest.h>
#include <png.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Two tests share one route: a fixture writes message lists as log text, has ovhost turn them into
// an SVG, starts Chromium on that SVG or a page around it, and reads back what the browser left on
// disk. Both child programs go through the same spawn-and-wait helper, so exit status and stderr
// are reported alike. One test recomputes the layout in-process to know where to look in the
// picture. The other lets a script count the shapes and compares the counts with constants kept
// beside the song.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Chromium gets this long per run; past it the whole process group is killed.
constexpr std::chrono::seconds BrowserTimeout{60};

// NOTEWARDEN_CHROMIUM when set, else chromium or chromium-browser on PATH.
std::optional<fs::path> findChromium() {
    // A set but unusable variable ends the search without trying PATH, so a mistyped path skips
    // the tests rather than quietly running another browser.
    if (const char* given = std::getenv("NOTEWARDEN_CHROMIUM"); given && *given) {
        if (::access(given, X_OK) == 0) return fs::path(given);
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    // The names are the outer loop: a chromium in the last folder of PATH is taken before a
    // chromium-browser in the first.
    for (const char* name : {"chromium", "chromium-browser"}) {
        std::stringstream folders(path);
        for (std::string folder; std::getline(folders, folder, ':');) {
            // An empty PATH entry means the current folder by POSIX convention, hence the dot.
            const fs::path candidate = fs::path(folder.empty() ? "." : folder) / name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
    }
    return std::nullopt;
}

// The defaults describe a failure, so returning early from run() reports one. An unfinished
// outcome means either that the timeout passed or that the program could not be started.
struct Outcome {
    bool finished = false; // within the timeout
    int status = -1;       // exit status when finished
};

// Runs `arguments` in a process group of its own with stdout to `output` and stderr to `errors`.
Outcome run(const std::vector<std::string>& arguments, const fs::path& output, const fs::path& errors) {
    // The array points into the strings of `arguments`, which must stay unchanged until the spawn.
    // Its first element must be a path, since posix_spawn does not search PATH, and the closing
    // null pointer marks the end for the child.
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // Standard input is the null device, so a child that reads it gets end of file instead of
    // waiting on the terminal.
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 means a new group whose number is the child's own pid. The kill of `-pid` below
    // depends on this; without the flag the child would stay in the test's own group.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &files, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    Outcome result;
    // Nothing was started, so there is no process to wait for.
    if (spawned != 0) return result;
    const auto deadline = std::chrono::steady_clock::now() + BrowserTimeout;
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the child still runs, and the loop looks again every 20
    // ms. The steady clock keeps the deadline unaffected by changes to the system time.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            // The browser's helpers share its process group, so none is left behind.
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            // The wait just before this reaps the killed child, so no zombie remains; its status
            // is dropped and `finished` stays false.
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    result.finished = true;
    // A child ended by a signal has no exit status and gets -1, which differs from any real one (0
    // to 255), so a crash fails the checks for 0.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// A file that cannot be opened reads as an empty string, so a failure message can quote a log that
// was not written without failing itself.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Keeps the last 2000 bytes, where a program's final errors stand, so a long log does not flood
// the test report.
std::string tail(const std::string& text) { return text.size() > 2000 ? text.substr(text.size() - 2000) : text; }

// The log's text as the logger writes it.
std::string logText(const std::vector<StoredMessage>& messages) {
    std::string text = "Orvalis MIDI Event log\r\nSamplerate:48000.000000\r\nBlock Size:256\r\n";
    // Room for a 13-digit sample number with comma, space and terminator. The first message of the
    // song becomes seven spaces, then `0, b0 07 64 ` and the line end.
    char field[16];
    for (const StoredMessage& message : messages) {
        std::snprintf(field, sizeof field, "%8lld, ", static_cast<long long>(message.sample));
        text += field;
        for (uint8_t byte : message.bytes) {
            std::snprintf(field, sizeof field, "%02x ", byte);
            text += field;
        }
        text += "\r\n";
    }
    return text;
}

// Four notes on three channels, a controller, a bend, two clocks and a system exclusive message.
const std::vector<StoredMessage> song = {
    {0, {0xB0, 7, 100}},      {0, {0xF8}},
    {0, {0x90, 60, 100}},     {100, {0xF0, 0x7E, 0x7F, 0xF7}},
    {3000, {0x99, 38, 90}},   {6000, {0x91, 48, 80}},
    {9000, {0x99, 38, 0}},    {12000, {0x80, 60, 0}},
    {12000, {0x90, 64, 100}}, {15000, {0xE1, 0, 0x50}},
    {24000, {0x80, 64, 0}},   {24000, {0xF8}},
    {30000, {0x81, 48, 0}},
};
// Counted by hand from the song and to be changed with it. Eight of the 13 messages are the starts
// and ends of four notes, the one at 9000 ending its note by velocity 0; the other five are the
// marks.
constexpr std::size_t SongNotes = 4, SongMarks = 5;

// The song with its second note (E4 on channel 1) struck 40 samples late and the last clock 7 late.
std::vector<StoredMessage> lateSong() {
    std::vector<StoredMessage> late = song;
    // These are positions in `song`, so a message inserted before them shifts the target. Index 8
    // moves from 12000 to 12040 and index 11 from 24000 to 24007; both stay before their next
    // message, so the log remains in time order.
    late[8].sample += 40;
    late[11].sample += 7;
    return late;
}
// One for the late note and one for the late clock. The other messages keep their times and are
// expected to give no difference.
constexpr std::size_t LateDifferences = 2;

// Gives each test its own scratch folder and holds the two steps they share, plotting and
// browsing. The order matters: browsing needs the SVG that plotting leaves in the folder.
class PlotInBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        const std::optional<fs::path> found = findChromium();
        // The skip returns from SetUp before `folder` is set and keeps the test body from running,
        // but TearDown still runs.
        if (!found)
            GTEST_SKIP() << "no Chromium found: neither chromium nor chromium-browser on PATH, and no "
                            "executable NOTEWARDEN_CHROMIUM";
        chromium = *found;
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // Test name and process id keep tests running at the same time apart. A process id can
        // come round again, so leftovers under the same name are removed first.
        folder = fs::temp_directory_path() /
                 (std::string("notewarden-browser-") + test->name() + "-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override {
        std::error_code ignored;
        // The folder is empty after a skip, when there is nothing to remove. The error code
        // overload keeps a failed removal from throwing and failing a test that passed.
        if (!folder.empty()) fs::remove_all(folder, ignored);
    }

    // Writes the logs and plots them with ovhost; the SVG's path.
    fs::path plotted(const std::vector<StoredMessage>& a, const std::vector<StoredMessage>* b) {
        // The temporary stream closes at the end of this statement, so the log is complete on disk
        // before ovhost starts. Binary mode keeps the line ends as written.
        std::ofstream(folder / "a.txt", std::ios::binary) << logText(a);
        std::vector<std::string> arguments = {OVHOST_PATH, "plot", (folder / "a.txt").string(),
                                              (folder / "plot.svg").string()};
        if (b) {
            std::ofstream(folder / "b.txt", std::ios::binary) << logText(*b);
            arguments.push_back("--compare");
            arguments.push_back((folder / "b.txt").string());
        }
        const Outcome ran = run(arguments, folder / "ovhost.out", folder / "ovhost.err");
        // An EXPECT, because the fatal ASSERT cannot be used in a function that returns a value.
        // After a failure the path is still returned and the test goes on to fail further along.
        EXPECT_TRUE(ran.finished && ran.status == 0) << tail(readFile(folder / "ovhost.err"));
        return folder / "plot.svg";
    }

    // Chromium with the flags CI uses, a fresh profile, and `extra` at the end.
    Outcome browse(std::vector<std::string> extra, const fs::path& output) {
        // The counter gives a second call in the same test a new profile, so no state or lock
        // carries over from the first.
        const fs::path profile = folder / ("profile-" + std::to_string(runs++));
        fs::create_directories(profile);
        std::vector<std::string> arguments = {chromium.string(),
                                              "--headless",
                                              "--disable-gpu",
                                              "--no-first-run",
                                              "--disable-background-networking",
                                              "--disable-component-update",
                                              "--disable-sync",
                                              "--user-data-dir=" + profile.string()};
        if (::geteuid() == 0) arguments.push_back("--no-sandbox"); // Chromium refuses its sandbox to root
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return run(arguments, output, folder / "chromium.err");
    }

    // run() truncates the error file at each start, so this shows the latest browser run.
    std::string browserErrors() { return tail(readFile(folder / "chromium.err")); }

    fs::path chromium;
    fs::path folder;
    int runs = 0;
};

// Pixels lie row by row from the top, four bytes each, without padding between rows.
struct Image {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
    plot::Rgb at(double x, double y) const {
        // Coordinates are cut down to whole pixels: in an image 800 wide, (10.7, 2.2) gives (2 *
        // 800 + 10) * 4 = 6440. There is no range check, so the caller must stay inside the
        // picture.
        const std::size_t i = (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2]};
    }
};

std::optional<Image> readPng(const fs::path& path) {
    // libpng's simplified interface requires a zeroed structure with the version set before the
    // first call.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
    // Set between the two calls, this makes libpng convert whatever the file holds to 8-bit RGBA.
    // It must also come before PNG_IMAGE_SIZE, which computes the buffer size from the format.
    image.format = PNG_FORMAT_RGBA;
    Image decoded{image.width, image.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, decoded.rgba.data(), 0, nullptr)) return std::nullopt;
    return decoded;
}

// Allows each component to be off by up to 6, inclusive, so slight differences in rendering do not
// fail the test: 100 matches 106 but not 107.
bool near(plot::Rgb seen, plot::Rgb wanted) {
    const auto close = [](int a, int b) { return std::abs(a - b) <= 6; };
    return close(seen.r, wanted.r) && close(seen.g, wanted.g) && close(seen.b, wanted.b);
}

std::string hex(plot::Rgb c) {
    // Exactly enough for the hash sign, six digits and the terminator.
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
    return text;
}

TEST_F(PlotInBrowser, ScreenshotShowsEachNoteInItsChannelColourAtItsPlace) {
    const fs::path svg = plotted(song, nullptr);
    // The page as the command laid it out: same log, same header, same default view.
    plot::PlotInput input;
    input.a = song;
    input.view = *plot::viewRange(song, {}, 256, std::nullopt, std::nullopt);
    const plot::Layout page = plot::layout(input);
    // Guards the loop below: with no bars it would check nothing and pass.
    ASSERT_EQ(page.bars.size(), SongNotes);

    const int width = static_cast<int>(page.width), height = static_cast<int>(page.height);
    const fs::path png = folder / "plot.png";
    // The window takes the size of the page, so a layout coordinate can be used directly as a
    // pixel of the screenshot.
    const Outcome ran =
        browse({"--screenshot=" + png.string(), "--window-size=" + std::to_string(width) + "," + std::to_string(height),
                "file://" + svg.string()},
               folder / "chromium.out");
    ASSERT_TRUE(ran.finished) << "Chromium did not finish within the timeout";
    ASSERT_EQ(ran.status, 0) << browserErrors();
    const std::optional<Image> image = readPng(png);
    ASSERT_TRUE(image) << "no readable PNG at " << png.string() << "\n" << browserErrors();
    // A screenshot at another scale would put the notes elsewhere, so the size is checked before
    // any colour.
    EXPECT_EQ(image->width, static_cast<uint32_t>(width));
    EXPECT_EQ(image->height, static_cast<uint32_t>(height));
    for (const plot::NoteBar& bar : page.bars) {
        // The centre of the bar keeps clear of its edges, where smoothing mixes the colour with
        // the background.
        const double x = bar.box.x + bar.box.width / 2, y = bar.box.y + bar.box.height / 2;
        const plot::Rgb wanted = plot::channelColour(bar.note.channel);
        EXPECT_TRUE(near(image->at(x, y), wanted))
            << "note " << bar.note.pitch << " of channel " << bar.note.channel << " at (" << x << ", " << y << ") is "
            << hex(image->at(x, y)) << ", not " << hex(wanted);
    }
    // Between the notes the page stays the page's own colour, so the colours are the notes'.
    const plot::Lane& notes = page.lanes.front();
    // At sample 27000 just the note of pitch 48 still sounds, in another row, and the note of
    // pitch 60 ended at 12000. The point therefore lies in an empty stretch of a row that did hold
    // a note.
    const plot::Rgb between = image->at(page.x(27000), page.rowTop(60) + page.rowHeight / 2);
    for (int channel : {1, 2, 10})
        EXPECT_FALSE(near(between, plot::channelColour(channel))) << hex(between) << " in lane at " << notes.top;
}

TEST_F(PlotInBrowser, PageHoldsOneTitledShapePerNoteMessageAndDifference) {
    const std::vector<StoredMessage> late = lateSong();
    const fs::path svg = plotted(song, &late);
    // The SVG inline in an HTML page, and a script of the test's own counting what the DOM holds.
    const std::string html = "<!DOCTYPE html><html><body>" + readFile(svg) + R"(<script>
const count = (name) => document.querySelectorAll('svg .' + name).length;
const shapes = document.querySelectorAll('svg .note, svg .mark, svg .note-b, svg .mark-b, svg .diff');
let untitled = 0, invisible = 0;
for (const shape of shapes) {
    const title = shape.querySelector(':scope > title');
    if (!title || !/sample/.test(title.textContent)) ++untitled;
    const box = shape.getBBox();
    if (!(box.width > 0 && box.height > 0)) ++invisible;
}
const result = document.createElement('pre');
result.id = 'counts';
result.textContent = `notes=${count('note')} marks=${count('mark')} notes-b=${count('note-b')} ` +
    `marks-b=${count('mark-b')} diffs=${count('diff')} untitled=${untitled} invisible=${invisible}`;
document.body.appendChild(result);
</script></body></html>)";
    std::ofstream(folder / "page.html", std::ios::binary) << html;
    // With --dump-dom the browser prints the document to stdout after its scripts have run, and
    // run() sends that to dom.html.
    const Outcome ran = browse({"--dump-dom", "file://" + (folder / "page.html").string()}, folder / "dom.html");
    ASSERT_TRUE(ran.finished) << "Chromium did not finish within the timeout";
    ASSERT_EQ(ran.status, 0) << browserErrors();
    const std::string dom = readFile(folder / "dom.html");
    std::smatch counts;
    // The dump also contains the script's own source, but the script builds the element through
    // createElement, so this pattern matches the finished result and not the code.
    ASSERT_TRUE(std::regex_search(dom, counts, std::regex("<pre id=\"counts\">([^<]*)</pre>")))
        << "the page's script left no counts:\n"
        << tail(dom) << browserErrors();
    // Both logs hold the same number of notes and marks, as the late one just shifts times. Class
    // selectors match whole names, so `.note` does not count `note-b` shapes too.
    const std::string expected = "notes=" + std::to_string(SongNotes) + " marks=" + std::to_string(SongMarks) +
                                 " notes-b=" + std::to_string(SongNotes) + " marks-b=" + std::to_string(SongMarks) +
                                 " diffs=" + std::to_string(LateDifferences) + " untitled=0 invisible=0";
    EXPECT_EQ(counts[1].str(), expected);
}

} // namespace
