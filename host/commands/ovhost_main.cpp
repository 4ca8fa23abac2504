// ovhost: the stand-in host on the command line. It loads Notewarden.ovm by file and drives it as
// the host does: MIDI files in and out through the two plugins, logs decoded and compared.

#include "host/commands/Commands.h"
#include "host/commands/MessageFilter.h"
#include "host/midi/MidiFileError.h"

#include <CLI/CLI.hpp>

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

// The module beside this executable, as a user who built the project expects.
std::filesystem::path defaultModule() {
#ifdef _WIN32
    wchar_t self[32768];
    const DWORD length = GetModuleFileNameW(nullptr, self, 32768);
    if (length == 0 || length == 32768) return "Notewarden.ovm";
    return std::filesystem::path(self).parent_path() / "Notewarden.ovm";
#else
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path("Notewarden.ovm") : self.parent_path() / "Notewarden.ovm";
#endif
}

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

void addDriveOptions(CLI::App& command, DriveArguments& arguments) {
    command.add_option("--module", arguments.options.module, "the plugin module to load")->capture_default_str();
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
    auto module = std::make_shared<std::filesystem::path>(defaultModule());
    auto* command =
        app.add_subcommand("info", "what the module says of itself, and whether its plugins answer for their pins");
    command->add_option("MODULE", *module, "the plugin module")->capture_default_str();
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
    if (std::string_view(name) == "log") {
        command->add_flag("--strict", drive->options.strict,
                          "refuse a MIDI file whose messages lie 2^31 samples or more apart (the log's times wrap)");
    }
    return {command, [drive, run] { return run(drive->resolved(), drive->input, drive->output); }};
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
    // log and play share their options' values: only one subcommand is ever parsed.
    auto drive = std::make_shared<DriveArguments>();
    drive->options.module = defaultModule();
    const std::vector<Subcommand> subcommands = {
        addInfo(app),
        addDriveCommand(app, drive, "log", "log a Standard MIDI File through \"OV Notewarden\"",
                        "the MIDI file (format 0 or 1)", "the event log to write", runLog),
        addDriveCommand(app, drive, "play", "play an event log through \"OV Notewarden Playback\" into a MIDI file",
                        "the event log", "the MIDI file to write", runPlay),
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
