// JACK's client library is loaded by `ovhost live` alone, when it runs: every other command starts
// without it (the dynamic loader's own account of the files it maps says so), and `live` without a
// usable library says so in one line, exit status 2, before it writes anything.

#include "tests/tool/ToolSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tooltest;

namespace {

// The dynamic loader's account of the files it maps, on standard error beside the tool's own.
RunOptions tracingLoads() {
    RunOptions options;
    options.environment = {"LD_DEBUG=files", "JACK_NO_START_SERVER=1"};
    return options;
}

bool mapsJack(const Result& run) { return run.err.find("libjack") != std::string::npos; }

TEST(LiveLibrary, NoCommandButLiveLoadsJacksLibrary) {
    const Scratch scratch;
    const std::string log = scratch.path("log.txt").string();
    ASSERT_EQ(ovhost(scratch, {"log", (ExamplesDir / "example.mid").string(), log}).status, 0);
    const std::vector<std::vector<std::string>> commands = {
        {"--version"},
        {"--help"},
        {"info"},
        {"log", (ExamplesDir / "example.mid").string(), scratch.path("again.txt").string()},
        {"play", log, scratch.path("back.mid").string()},
        {"show", log},
        {"diff", log, log},
        {"plot", log, scratch.path("picture.svg").string()},
    };
    for (const std::vector<std::string>& args : commands) {
        const Result run = ovhost(scratch, args, tracingLoads());
        EXPECT_EQ(run.status, 0) << args[0] << ": " << run.err;
        EXPECT_FALSE(mapsJack(run)) << args[0] << " mapped JACK's library";
    }
    // The same account shows `live` loading it, so its absence above is not the trace's.
    const Result live = ovhost(scratch,
                               {"live", "--server", "notewarden-none-" + std::to_string(::getpid()), "--log",
                                scratch.path("live.txt").string()},
                               tracingLoads());
    EXPECT_EQ(live.status, 2) << live.err;
    EXPECT_TRUE(mapsJack(live)) << live.err;
}

#ifdef JACK_WITHOUT_FUNCTIONS_DIR
struct UnusableLibrary {
    const char* what;
    bool builtHere;          // the library without JACK's functions; otherwise a file written below
    const char* loaderCause; // part of what the loader says of it
};

TEST(LiveLibrary, LiveWithoutAUsableJackLibrarySaysSoAndWritesNothing) {
    const UnusableLibrary cases[] = {
        {"a file that is no library", false, "libjack.so.0"},
        {"a library without JACK's functions", true, "jack_client_open"},
    };
    for (const UnusableLibrary& c : cases) {
        SCOPED_TRACE(c.what);
        const Scratch scratch;
        std::filesystem::path folder = JACK_WITHOUT_FUNCTIONS_DIR;
        if (!c.builtHere) {
            folder = scratch.path("libraries");
            std::filesystem::create_directory(folder);
            writeFile(folder / "libjack.so.0", std::string("not a library\n"));
        }
        const std::vector<std::string> before = scratch.names();
        RunOptions options;
        options.environment = {"LD_LIBRARY_PATH=" + folder.string(), "JACK_NO_START_SERVER=1"};
        const Result run =
            ovhost(scratch,
                   {"live", "--log", scratch.path("live.txt").string(), "--play", scratch.path("absent.txt").string()},
                   options);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        const std::string start = "ovhost: live needs JACK's library libjack.so.0 (";
        const std::string end = "): install libjack-jackd2-0 or jackd2\n";
        ASSERT_GT(run.err.size(), start.size() + end.size()) << run.err;
        EXPECT_EQ(run.err.substr(0, start.size()), start) << run.err;
        EXPECT_EQ(run.err.substr(run.err.size() - end.size()), end) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        EXPECT_NE(run.err.find(c.loaderCause), std::string::npos) << run.err;
        EXPECT_EQ(scratch.names(), before);
    }
}
#endif

} // namespace
