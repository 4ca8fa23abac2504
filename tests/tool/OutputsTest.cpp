// Where outputs go: a new file or a regular file through a temporary beside it, a symbolic link
// followed, standard output, FIFOs and devices written directly, an input never written over, and
// no temporary left when a signal ends the run. Standard input stands in wherever a file is read.
// Every file here is the test's own, in its scratch folder (/dev/null is the one device written).

#include "tests/tool/ToolSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace tooltest;

namespace {

// Status 0x90 with key 0x3C and velocity 0x64 starts a note on the first channel, and 0x80 with
// the same key ends it.
const Bytes noteOn = {0x90, 0x3C, 0x64};
const Bytes noteOff = {0x80, 0x3C, 0x00};

// The inputs every writing command is given, and what each writes from them.
struct Fixture {
    // Both inputs hold the same two messages, timed in ticks in one and in samples in the other.
    // With no tempo given a quarter note lasts half a second, so tick 480 at 480 ticks per quarter
    // falls on sample 24000 at 48000 Hz. Change one side and the other must follow, since a later
    // test logs the MIDI file and expects exactly this log.
    explicit Fixture(const Scratch& scratch)
        : midi(scratch.write("in.mid", midiFile(0, 480, {Track().at(0, noteOn).at(480, noteOff)}))),
          log(scratch.write("in.txt", logText(48000, 256, {{0, noteOn}, {24000, noteOff}}))) {}
    std::filesystem::path midi, log;
};

// The output is passed as a string and not as a path under the scratch folder, so a test can also
// give "-" or /dev/null. `args` is a plain function pointer, which the lambdas below convert to
// because they capture nothing.
struct Writer {
    std::string name;
    std::vector<std::string> (*args)(const Fixture&, const std::string& output);
};

// Each name becomes the suffix of a test name, so it must be unique and made of letters, digits or
// underscores.
const std::vector<Writer> writers = {
    {"log",
     [](const Fixture& f, const std::string& out) {
         return std::vector<std::string>{"log", "-q", f.midi, out};
     }},
    {"play",
     [](const Fixture& f, const std::string& out) {
         return std::vector<std::string>{"play", "-q", f.log, out};
     }},
    {"plot",
     [](const Fixture& f, const std::string& out) {
         return std::vector<std::string>{"plot", f.log, out};
     }},
};

// What `writer` writes to a plain new file: what every other kind of target must receive.
std::string reference(const Writer& writer) {
    // A scratch folder of its own keeps these files out of the exact folder listings that the
    // callers check.
    Scratch scratch;
    const Fixture fixture(scratch);
    const Result run = ovhost(scratch, writer.args(fixture, scratch.path("reference").string()));
    // An ASSERT would not compile here, because it returns without a value. A failed run is
    // therefore recorded and the test goes on.
    EXPECT_EQ(run.status, 0) << run.err;
    return readFile(scratch.path("reference"));
}

class Outputs : public ::testing::TestWithParam<Writer> {};

TEST_P(Outputs, ANewFileOrARegularFileIsReplacedWholeKeepingItsPermissions) {
    const Writer& writer = GetParam();
    const std::string expected = reference(writer);
    Scratch scratch;
    const Fixture fixture(scratch);
    const auto old = scratch.write("out", std::string("old contents"));
    ::chmod(old.c_str(), 0640);
    const Result run = ovhost(scratch, writer.args(fixture, old));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(old), expected);
    struct stat info {};
    // The mode 0640 set above is neither the 0600 that mkstemp gives a temporary nor the 0644 of a
    // new file under the usual umask, so permissions taken from either would show here. The mask
    // drops the bits for the file type.
    ASSERT_EQ(::stat(old.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    // The listing is exact, so a temporary left beside the output fails the test as well.
    EXPECT_EQ(scratch.names(), (std::vector<std::string>{"in.mid", "in.txt", "out"}));
}

TEST_P(Outputs, ASymbolicLinkIsFollowedAndStays) {
    const Writer& writer = GetParam();
    const std::string expected = reference(writer);
    Scratch scratch;
    const Fixture fixture(scratch);
    // As /dev/stdout is a link, but to a file of the test's own; and a link to a file not there yet.
    scratch.write("target", std::string("old contents"));
    // Link targets are relative and resolve against the folder of the link, so both stay inside
    // the scratch folder.
    std::filesystem::create_symlink("target", scratch.path("stdout"));
    std::filesystem::create_symlink("new-target", scratch.path("dangling"));
    for (const char* link : {"stdout", "dangling"}) {
        const Result run = ovhost(scratch, writer.args(fixture, scratch.path(link)));
        ASSERT_EQ(run.status, 0) << run.err;
        // is_symlink looks at the link itself while readFile follows it. Together they tell a
        // write through the link from a file that took the link's place.
        EXPECT_TRUE(std::filesystem::is_symlink(scratch.path(link))) << link;
        EXPECT_EQ(readFile(scratch.path(link)), expected) << link;
    }
    EXPECT_EQ(scratch.names(),
              (std::vector<std::string>{"dangling", "in.mid", "in.txt", "new-target", "stdout", "target"}));
}

TEST_P(Outputs, DashIsStandardOutputWrittenInOrder) {
    const Writer& writer = GetParam();
    const std::string expected = reference(writer);
    Scratch scratch;
    const Fixture fixture(scratch);
    RunOptions options;
    // Pointing TMPDIR into the scratch folder brings a temporary made there into view of the last
    // check. The folder has to exist before the tool starts.
    options.environment = {"TMPDIR=" + scratch.path("tmp").string()};
    std::filesystem::create_directory(scratch.path("tmp"));
    const Result run = ovhost(scratch, writer.args(fixture, "-"), options);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(scratch.names(), (std::vector<std::string>{"in.mid", "in.txt", "tmp"}));
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path("tmp"))); // a private temporary, if any, is gone
}

