// ovhost: the stand-in host on the command line. It loads Notewarden.ovm by file and drives it as
// the host does: MIDI files in and out through the two plugins, logs decoded and compared.

#include "eventlog/LogReader.h"
#include "host/commands/Commands.h"
#include "host/commands/MessageFilter.h"
#include "host/commands/ProcessCommand.h"
#include "host/common/StandardStreams.h"
#include "host/common/Temporaries.h"
#include "host/log/SampleRate.h"
#include "host/midi/MidiFileError.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#ifndef NOTEWARDEN_VERSION
// What --version prints when the build does not define the version.
#define NOTEWARDEN_VERSION "unknown"
#endif

namespace {

// A subcommand as parsed: run() does what it says, with the values its options were parsed into.
struct Subcommand {
    // The App owns its subcommands, so this pointer holds as long as the App does. run() may be
    // called only after the parse has filled the values it captured.
    CLI::App* command = nullptr;
    std::function<int()> run;
};

// Values an option's argument takes, by command and option ("show --format"), for the bash completion.
std::map<std::string, std::string>& completionValues() {
    // Filled by offerValues while the commands are being defined and read by bashCompletion. The
    // lists are therefore complete only when the whole table has been defined, as for `ovhost
    // --bash-completion`, where soleCommand finds no command name first and returns null.
    static std::map<std::string, std::string> values;
    return values;
}
// The key is built as the completion script builds "$command $previous", for example "show
// --format", so the option has to be given with its dashes. A second call for the same pair
// replaces the first list.
void offerValues(const CLI::App& command, const std::string& option, const std::string& values) {
    completionValues()[command.get_name() + " " + option] = values;
}

// Callers append "input" or "output" to it, which completes the sentence in the help.
const char* const StdioNote = "; - for standard ";

// What every command that reads a log says of the records it can read back.
std::string recordLimitFooter() {
    // The shift by 20 divides by 1048576 and drops the remainder, so the MiB figure is exact only
    // for a limit that is a whole number of MiB.
    return "Every record the logger writes reads back, up to " + std::to_string(LogReader::MaxRecordBytes) +
           " bytes (" + std::to_string(LogReader::MaxRecordBytes >> 20) +
           " MiB) of message in one record, held\n"
           "as its bytes, not its text. A longer record, and any line that is no record, is skipped and counted in\n"
           "a warning on standard error; diff does not agree over logs with such lines.";
}

// The kind names apart by `separator`: the help's ", " lets a manual page break its lines there.
std::string kindList(std::string_view separator) {
    // The completion passes a blank as separator, because compgen -W splits its word list there.
    std::string list;
    for (const std::string_view name : filter::kindFilterNames()) {
        if (!list.empty()) list += separator;
        list += name;
    }
    return list;
}

// 1048576 has seven digits, which is where the length limit in parseBlockSizes comes from; a
// larger maximum needs that limit raised too.
constexpr int32_t MaxBlockSize = 1 << 20;

// "64,100,256": sizes of 1 to MaxBlockSize separated by commas, each item there (no empty one).
std::vector<int32_t> parseBlockSizes(const std::string& text) {
    std::vector<int32_t> sizes;
    std::size_t start = 0;
    for (;;) {
        // min() turns "not found" into the end of the text, so the last item takes the same path
        // as the others. For "64,100" the commas found are 2 and then 6, the length, and the
        // second ends the loop.
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view item = std::string_view(text).substr(start, comma - start);
        int64_t size = 0;
        // Seven digits keep the number below ten million, so the sum cannot overflow. An empty
        // item is refused here, be it from an empty text, from "64,,100" or from the comma at the
        // end of "64,".
        bool good = !item.empty() && item.size() <= 7;
        for (const char c : item) {
            good = good && c >= '0' && c <= '9';
            if (!good) break;
            size = size * 10 + (c - '0');
        }
        if (!good || size < 1 || size > MaxBlockSize) {
            // Thrown during the parse, so it reaches refuse(), which adds the command's usage line
            // and gives exit status 2.
            throw CLI::ValidationError("--block-sizes", "expected sizes of 1 to " + std::to_string(MaxBlockSize) +
                                                            " frames separated by commas (64,100,256), got \"" + text +
                                                            "\"");
        }
        sizes.push_back(static_cast<int32_t>(size));
        if (comma == text.size()) return sizes;
        start = comma + 1;
    }
}

constexpr const char* moduleHelp =
    "the plugin module to load (default: $NOTEWARDEN_MODULE, else Notewarden.ovm beside ovhost or in "
    "../lib/notewarden/ from it)";

// --block-size N or --block-sizes A,B,C into one repeating list.
void addBlockOptions(CLI::App& command, std::vector<int32_t>& sizes, const std::string& fallback) {
    // Both options write to the caller's vector through a reference and do so during the parse, so
    // the vector has to outlive this call. With neither option given it stays as it was;
    // `fallback` is only text for the help and sets nothing.
    auto* single = command.add_option_function<int32_t>(
        "--block-size", [&sizes](int32_t size) { sizes = {size}; }, "frames per block (default: " + fallback + ")");
    single->check(CLI::Range(1, MaxBlockSize));
    auto* list = command.add_option_function<std::string>(
        "--block-sizes", [&sizes](const std::string& text) { sizes = parseBlockSizes(text); },
        "a repeating list of block sizes, e.g. 64,100,256 (default: " + fallback + ")");
    // Both write the same vector, so without this the two could be given together and one would
    // silently replace the other.
    single->excludes(list);
}

// `fallback` is help text, but it also decides the wording for the block size: the exact text
// "48000" gives "256", and anything else gives "the log's header". A caller that words the rate
// differently changes both.
void addDriveOptions(CLI::App& command, DriveOptions& options, const std::string& fallback) {
    command.add_option("--module", options.module, moduleHelp);
    command
        .add_option_function<uint32_t>(
            "--sample-rate", [&options](uint32_t rate) { options.sampleRate = rate; },
            "samples per second (default: " + fallback + ")")
        ->check(CLI::Range(1u, 10'000'000u));
    addBlockOptions(command, options.blockSizes, fallback == "48000" ? "256" : "the log's header");
    command.add_flag("-q,--quiet", options.quiet, "no summary line and no warnings on standard error");
}

// Returns a value or throws, so the result is not empty although its type allows it; addDiff
// relies on that when it dereferences parseSpan's result. The error names the option and takes its
// reason from timeValueError.
std::optional<TimeValue> parseTime(const std::string& option, const std::string& text) {
    std::optional<TimeValue> value = TimeValue::parse(text);
    if (!value) throw CLI::ValidationError(option, timeValueError(text));
    return value;
}

void addTimeOption(CLI::App& command, const std::string& name, std::optional<TimeValue>& value,
                   const std::string& description) {
    // The name is captured by copy, because the argument it refers to may be a temporary that is
    // gone by the time of the parse. The value is captured by reference, because the parse has to
    // write into the caller's options.
    command.add_option_function<std::string>(
        name, [name, &value](const std::string& text) { value = parseTime(name, text); },
        description + ": samples, or seconds with a suffix (1.5s, 10ms)");
}

// A span of time: not negative.
std::optional<TimeValue> parseSpan(const std::string& option, const std::string& text) {
    // The sign is tested before the parse, which would accept it, so that the message speaks of
    // the sign. "-0" is refused as well, while "+5" goes through.
    if (!text.empty() && text[0] == '-')
        throw CLI::ValidationError(option, "must not be negative, got \"" + text + "\"");
    return parseTime(option, text);
}

// The options of the commands that read logs: which messages, which blocks, which note names.
void addReadOptions(CLI::App& command, ReadOptions& read, const std::string& fromText, const std::string& toText) {
    // The lambdas in this function hold a reference to `read`, which has to live until the parse;
    // the callers keep it in a shared structure.
    command.add_option_function<std::string>(
        "--kind",
        [&read](const std::string& text) {
            // Stored first and tested after. A list that cannot be read leaves this empty, but the
            // exception ends the run before a command could take that for "all kinds".
            read.kinds = filter::parseKindFilter(text);
            if (!read.kinds) throw CLI::ValidationError("--kind", "unknown kind list \"" + text + "\"");
        },
        "only these kinds, comma-separated, of: " + kindList(", ") + " (default: all)");
    // The help's list has commas, the completion's has blanks, both from the same names, so a new
    // kind shows up in the two together.
    offerValues(command, "--kind", kindList(" "));
    command.add_option_function<std::string>(
        "--channel",
        [&read](const std::string& text) {
            read.channels = filter::parseChannelFilter(text);
            if (!read.channels)
                throw CLI::ValidationError("--channel", "expected channels 1-16 such as 1-4,10, got \"" + text + "\"");
        },
        "only these channels, 1-16, with ranges: 1-4,10 (default: all)");
    addTimeOption(command, "--from", read.from, fromText);
    addTimeOption(command, "--to", read.to, toText);
    addBlockOptions(command, read.blockSizes, "the log's header");
    command
        .add_option_function<std::string>(
            "--middle-c",
            [&read](const std::string& text) {
                // The check below ignores case, so "c3" gets here as well as "C3". What else
                // passes it is a spelling of C4.
                read.middleC = (text == "C3" || text == "c3") ? describe::MiddleC::C3 : describe::MiddleC::C4;
            },
            "the name of note 60: C3 or C4 (default: C4)")
        ->check(CLI::IsMember({"C3", "C4"}, CLI::ignore_case));
    offerValues(command, "--middle-c", "C3 C4");
}

// `names` holds the formats this command accepts: show passes three, diff leaves out csv. It feeds
// the help, the check and the completion, so they cannot drift apart.
void addFormatOption(CLI::App& command, Format& format, const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& name : names)
        list += (list.empty() ? "" : "|") + name;
    command
        .add_option_function<std::string>(
            "--format",
            [&format](const std::string& text) {
                // Text is the last branch, for the default word "text"; the check below turns away
                // words outside `names`. A new format has to be added here too, or its name would
                // pass the check and give text.
                format = text == "csv" ? Format::Csv : text == "jsonl" ? Format::Jsonl : Format::Text;
            },
            list + " (default: text); csv and jsonl give one record a line, their fields in the manual")
        ->check(CLI::IsMember(names));
    std::string values;
    for (const std::string& name : names)
        values += (values.empty() ? "" : " ") + name;
    offerValues(command, "--format", values);
}

