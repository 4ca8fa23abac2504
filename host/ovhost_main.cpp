// ovhost: the stand-in host on the command line. It loads Notewarden.ovm by file and drives it as
// the host does: MIDI files in and out through the two plugins, logs decoded and compared.

#include "host/HostError.h"
#include "host/commands/Commands.h"
#include "host/midi/MidiFileError.h"

#include <CLI/CLI.hpp>

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

// The module beside this executable, as a user who built the project expects.
std::filesystem::path defaultModule() {
#ifdef _WIN32
    wchar_t self[32768];
    const DWORD length = GetModuleFileNameW(nullptr, self, 32768);
    // A result equal to the buffer's size means the path was cut off. The bare file name returned
    // then is relative, so it is looked for from the working folder.
    if (length == 0 || length == 32768) return "Notewarden.ovm";
    return std::filesystem::path(self).parent_path() / "Notewarden.ovm";
#else
    std::error_code error;
    // The link leads to the executable itself, so the module is sought beside the real file even
    // when the tool was started through a symbolic link.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path("Notewarden.ovm") : self.parent_path() / "Notewarden.ovm";
#endif
}

// The options keep references to these variables and write to them during parsing, so the caller's
// variables must outlive the parse. The log and play commands both bind the same ones, which works
// because a single run takes just one subcommand.
void addDriveOptions(CLI::App& command, DriveOptions& options, int32_t& blockSize, std::vector<int32_t>& blockSizes) {
    command.add_option("--module", options.module, "the plugin module to load")->capture_default_str();
    command.add_option("--sample-rate", options.sampleRate, "samples per second")
        ->check(CLI::Range(1u, 10'000'000u))
        ->capture_default_str();
    auto* single = command.add_option("--block-size", blockSize, "frames per block")->check(CLI::Range(1, 1 << 20));
    // The delimiter splits one argument into several values, so 64,100,256 arrives as three
    // elements, and the range check applies to each of them.
    auto* list = command.add_option("--block-sizes", blockSizes, "a repeating list of block sizes, e.g. 64,100,256")
                     ->delimiter(',')
                     ->check(CLI::Range(1, 1 << 20));
    // Giving both options is a parse error, so main can tell from the list alone which of the two
    // to use.
    single->excludes(list);
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "ovhost: drives Notewarden.ovm as the host does (MIDI files in and out, decoded logs, timing diffs, plots)"};
    // Exactly one subcommand must be given. The dispatch below depends on this: it tests the
    // subcommands one after another and runs the first that was parsed.
    app.require_subcommand(1);

    DriveOptions drive;
    // Has to be set before the options are added, because capture_default_str records the value
    // the variable holds at that moment for the help text.
    drive.module = defaultModule();
    int32_t blockSize = 256;
    std::vector<int32_t> blockSizes;

    // The info command takes the module as a positional argument and has its own copy, starting
    // from the same default, so it does not touch the drive options.
    std::filesystem::path module = drive.module;
    auto* info =
        app.add_subcommand("info", "what the module says of itself, and whether its plugins answer for their pins");
    info->add_option("MODULE", module, "the plugin module")->capture_default_str();

    // Shared by log and play, and read again in the MidiFileError handler, which is why they are
    // declared outside the try block.
    std::filesystem::path input, output;
    auto* log = app.add_subcommand("log", "log a Standard MIDI File through \"OV Notewarden\"");
    addDriveOptions(*log, drive, blockSize, blockSizes);
    log->add_option("INPUT", input, "the MIDI file (format 0 or 1)")->required();
    log->add_option("OUTPUT", output, "the event log to write")->required();

    auto* play = app.add_subcommand("play", "play an event log through \"OV Notewarden Playback\" into a MIDI file");
    addDriveOptions(*play, drive, blockSize, blockSizes);
    play->add_option("INPUT", input, "the event log")->required();
    play->add_option("OUTPUT", output, "the MIDI file to write")->required();

    ShowOptions show;
    // The zeros are placeholders that are not passed on. The option handles kept below tell
    // whether the user gave a value, and only then is it copied into show.
    double showRate = 0;
    int32_t showBlock = 0;
    auto* showCommand = app.add_subcommand("show", "an event log decoded for a person");
    showCommand->add_option("LOG", show.log, "the event log")->required();
    auto* rateOption =
        showCommand->add_option("--sample-rate", showRate, "samples per second (default: the log's header)")
            ->check(CLI::PositiveNumber);
    auto* blockOption =
        showCommand->add_option("--block-size", showBlock, "frames per block (default: the log's header)")
            ->check(CLI::Range(1, 1 << 30));
    showCommand->add_option("--kind", show.kinds,
                            "kinds to show, comma-separated: note, noteon, noteoff, polypressure, channelpressure, "
                            "pressure, cc, program, pitchbend, sysex, common, realtime, invalid");
    showCommand->add_option("--channel", show.channels, "channels to show, comma-separated, 1-16");
    showCommand->add_flag("--middle-c-c3", show.middleCIsC3, "name note 60 C3 instead of C4");
    showCommand->add_option("--limit", show.limit, "show at most this many messages (the summary counts all)");

    std::filesystem::path logA, logB;
    int64_t tolerance = 0;
    auto* diff = app.add_subcommand("diff", "compare the timing of two event logs (exit 0 agree, 1 differ, 2 error)");
    diff->add_option("A", logA, "the first log")->required();
    diff->add_option("B", logB, "the second log")->required();
    diff->add_option("--tolerance", tolerance, "largest difference in samples that still agrees")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();

    PlotOptions plotOptions;
    std::filesystem::path plotCompare;
    int32_t plotBlock = 0;
    int64_t plotFrom = 0, plotTo = 0;
    auto* plotCommand = app.add_subcommand(
        "plot", "an event log drawn as an SVG picture: notes, controllers, other messages, the block grid");
    plotCommand->add_option("LOG", plotOptions.log, "the event log")->required();
    plotCommand->add_option("OUTPUT", plotOptions.output, "the SVG file to write")->required();
    auto* compareOption =
        plotCommand->add_option("--compare", plotCompare, "a second log, drawn over the first with timing differences");
    auto* plotBlockOption =
        plotCommand->add_option("--block-size", plotBlock, "frames per block for the grid (default: the log's header)")
            ->check(CLI::Range(1, 1 << 30));
    // The view includes its first sample and excludes its end: --from 0 --to 48000 covers samples
    // 0 to 47999.
    auto* fromOption = plotCommand->add_option("--from", plotFrom, "first sample in view (default: the logs' start)");
    auto* toOption = plotCommand->add_option("--to", plotTo, "sample just past the view (default: the logs' end)");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // app.exit prints the help or the error and returns 0 for a help request. Its other codes,
        // such as 106 for a missing required option, are folded into 2, because diff promises 1
        // for logs that differ and 2 for errors.
        const int status = app.exit(error);
        return status == 0 ? 0 : 2;
    }

    try {
        // An empty list means --block-sizes was not given. The single size then becomes a list of
        // one, {256} by default, so the commands that drive the module receive at least one block
        // size either way.
        if (!blockSizes.empty()) {
            drive.blockSizes = blockSizes;
        } else {
            drive.blockSizes = {blockSize};
        }
        // A subcommand converts to true when it was parsed on this command line.
        if (*info) return runInfo(module);
        if (*log) return runLog(drive, input, output);
        if (*play) return runPlay(drive, input, output);
        if (*showCommand) {
            // Copied only when the option was given; otherwise the field stays as it was, and the
            // help text promises the log's header in that case.
            if (*rateOption) show.sampleRate = showRate;
            if (*blockOption) show.blockSize = showBlock;
            return runShow(show);
        }
        if (*diff) return runDiff(logA, logB, tolerance);
        if (*plotCommand) {
            if (*compareOption) plotOptions.compare = plotCompare;
            if (*plotBlockOption) plotOptions.blockSize = plotBlock;
            // Testing the option and not the number keeps --from 0 distinct from no --from at all,
            // since 0 is a valid sample and also the variable's initial value.
            if (*fromOption) plotOptions.from = plotFrom;
            if (*toOption) plotOptions.to = plotTo;
            return runPlot(plotOptions);
        }

    } catch (const midi::MidiFileError& error) {
        // Puts the input path in front of the message. This handler has to stand before the
        // general one, because handlers are tried in order.
        std::fprintf(stderr, "ovhost: %s: %s\n", input.string().c_str(), error.what());
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ovhost: %s\n", error.what());
        return 2;
    }
    // The end is reached only if no subcommand matched, which require_subcommand(1) rules out
    // after a successful parse; it reports an error all the same.
    return 2;
}