TEST_P(Outputs, AFifoIsWrittenDirectlyToItsReaderAndStaysAFifo) {
    const Writer& writer = GetParam();
    const std::string expected = reference(writer);
    Scratch scratch;
    const Fixture fixture(scratch);
    const auto fifo = scratch.path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO blocks until the other end is opened too. The tool is therefore started
    // without waiting for it, the test then reads to the end, and finish() comes last. Waiting for
    // the tool before reading would hang both.
    Spawned run(scratch, OvhostPath, writer.args(fixture, fifo));
    const std::string read = readFile(fifo); // the test is the reader, until the writer closes
    const Result done = run.finish();
    ASSERT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(read, expected);
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_EQ(scratch.names(), (std::vector<std::string>{"fifo", "in.mid", "in.txt"}));
}

TEST_P(Outputs, ASocketIsConnectedToAndWrittenInOrder) {
    const Writer& writer = GetParam();
    const std::string expected = reference(writer);
    Scratch scratch;
    const Fixture fixture(scratch);
    const auto path = scratch.path("socket");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a short fixed array. The strict comparison leaves room for the terminating zero,
    // which the copy below includes with its + 1.
    ASSERT_LT(path.native().size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Listening before the tool starts lets its connection succeed even if the thread has not
    // reached accept yet.
    ASSERT_EQ(::listen(listener, 1), 0);
    std::string received;
    // ovhost() returns when the run is over, so another thread has to drain the socket meanwhile.
    // Otherwise output larger than the socket's buffer would block the tool for good.
    std::thread reader([&] {
        const int connection = ::accept(listener, nullptr, nullptr);
        char buffer[4096];
        // A failed accept gives -1 and skips the loop. Otherwise it runs until read returns 0,
        // when the tool has closed its end, or a negative value on an error.
        for (ssize_t got; connection >= 0 && (got = ::read(connection, buffer, sizeof buffer)) > 0;)
            received.append(buffer, static_cast<std::size_t>(got));
        if (connection >= 0) ::close(connection);
    });
    const Result run = ovhost(scratch, writer.args(fixture, path));
    if (run.status != 0) ::shutdown(listener, SHUT_RDWR); // so that the reader stops waiting
    // The join comes before the assertion on the status, because leaving the test with a joinable
    // thread would terminate the whole program. It also makes `received` readable here without a
    // lock.
    reader.join();
    ::close(listener);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(received, expected);
    EXPECT_TRUE(std::filesystem::is_socket(path));
}

TEST_P(Outputs, ACharacterDeviceIsWrittenWithoutReplacingIt) {
    const Writer& writer = GetParam();
    Scratch scratch;
    const Fixture fixture(scratch);
    // Nothing can be read back from this device, so no reference is made. The test checks the
    // status, the kind of file and that the scratch folder gained nothing.
    const Result run = ovhost(scratch, writer.args(fixture, "/dev/null"));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
    EXPECT_EQ(scratch.names(), (std::vector<std::string>{"in.mid", "in.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Commands, Outputs, ::testing::ValuesIn(writers),
                         [](const ::testing::TestParamInfo<Writer>& info) { return info.param.name; });

// A plain TEST can share the name with the parameterized suite, which is registered under the
// prefix Commands/.
TEST(Outputs, AnOutputThatIsAnInputIsRefusedBeforeAnythingIsWritten) {
    Scratch scratch;
    const Fixture fixture(scratch);
    // The alias has another name but leads to the same file, so comparing paths as text would not
    // catch it.
    std::filesystem::create_symlink("in.txt", scratch.path("alias.txt"));
    const std::string midi = readFile(fixture.midi), log = readFile(fixture.log);
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const std::string alias = scratch.path("alias.txt");
    // The last case has the second input, the one after --compare, as its output, so checking the
    // first input alone would let it through. Its other.txt is just a name at this point and is
    // written before the loop runs.
    const std::vector<Case> cases = {
        {{"log", fixture.midi, fixture.midi},
         fixture.midi.string() + ": is the same file as the input " + fixture.midi.string() + "; nothing was written"},
        {{"play", fixture.log, alias},
         alias + ": is the same file as the input " + fixture.log.string() + "; nothing was written"},
        {{"plot", fixture.log, fixture.log},
         fixture.log.string() + ": is the same file as the input " + fixture.log.string() + "; nothing was written"},
        {{"plot", scratch.path("other.txt"), "--compare", fixture.log, alias},
         alias + ": is the same file as the input " + fixture.log.string() + "; nothing was written"},
    };
    scratch.write("other.txt", log);
    for (const Case& c : cases) {
        const Result run = ovhost(scratch, c.args);
        EXPECT_EQ(run.status, 2) << ::testing::PrintToString(c.args);
        EXPECT_EQ(run.err, "ovhost: " + c.error + "\n");
        // Both inputs are compared with the contents read before the first run, and the listing
        // below shows that the link is still there and no temporary was left.
        EXPECT_EQ(readFile(fixture.midi), midi);
        EXPECT_EQ(readFile(fixture.log), log);
        EXPECT_EQ(scratch.names(), (std::vector<std::string>{"alias.txt", "in.mid", "in.txt", "other.txt"}));
    }
}

TEST(Inputs, DashIsStandardInputForEveryCommandThatReads) {
    Scratch scratch;
    const Fixture fixture(scratch);
    // `diff` gets a second file with the same contents, so it is expected to find no difference
    // and end with status 0.
    const std::string copy = scratch.write("copy.txt", readFile(fixture.log));
    struct Case {
        std::vector<std::string> fromFile, fromStdin;
        std::filesystem::path input;
    };
    const std::vector<Case> cases = {
        {{"log", "-q", fixture.midi, "-"}, {"log", "-q", "-", "-"}, fixture.midi},
        {{"play", "-q", fixture.log, "-"}, {"play", "-q", "-", "-"}, fixture.log},
        {{"show", fixture.log}, {"show", "-"}, fixture.log},
        {{"diff", fixture.log, copy}, {"diff", "-", copy}, fixture.log},
        {{"plot", fixture.log, "-"}, {"plot", "-", "-"}, fixture.log},
    };
    for (const Case& c : cases) {
        RunOptions options;
        // The file that the first run opens by name becomes the standard input of the second, so
        // both read the same bytes.
        options.input = c.input;
        const Result file = ovhost(scratch, c.fromFile);
        const Result piped = ovhost(scratch, c.fromStdin, options);
        EXPECT_EQ(file.status, 0) << file.err;
        EXPECT_EQ(piped.status, 0) << piped.err;
        // Only the name of the input differs where it is shown.
        std::string expected = file.out;
        // Each pass replaces one occurrence, and the loop ends because the new text does not
        // contain the path. The name of copy.txt in the output of `diff` is left alone, as it is
        // the same in both runs.
        for (std::size_t at; (at = expected.find(c.input.string())) != std::string::npos;)
            expected.replace(at, c.input.string().size(), "standard input");
        EXPECT_EQ(piped.out, expected) << c.fromStdin.front();
    }
    EXPECT_EQ(scratch.names(), (std::vector<std::string>{"copy.txt", "in.mid", "in.txt"}));
}

TEST(Inputs, AMidiFileReadFromAPipeIsLoggedAsFromAFile) {
    Scratch scratch;
    const Fixture fixture(scratch);
    InputPipe pipe;
    RunOptions options;
    options.inputDescriptor = pipe.readEnd();
    Spawned run(scratch, OvhostPath, {"log", "-q", "-", scratch.path("out.txt")}, options);
    // The child has its own copy of the read end. Once the test gives up its copy, a tool that
    // ends early makes the write fail instead of leaving it waiting for a reader.
    pipe.closeReadEnd();
    pipe.write(readFile(fixture.midi));
    // Closing the write end is what gives the tool its end of input, so it has to come before
    // finish().
    pipe.closeWriteEnd();
    const Result done = run.finish();
    ASSERT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(readFile(scratch.path("out.txt")), readFile(fixture.log));
}

TEST(Inputs, AFifoNamedAsInputIsReadAsItComes) {
    Scratch scratch;
    const Fixture fixture(scratch);
    for (const char* command : {"log", "play", "show"}) {
        const auto fifo = scratch.path("fifo");
        // mkfifo fails if the name exists, which is why the FIFO is removed at the end of each
        // round.
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const std::string name = command;
        std::vector<std::string> args{command, fifo};
        if (name != "show") args = {command, "-q", fifo, "-"};
        Spawned run(scratch, OvhostPath, args);
        writeFile(fifo, readFile(name == "log" ? fixture.midi : fixture.log)); // waits for the tool to open it
        const Result done = run.finish();
        EXPECT_EQ(done.status, 0) << command << ": " << done.err;
        // The FIFO's name is swapped for the regular file to run the same command again. It is the
        // last argument of `show`, at index 1 of 2, and the one before "-" for the others, at
        // index 2 of 4.
        args.at(args.size() - (name == "show" ? 1 : 2)) = (name == "log" ? fixture.midi : fixture.log).string();
        const Result fromFile = ovhost(scratch, args);
        if (name == "show") {
            // For `show` just the number of lines is compared, so a listing that names its input
            // does not fail the test.
            EXPECT_EQ(lines(done.out).size(), lines(fromFile.out).size());
        } else {
            EXPECT_EQ(done.out, fromFile.out) << command;
        }
        std::filesystem::remove(fifo);
    }
}

// Waits, at most five seconds, until `folder` holds a name starting with `prefix`.
bool appears(const std::filesystem::path& folder, const std::string& prefix) {
    // 500 tries with pauses of 10 ms make up the five seconds. The folder is listed afresh on each
    // try, and rfind from position 0 matches at the very start of a name.
    for (int tries = 0; tries < 500; ++tries) {
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().filename().string().rfind(prefix, 0) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class Signals : public ::testing::TestWithParam<int> {};

// `log - out.txt` reading a pipe that stays open holds two temporaries: the output's beside it and
// the copy of its input in TMPDIR. The signal removes both.
TEST_P(Signals, RemoveEveryTemporaryAndEndWithStatus128PlusTheSignal) {
    const int signal = GetParam();
    Scratch scratch;
    std::filesystem::create_directory(scratch.path("tmp"));
    InputPipe pipe;
    RunOptions options;
    options.inputDescriptor = pipe.readEnd();
    options.environment = {"TMPDIR=" + scratch.path("tmp").string()};
    Spawned run(scratch, OvhostPath, {"log", "-", scratch.path("out.txt")}, options);
    pipe.closeReadEnd();
    // These four bytes begin a MIDI file but do not complete its header. As the write end stays
    // open, the tool keeps waiting for more and is still running when the signal arrives.
    pipe.write("MThd");
    // The result is kept and asserted after finish(), so that the tool is signalled and waited for
    // even when a temporary never appeared. The second wait starts once the first has succeeded.
    const bool both = appears(scratch.path("tmp"), "ovhost-input-") && appears(scratch.path(""), ".out.txt.");
    ::kill(run.id(), signal);
    const Result done = run.finish();
    ASSERT_TRUE(both) << "the temporaries never appeared";
    // For example, SIGINT is 2 and gives 130, and SIGTERM is 15 and gives 143.
    EXPECT_EQ(done.status, 128 + signal) << done.err;
    // out.txt is missing from the listing too, so an interrupted run leaves no partial output
    // under the final name.
    EXPECT_EQ(scratch.names(), (std::vector<std::string>{"tmp"}));
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path("tmp")));
}

INSTANTIATE_TEST_SUITE_P(Tool, Signals, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGPIPE),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // Whatever is not matched is named SIGPIPE, so a signal added to the
                             // values above needs a branch here as well. Two tests of the same
                             // name would be rejected.
                             return std::string(info.param == SIGINT    ? "SIGINT"
                                                : info.param == SIGTERM ? "SIGTERM"
                                                : info.param == SIGHUP  ? "SIGHUP"
                                                                        : "SIGPIPE");
                         });

} // namespace