Subcommand addInfo(CLI::App& app) {
    // This function returns before the command line is parsed, so the value cannot be a local. The
    // option writes through a reference to it, and the copy of the pointer inside run() keeps it
    // alive for as long as the Subcommand exists. The other commands hold their options in the
    // same way.
    auto module = std::make_shared<std::filesystem::path>();
    auto* command = app.add_subcommand(
        "info", "what a module says of itself: every plugin it describes, its pins, and whether it answers for them");
    auto* named = command->add_option("--module", *module, moduleHelp);
    // The module can be named by option or by position, and both write the same path; excludes()
    // refuses a line that does both.
    command->add_option("MODULE", *module, "the plugin module, as --module")->excludes(named);
    return {command, [module] { return runInfo(*module); }};
}

Subcommand addLog(CLI::App& app) {
    struct Arguments {
        DriveOptions options;
        std::filesystem::path input, output;
    };
    // Options and paths share one allocation, so the single pointer captured by run() keeps the
    // lot alive.
    auto log = std::make_shared<Arguments>();
    auto* command = app.add_subcommand(
        "log", "log a Standard MIDI File through \"OV Notewarden\" into an event log; a summary on standard error");
    // The text "48000" is also what makes addDriveOptions name 256 as the default block size.
    addDriveOptions(*command, log->options, "48000");
    // main looks this option up by the name INPUT when a MidiFileError arrives, to say which file
    // was damaged. Renamed, it would leave that message without a file name.
    command
        ->add_option("INPUT", log->input,
                     std::string("the MIDI file: format 0, 1 or 2 (whose tracks are played one after another), "
                                 "also in a RIFF RMID file") +
                         StdioNote + "input, which is first copied whole into a temporary file")
        ->required();
    command->add_option("OUTPUT", log->output, std::string("the event log to write") + StdioNote + "output")
        ->required();
    command->add_flag("--strict", log->options.strict,
                      "refuse a damaged MIDI file, or one whose messages lie more than 2^31 - 1 samples apart (the "
                      "log's times wrap), with exit status 2 instead of a warning");
    command->footer(
        "A damaged MIDI file is read where its bytes leave no doubt, with one warning line on standard error for\n"
        "each kind of repair and how often it was made: running status kept across a meta or sysex event; a\n"
        "track ended at its last whole event where an event runs past its chunk or bytes form no event; the\n"
        "last chunk read to the end of the file; every track chunk read whatever count the header declares;\n"
        "bytes after an end-of-track event, an empty track or a second file's header left unread; a long tempo\n"
        "event or variable-length number read as far as it goes; a tempo of 0 ignored. --strict refuses all of\n"
        "these. A file that is not a MIDI file, an unusable header or division, or a message over 16 MiB is an\n"
        "error either way.");
    return {command, [log] { return runLog(log->options, log->input, log->output); }};
}

