// ovhost: the stand-in host on the command line. It loads Notewarden.ovm by file and drives it as
// the host does: MIDI files in and out through the two plugins, logs decoded and compared.

#include "host/commands/Commands.h"
#include "host/commands/MessageFilter.h"
#include "host/commands/ProcessCommand.h"
#include "host/midi/MidiFileError.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

// A subcommand as parsed: run() does what it says, with the values its options were parsed into.
struct Subcommand {
    CLI::App* command = nullptr;
    std::function<int()> run;
};

// The options of the commands that drive a plugin. The given block size or list becomes the
// driver's repeating list of block sizes.
struct DriveArguments {
    DriveOptions options;
    int32_t blockSize = 256;
    std::vector<int32_t> blockSizes;
    std::filesystem::path input, output;

    DriveOptions resolved() const {
        DriveOptions drive = options;
        drive.blockSizes = blockSizes.empty() ? std::vector<int32_t>{blockSize} : blockSizes;
        return drive;
    }
};

constexpr const char* moduleHelp =
    "the plugin module to load (default: $NOTEWARDEN_MODULE, else Notewarden.ovm beside ovhost or in "
    "../lib/notewarden/ from it)";

void addDriveOptions(CLI::App& command, DriveArguments& arguments) {
    command.add_option("--module", arguments.options.module, moduleHelp);
    command.add_option("--sample-rate", arguments.options.sampleRate, "samples per second")
        ->check(CLI::Range(1u, 10'000'000u))
        ->capture_default_str();
    auto* single =
        command.add_option("--block-size", arguments.blockSize, "frames per block")->check(CLI::Range(1, 1 << 20));
    auto* list =
        command.add_option("--block-sizes", arguments.blockSizes, "a repeating list of block sizes, e.g. 64,100,256")
            ->delimiter(',')
            ->check(CLI::Range(1, 1 << 20));
    single->excludes(list);
}

Subcommand addInfo(CLI::App& app) {
    auto module = std::make_shared<std::filesystem::path>();
    auto* command = app.add_subcommand(
        "info", "what a module says of itself: every plugin it describes, its pins, and whether it answers for them");
    auto* named = command->add_option("--module", *module, moduleHelp);
    command->add_option("MODULE", *module, "the plugin module, as --module")->excludes(named);
    return {command, [module] { return runInfo(*module); }};
}

// log and play: a plugin driven from INPUT into OUTPUT.
Subcommand addDriveCommand(CLI::App& app, std::shared_ptr<DriveArguments> drive, const char* name,
                           const char* description, const char* inputText, const char* outputText,
                           int (*run)(const DriveOptions&, const std::filesystem::path&,
                                      const std::filesystem::path&)) {
    auto* command = app.add_subcommand(name, description);
    addDriveOptions(*command, *drive);
    command->add_option("INPUT", drive->input, inputText)->required();
    command->add_option("OUTPUT", drive->output, outputText)->required();
    return {command, [drive, run] { return run(drive->resolved(), drive->input, drive->output); }};
}

// process: any plugin with a MIDI input and a MIDI output, from INPUT into OUTPUT.
Subcommand addProcess(CLI::App& app, std::shared_ptr<DriveArguments> drive) {
    auto process = std::make_shared<ProcessOptions>();
    auto values = std::make_shared<std::vector<std::string>>();
    auto* command = app.add_subcommand(
        "process", "run a plugin with a MIDI input and a MIDI output over a Standard MIDI File into a MIDI file");
    addDriveOptions(*command, *drive);
    command->add_option("--plugin", process->plugin, "the plugin's id, as the module's description gives it")
        ->required();
    command->add_option("--pin", *values,
                        "N=TEXT: the text for input pin N before the first sample (default: its described default)");
    command->add_option("INPUT", drive->input, "the MIDI file (format 0 or 1)")->required();
    command->add_option("OUTPUT", drive->output, "the MIDI file to write")->required();
    return {command, [=] {
                process->drive = drive->resolved();
                for (const std::string& value : *values)
                    process->values.push_back(parsePinText(value));
                return runProcess(*process, drive->input, drive->output);
            }};
}

std::string kindList() {
    std::string list;
    for (const std::string_view name : filter::kindFilterNames()) {
        if (!list.empty()) list += ", ";
        list += name;
    }
    return list;
}

