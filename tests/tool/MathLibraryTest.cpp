// With the C++ runtime linked in, ovhost maps the maths library only when a command calls into it:
// the commands that calculate nothing start without it (the dynamic loader's own account of the
// files it maps says so), and `plot`, whose layout calls it, loads it when it lays a page out.

#include "tests/tool/ToolSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tooltest;

namespace {

#ifdef OVHOST_MATH_ON_DEMAND
RunOptions tracingLoads() {
    RunOptions options;
    options.environment = {"LD_DEBUG=files"};
    return options;
}

bool mapsMath(const Result& run) { return run.err.find("libm.so") != std::string::npos; }

TEST(MathLibrary, OnlyCommandsThatCalculateLoadTheMathsLibrary) {
    const Scratch scratch;
    const std::string log = scratch.path("log.txt").string();
    ASSERT_EQ(ovhost(scratch, {"log", (ExamplesDir / "example.mid").string(), log}).status, 0);
    const std::vector<std::vector<std::string>> commands = {
        {"--version"},
        {"info"},
        {"log", (ExamplesDir / "example.mid").string(), scratch.path("again.txt").string()},
        {"play", log, scratch.path("back.mid").string()},
        {"show", log},
        {"diff", log, log},
    };
    for (const std::vector<std::string>& args : commands) {
        const Result run = ovhost(scratch, args, tracingLoads());
        EXPECT_EQ(run.status, 0) << args[0] << ": " << run.err;
        EXPECT_FALSE(mapsMath(run)) << args[0] << " mapped the maths library";
    }
    // The same account shows `plot` loading it, so its absence above is not the trace's.
    const Result plot = ovhost(scratch, {"plot", log, scratch.path("picture.svg").string()}, tracingLoads());
    EXPECT_EQ(plot.status, 0) << plot.err;
    EXPECT_TRUE(mapsMath(plot)) << plot.err;
}
#endif

} // namespace