Subcommand addPlay(CLI::App& app) {
    struct Arguments {
        DriveOptions options;
        std::filesystem::path input, output;
    };
    auto play = std::make_shared<Arguments>();
    auto* command = app.add_subcommand(
        "play", "play an event log through \"OV Notewarden Playback\" into a MIDI file; a summary on standard error");
    // The log carries its own rate and block sizes, so the help names the header for both and not
    // fixed numbers.
    addDriveOptions(*command, play->options, "the log's header");
    command
        ->add_option(
            "INPUT", play->input,
            std::string("the event log") + StdioNote + "input, which is first copied whole into a temporary file")
        ->required();
    command->add_option("OUTPUT", play->output, std::string("the MIDI file to write") + StdioNote + "output")
        ->required();
    command->footer(recordLimitFooter());
    return {command, [play] { return runPlay(play->options, play->input, play->output); }};
}

// process: any plugin with a MIDI input and a MIDI output, from INPUT into OUTPUT.
Subcommand addProcess(CLI::App& app) {
    struct Arguments {
        ProcessOptions options;
        std::vector<std::string> values;
        std::filesystem::path input, output;
    };
    auto process = std::make_shared<Arguments>();
    auto* command = app.add_subcommand(
        "process", "run a plugin with a MIDI input and a MIDI output over a Standard MIDI File into a MIDI file");
    addDriveOptions(*command, process->options.drive, "48000");
    command->add_option("--plugin", process->options.plugin, "the plugin's id, as the module's description gives it")
        ->required();
    // Kept as text during the parse; parsePinText reads the entries when the command runs.
    command->add_option("--pin", process->values,
                        "N=TEXT: the text for input pin N before the first sample (default: its described default)");
    command->add_flag("--strict", process->options.drive.strict,
                      "refuse a damaged MIDI file (exit status 2) instead of repairing it with a warning");
    command
        ->add_option("INPUT", process->input,
                     std::string("the MIDI file: format 0, 1 or 2, also in a RIFF RMID file") + StdioNote +
                         "input, which is first copied whole into a temporary file")
        ->required();
    command->add_option("OUTPUT", process->output, std::string("the MIDI file to write") + StdioNote + "output")
        ->required();
    // The pin texts are read here, after the parse, so a malformed one is reported by main's
    // second try block as a plain error, without the usage line that refuse() prints. They are
    // added in the order given, which matters because a later value for a pin replaces an earlier
    // one.
    return {command, [process] {
                for (const std::string& value : process->values)
                    process->options.values.push_back(parsePinText(value));
                return runProcess(process->options, process->input, process->output);
            }};
}