Subcommand addShow(CLI::App& app) {
    auto show = std::make_shared<ShowOptions>();
    auto rate = std::make_shared<double>(0);
    auto block = std::make_shared<int32_t>(0);
    auto* command = app.add_subcommand("show", "an event log decoded for a person");
    command->add_option("LOG", show->log, "the event log")->required();
    auto* rateOption = command->add_option("--sample-rate", *rate, "samples per second (default: the log's header)")
                           ->check(CLI::PositiveNumber);
    auto* blockOption = command->add_option("--block-size", *block, "frames per block (default: the log's header)")
                            ->check(CLI::Range(1, 1 << 30));
    command->add_option("--kind", show->kinds, "kinds to show, comma-separated: " + kindList());
    command->add_option("--channel", show->channels, "channels to show, comma-separated, 1-16");
    command->add_flag("--middle-c-c3", show->middleCIsC3, "name note 60 C3 instead of C4");
    command->add_option("--limit", show->limit, "show at most this many messages (the summary counts all)");
    return {command, [=] {
                if (*rateOption) show->sampleRate = *rate;
                if (*blockOption) show->blockSize = *block;
                return runShow(*show);
            }};
}

Subcommand addDiff(CLI::App& app) {
    struct Arguments {
        std::filesystem::path a, b;
        int64_t tolerance = 0;
    };
    auto diff = std::make_shared<Arguments>();
    auto* command =
        app.add_subcommand("diff", "compare the timing of two event logs (exit 0 agree, 1 differ, 2 error)");
    command->add_option("A", diff->a, "the first log")->required();
    command->add_option("B", diff->b, "the second log")->required();
    command->add_option("--tolerance", diff->tolerance, "largest difference in samples that still agrees")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    return {command, [diff] { return runDiff(diff->a, diff->b, diff->tolerance); }};
}

Subcommand addPlot(CLI::App& app) {
    struct Arguments {
        PlotOptions options;
        std::filesystem::path compare;
        int32_t block = 0;
        int64_t from = 0, to = 0;
    };
    auto plot = std::make_shared<Arguments>();
    auto* command = app.add_subcommand(
        "plot", "an event log drawn as an SVG picture: notes, controllers, other messages, the block grid");
    command->add_option("LOG", plot->options.log, "the event log")->required();
    command->add_option("OUTPUT", plot->options.output, "the SVG file to write")->required();
    auto* compareOption =
        command->add_option("--compare", plot->compare, "a second log, drawn over the first with timing differences");
    auto* blockOption =
        command->add_option("--block-size", plot->block, "frames per block for the grid (default: the log's header)")
            ->check(CLI::Range(1, 1 << 30));
    auto* fromOption = command->add_option("--from", plot->from, "first sample in view (default: the logs' start)");
    auto* toOption = command->add_option("--to", plot->to, "sample just past the view (default: the logs' end)");
    return {command, [=] {
                PlotOptions options = plot->options;
                if (*compareOption) options.compare = plot->compare;
                if (*blockOption) options.blockSize = plot->block;
                if (*fromOption) options.from = plot->from;
                if (*toOption) options.to = plot->to;
                return runPlot(options);
            }};
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "ovhost: drives Notewarden.ovm as the host does (MIDI files in and out, decoded logs, timing diffs, plots)"};
    app.require_subcommand(1);
    // log, play and process share their options' values: only one subcommand is ever parsed.
    auto drive = std::make_shared<DriveArguments>();
    const std::vector<Subcommand> subcommands = {
        addInfo(app),
        addDriveCommand(app, drive, "log", "log a Standard MIDI File through \"OV Notewarden\"",
                        "the MIDI file (format 0 or 1)", "the event log to write", runLog),
        addDriveCommand(app, drive, "play", "play an event log through \"OV Notewarden Playback\" into a MIDI file",
                        "the event log", "the MIDI file to write", runPlay),
        addProcess(app, drive),
        addShow(app),
        addDiff(app),
        addPlot(app),
    };
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error);
        return status == 0 ? 0 : 2;
    }

    try {
        for (const Subcommand& subcommand : subcommands)
            if (*subcommand.command) return subcommand.run();
    } catch (const midi::MidiFileError& error) {
        std::fprintf(stderr, "ovhost: %s: %s\n", drive->input.string().c_str(), error.what());
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ovhost: %s\n", error.what());
        return 2;
    }
    return 2;
}