Subcommand addShow(CLI::App& app) {
    auto show = std::make_shared<ShowOptions>();
    auto* command = app.add_subcommand("show", "an event log decoded for a person, or as CSV or JSON Lines");
    command->add_option("LOG", show->log, std::string("the event log") + StdioNote + "input")->required();
    command->add_option_function<std::string>(
        "--sample-rate",
        [show](const std::string& text) {
            // The rates a log's header can give, read the same way.
            const std::optional<SampleRate> rate = parseSampleRate(text);
            if (!rate) {
                throw CLI::ValidationError("--sample-rate",
                                           "expected samples per second above 0 and at most 10^12, "
                                           "with at most 9 decimals (44100, 44100.5), got \"" +
                                               text + "\"");
            }
            // Stored only when given, so runShow can tell an override from the rate in the log's
            // header.
            show->sampleRate = rate->value();
        },
        "samples per second for the seconds column (default: the log's header)");
    addReadOptions(*command, show->read, "first sample shown (default: the log's start)",
                   "sample just past the last shown (default: the log's end)");
    command->add_option("--limit", show->limit, "show at most this many messages; the summary counts all (0: all)")
        ->capture_default_str()
        ->check(CLI::Validator(
            [](const std::string& text) {
                // The test for an empty text is needed because find_first_not_of finds nothing in
                // it either, and it would pass as digits. A sign is refused too, so "-1" gets this
                // message before a conversion to a number is tried.
                const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
                // A validator accepts by returning an empty string; other text is the error shown.
                return digits ? std::string() : "expected a whole number of messages (0 for all), got \"" + text + "\"";
            },
            "COUNT"));
    addFormatOption(*command, show->format, {"text", "csv", "jsonl"});
    command->footer(recordLimitFooter());
    return {command, [show] { return runShow(*show); }};
}

Subcommand addDiff(CLI::App& app) {
    auto diff = std::make_shared<DiffOptions>();
    auto* command = app.add_subcommand("diff",
                                       "compare the timing of two event logs, pairing equal messages within a window "
                                       "(exit 0 agree, 1 differ, 2 error)");
    command->add_option("A", diff->a, std::string("the first log") + StdioNote + "input")->required();
    command->add_option("B", diff->b, std::string("the second log") + StdioNote + "input")->required();
    // Left unset when the option is not given, since the default of 10 ms depends on the rate of
    // log A, which is not known while parsing.
    command->add_option_function<std::string>(
        "--window", [diff](const std::string& text) { diff->window = parseSpan("--window", text); },
        "largest difference at which equal messages still pair: samples, or seconds with a suffix (1.5s, 10ms) "
        "(default: 10ms at A's rate)");
    // The dereference is sound because parseSpan throws instead of returning nothing. Unlike the
    // window, the tolerance has a default that needs no rate, 0.
    command->add_option_function<std::string>(
        "--tolerance", [diff](const std::string& text) { diff->tolerance = *parseSpan("--tolerance", text); },
        "largest difference that still agrees: samples, or seconds with a suffix (1.5s, 10ms) (default: 0); "
        "one wider than the window is warned about");
    command->add_flag("--strict-rate", diff->strictRate,
                      "logs of different sample rates are an error (default: B's times converted to A's rate)");
    command->add_flag("--all", diff->all,
                      "list every unpaired message and pair outside tolerance, not the first 20 of each (held in "
                      "memory until the report; --format jsonl streams them instead)");
    addReadOptions(*command, diff->read, "compare from this time on (default: the logs' start)",
                   "compare up to this time (default: the logs' end)");
    // csv is not offered here, so asking for it fails the check during the parse.
    addFormatOption(*command, diff->format, {"text", "jsonl"});
    command->footer(recordLimitFooter());
    return {command, [diff] { return runDiff(*diff); }};
}

Subcommand addPlot(CLI::App& app) {
    struct Arguments {
        PlotOptions options;
        // Kept outside PlotOptions because there the second log is optional, and a bare path could
        // not say whether one was given.
        std::filesystem::path compare;
    };
    auto plot = std::make_shared<Arguments>();
    auto* command = app.add_subcommand(
        "plot", "an event log drawn as an SVG picture: notes, controllers, other messages, the block grid");
    command->add_option("LOG", plot->options.log, std::string("the event log") + StdioNote + "input")->required();
    command->add_option("OUTPUT", plot->options.output, std::string("the SVG file to write") + StdioNote + "output")
        ->required();
    auto* compareOption = command->add_option(
        "--compare", plot->compare, "a second log, drawn over the first with timing differences (default: none)");
    addReadOptions(*command, plot->options.read, "first sample in view (default: the logs' start)",
                   "sample just past the view (default: the logs' end)");
    command->footer(recordLimitFooter());
    // An option tests true when the command line gave it, which decides whether `compare` is set
    // at all. The work is done on a copy, so the parsed options stay as they were.
    return {command, [=] {
                PlotOptions options = plot->options;
                if (*compareOption) options.compare = plot->compare;
                return runPlot(options);
            }};
}

#ifndef _WIN32
Subcommand addLive(CLI::App& app) {
    struct Arguments {
        LiveOptions options;
        std::filesystem::path log, play;
        // The 0 is a placeholder and does not mean "no time": whether a duration applies is
        // decided by the presence of the option, and the check refuses a 0 given by the user.
        double duration = 0;
    };
    auto live = std::make_shared<Arguments>();
    auto* command = app.add_subcommand(
        "live", "run the plugins on a JACK server: log what arrives at CLIENT:in, play a log out of CLIENT:out");
    auto* logOption = command->add_option(
        "--log", live->log,
        std::string("the event log to write from what arrives at CLIENT:in (complete once the run ends)") + StdioNote +
            "output");
    auto* playOption = command->add_option("--play", live->play,
                                           std::string("an event log to play out of CLIENT:out") + StdioNote +
                                               "input, which is first copied whole into a temporary file");
    command->add_option("--server", live->options.server, "the JACK server's name (default: JACK's default server)");
    command->add_option("--name", live->options.name, "the client's name, CLIENT")->capture_default_str();
    // expected(1) lets one use of the option take one port, so that it does not swallow the
    // arguments after it, and TakeAll gathers the ports of repeated uses. needs() refuses it
    // without --log, as nothing would be recorded from the connection.
    command->add_option("--connect-in", live->options.connectIn, "a port to connect to CLIENT:in (repeatable)")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->needs(logOption);
    // The counterpart for the output side: a connection from CLIENT:out is refused unless --play
    // gives it something to send.
    command->add_option("--connect-out", live->options.connectOut, "a port to connect CLIENT:out to (repeatable)")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->needs(playOption);
    auto* durationOption =
        command
            ->add_option("--duration", live->duration, "seconds of the server's time to run (default: until stopped)")
            ->check(CLI::PositiveNumber);
    command->add_flag("--ignore-rate", live->options.ignoreRate,
                      "play a log whose header names another sample rate than the server's");
    command->add_option("--module", live->options.module, moduleHelp);
    command->add_flag("-q,--quiet", live->options.quiet,
                      "no start and summary lines and no warnings on standard error (losses are still said)");
    command->footer(
        "Positions in the log count frames from the client's first cycle; the summary names that cycle's server "
        "frame.\nEnds on SIGINT (Ctrl-C) or SIGTERM, after --duration, or, with --play alone, a second after the "
        "log's last message.\nExit status: 0 stopped with everything logged and sent; 1 the server shut down (the "
        "log holds what came until then) or messages were lost; 2 an error before the start, nothing written.");
    return {command, [=] {
                // As in addPlot, the paths and the duration are copied over only when their
                // options were given, which leaves the optional members empty otherwise.
                LiveOptions options = live->options;
                if (*logOption) options.log = live->log;
                if (*playOption) options.play = live->play;
                if (*durationOption) options.duration = live->duration;
                return runLive(options);
            }};
}
#endif

// "ovhost show [OPTIONS] LOG": the usage line of a subcommand.
std::string usage(const CLI::App& command) {
    // The App without a parent is ovhost itself, which gets the general line.
    if (command.get_parent() == nullptr) return "usage: ovhost COMMAND [OPTIONS] ... (ovhost help lists the commands)";
    std::string line = "usage: ovhost " + command.get_name() + " [OPTIONS]";
    // Required positionals stand bare and the others in brackets, in the order they were defined:
    // "usage: ovhost log [OPTIONS] INPUT OUTPUT", but "usage: ovhost info [OPTIONS] [MODULE]".
    for (const CLI::Option* option : command.get_options([](const CLI::Option* o) { return o->get_positional(); }))
        line += option->get_required() ? " " + option->get_name() : " [" + option->get_name() + "]";
    return line;
}

// The bash completion, from the commands and options as they are defined.
std::string bashCompletion(const CLI::App& app) {
    std::string commands;
    std::string cases;
    // With a filter, get_subcommands() goes through the defined commands; without one it would
    // give those that were parsed, and here that is none.
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
        commands += command->get_name() + " ";
        std::string options;
        // Positionals are left out, as they have no dashes to complete. A flag such as -q,--quiet
        // adds "--quiet -q ", the long names before the short ones, with the dashes put back
        // because CLI11 keeps the names without them.
        for (const CLI::Option* option :
             command->get_options([](const CLI::Option* o) { return !o->get_positional(); })) {
            for (const std::string& name : option->get_lnames())
                options += "--" + name + " ";
            for (const std::string& name : option->get_snames())
                options += "-" + name + " ";
        }
        cases += "        " + command->get_name() + ") options=\"" + options + "\" ;;\n";
    }
    std::string values;
    // A stored "show --format" becomes a case for '$command $previous' that offers "text csv
    // jsonl". The lists are put between double quotes unescaped, so they must not contain quotes,
    // dollar signs or backticks.
    for (const auto& [option, list] : completionValues())
        values += "        '" + option + "') COMPREPLY=($(compgen -W \"" + list + "\" -- \"$cur\")); return ;;\n";
    // The script takes the first word that does not start with a dash as the command. Without one
    // it offers commands; with one it tries the value lists for the previous word, then options if
    // the current word starts with a dash, and file names otherwise. The order matters, since a
    // value list returns before the file names are reached.
    return "# bash completion for ovhost, written by `ovhost --bash-completion`\n"
           "_ovhost() {\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]} previous=${COMP_WORDS[COMP_CWORD-1]} command= options i\n"
           "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
           "        case ${COMP_WORDS[i]} in -*) ;; *) command=${COMP_WORDS[i]}; break ;; esac\n"
           "    done\n"
           "    case $command in\n"
           "        '') COMPREPLY=($(compgen -W \"" +
           commands +
           "--help --version\" -- \"$cur\")); return ;;\n"
           "        help) COMPREPLY=($(compgen -W \"" +
           commands + "\" -- \"$cur\")); return ;;\n" + cases +
           "        *) return ;;\n"
           "    esac\n"
           "    case \"$command $previous\" in\n" +
           values +
           "    esac\n"
           "    if [[ $cur == -* ]]; then\n"
           "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
           "    else\n"
           "        compopt -o filenames 2>/dev/null\n"
           "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
           "    fi\n"
           "}\n"
           "complete -F _ovhost ovhost\n";
}

// `ovhost help [COMMAND]`: the help that --help gives.
Subcommand addHelp(CLI::App& app) {
    auto topic = std::make_shared<std::string>();
    auto* help = app.add_subcommand("help", "the help of ovhost, or of one command");
    help->add_option("COMMAND", *topic, "the command");
    // `app` is captured by reference and has to be alive when this runs; it is main's local, which
    // outlives the call.
    return {help, [&app, topic] {
                // The formatter itself: App::help() gives the help of the command parsed, this one.
                const auto formatter = app.get_formatter();
                if (topic->empty()) {
                    std::fputs(formatter->make_help(&app, "ovhost", CLI::AppFormatMode::Normal).c_str(), stdout);
                    return 0;
                }
                // Goes through the defined commands, so they have to be defined even though one
                // alone is described. This is why soleCommand returns null for help.
                for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
                    if (command->get_name() != *topic) continue;
                    const std::string text =
                        formatter->make_help(command, "ovhost " + command->get_name(), CLI::AppFormatMode::Normal);
                    std::fputs(text.c_str(), stdout);
                    return 0;
                }
                // An unknown topic is an argument error like those refuse() reports: standard
                // error, a usage line and status 2.
                std::fprintf(stderr, "ovhost: help: no command \"%s\"\n%s\n", topic->c_str(), usage(app).c_str());
                return 2;
            }};
}

// The hidden --bash-completion, from which the build writes the completion script.
void addCompletionFlag(CLI::App& app) {
    app.add_flag_callback("--bash-completion",
                          [&app] {
                              std::fputs(bashCompletion(app).c_str(), stdout);
                              // Success is a ParseError with exit code 0. Throwing it ends the
                              // parse here, before the lack of a command can be complained of, and
                              // main then leaves with status 0.
                              throw CLI::Success();
                          })
        ->group("");
}

// The commands in the order the help lists them, each with what defines it.
struct CommandEntry {
    std::string_view name;
    // A plain function pointer: an entry costs nothing until it is called, which is what lets main
    // define a single command.
    Subcommand (*define)(CLI::App&);
};
// A new command belongs in this table and nowhere else; the definition, the quick path, the help
// and the completion follow from it.
constexpr CommandEntry Commands[] = {{"info", addInfo}, {"log", addLog},   {"play", addPlay}, {"process", addProcess},
                                     {"show", addShow}, {"diff", addDiff}, {"plot", addPlot},
#ifndef _WIN32
                                     {"live", addLive},
#endif
                                     {"help", addHelp}};

// The one command to define when the line names it first and no other argument is the name of a
// command: the parse then goes exactly as with every command defined, and defining the others (their
// options and texts) would cost more than a small file's whole run. Null otherwise (no command,
// an option first, `help`, which lists the others, or another command's name among the arguments).
const CommandEntry* soleCommand(int argc, char** argv) {
    // Without arguments the full set is defined, and the parse then reports that a command is
    // required.
    if (argc < 2) return nullptr;
    const CommandEntry* named = nullptr;
    for (const CommandEntry& entry : Commands)
        if (entry.name == argv[1]) named = &entry;
    if (named == nullptr || named->name == "help") return nullptr;
    // `ovhost log in.mid out.log` defines log alone. `ovhost show play` defines them all, even if
    // play is a file, because the parser could take that word for the command of that name.
    for (int i = 2; i < argc; ++i)
        for (const CommandEntry& entry : Commands)
            if (entry.name == argv[i]) return nullptr;
    return named;
}

// An argument error: one line prefixed "ovhost:", then the command's usage line, exit status 2.
int refuse(const CLI::App& app, const CLI::ParseError& error) {
    // Without a filter, get_subcommands() gives the commands parsed so far. The loop follows the
    // last of them downwards, so an error after `ovhost show` prints the usage of show, and one
    // before a command was recognised prints the general line.
    const CLI::App* command = &app;
    for (const CLI::App* parsed = &app; !parsed->get_subcommands().empty();)
        command = parsed = parsed->get_subcommands().back();
    std::fprintf(stderr, "ovhost: %s\n%s\n", error.what(), usage(*command).c_str());
    return 2;
}

} // namespace

// What a command printed may not have reached its reader: a full disk or a closed pipe behind
// standard output is an error like any other output's, never a success.
int checkedStandardOutput(int status) {
    // A write that failed earlier left its cause in errno, unless a later call set it anew.
    const int earlier = errno;
    // Both tests are needed: the flush finds a failure of what was still buffered, while the error
    // flag remembers an earlier write whose data is already gone. If both pass, the command's own
    // status goes through unchanged.
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return status;
    // The flag alone can be set with errno at 0, and EIO then serves as a general cause so that
    // the message does not end in "Success".
    const int cause = errno != 0 ? errno : earlier != 0 ? earlier : EIO;
    std::fprintf(stderr, "ovhost: standard output: cannot write (%s)\n", std::strerror(cause));
    return 2;
}

int main(int argc, char** argv) {
    // Done before a command can run, so that the handlers are in place by the time a temporary
    // file exists.
    temporaries::installSignalHandlers();
    CLI::App app{
        "ovhost: drives Notewarden.ovm as the host does (MIDI files in and out, decoded logs, timing diffs, "
        "plots). A file named - is standard input where a command reads and standard output where it "
        "writes. Outputs are written through a temporary file beside them and renamed into place (a "
        "device, a FIFO or standard output is written directly, in order); a signal removes the "
        "temporary.",
        "ovhost"};
    app.set_version_flag("--version", std::string("ovhost ") + NOTEWARDEN_VERSION);
    app.set_help_all_flag("--help-all", "the help of every command");
    // Exactly one command has to be given, which the loop over the subcommands below relies on.
    app.require_subcommand(1);
    std::vector<Subcommand> subcommands;
#ifdef _WIN32
    app.footer("The Windows build leaves out live (the plugins on a JACK server).");
#endif
    if (const CommandEntry* sole = soleCommand(argc, argv)) {
        // The vector holds the run() functions and through them the option values, so it has to
        // last until the command has finished.
        subcommands.push_back(sole->define(app));
    } else {
        for (const CommandEntry& entry : Commands)
            subcommands.push_back(entry.define(app));
    }
    // Added on both paths, so the flag is known whichever commands were defined. Its callback
    // reads the definitions during the parse.
    addCompletionFlag(app);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // --help and --version end the parse by an exception too, with exit code 0; exit() prints
        // what they ask for. Real argument errors have other codes and go to refuse(), which turns
        // them all into status 2.
        if (error.get_exit_code() == 0) return app.exit(error);
        return refuse(app, error);
    }

    try {
        // A command tests true when it was parsed, so one run() is called, and its status is
        // returned only after standard output has been flushed and checked.
        for (const Subcommand& subcommand : subcommands)
            if (*subcommand.command) return checkedStandardOutput(subcommand.run());
    } catch (const midi::MidiFileError& error) {
        // The error is printed after a file name taken from the command's INPUT argument, as
        // inputName words it. The lookup returns null for a command without such an option, and
        // the name then stays empty.
        const CLI::App* command = app.get_subcommands().empty() ? nullptr : app.get_subcommands().front();
        const CLI::Option* input = command != nullptr ? command->get_option_no_throw("INPUT") : nullptr;
        const std::string name =
            input != nullptr && !input->results().empty() ? inputName(input->results().front()) : "";
        std::fprintf(stderr, "ovhost: %s: %s\n", name.c_str(), error.what());
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ovhost: %s\n", error.what());
        return 2;
    }
    // Reached only if no command was parsed, which require_subcommand(1) has already refused.
    return 2;
}
