/*
 * Runs a MIDI file through one plugin of a module and writes what the plugin sends to another MIDI
 * file. The plugin, its pins and its starting texts are settled from the module's description
 * first. Then the driver takes messages from the source to the plugin's MIDI input, and what the
 * plugin sends reaches the data sink, which adds it to the writer. The sink and runProcess share
 * the counters, the latest time and the writer's first failure, which is rethrown only after the
 * plugin is gone.
 */
#include "host/commands/ProcessCommand.h"

#include "host/commands/MidiFileSource.h"
#include "host/common/HostError.h"
#include "host/common/OutputFile.h"
#include "host/common/RegularInput.h"
#include "host/common/StandardStreams.h"
#include "host/drive/PluginDriver.h"
#include "host/drive/StandInHost.h"
#include "host/midi/SmfReader.h"
#include "host/midi/SmfWriter.h"
#include "host/module/ModuleDescription.h"
#include "host/module/ModuleLoader.h"
#include "host/module/ModuleLocation.h"
#include "host/module/PluginInstance.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <system_error>

namespace {

// Text as a plugin takes it, in 16-bit units: from the description, which is UTF-8, or from the
// command line, converted as the tool converts the file names given there (UTF-8 here, the system's
// code page on Windows).
std::u16string pluginText(const std::filesystem::path& text, const std::string& what) {
    // The library's own error would not say which pin or option the text belongs to; `what` does.
    try {
        return text.u16string();
    } catch (const std::exception&) {
        throw HostError(what + ": text that cannot be converted to UTF-16");
    }
}
std::u16string describedText(const std::string& utf8, const std::string& what) {
    // As a std::u8string the bytes are taken as UTF-8 on any platform; a plain std::string would
    // go through the code page on Windows.
    return pluginText(std::u8string(utf8.begin(), utf8.end()), what);
}

std::string describedIds(const ModuleDescription& description) {
    std::string ids;
    for (const PluginDescription& plugin : description.plugins)
        ids += (ids.empty() ? "\"" : ", \"") + plugin.id + "\"";
    return ids.empty() ? "none" : ids;
}

// The result refers into `description`, which must outlive it. Ids are compared exactly, letter
// case included.
const PluginDescription& describedPlugin(const ModuleDescription& description, const std::string& id,
                                         const std::filesystem::path& module) {
    for (const PluginDescription& plugin : description.plugins)
        if (plugin.id == id) return plugin;
    throw HostError(module.string() + ": no plugin \"" + id + "\" in the module's description (it describes " +
                    describedIds(description) + ")");
}

// The plugin's first described MIDI pin in `direction`.
int32_t midiPin(const PluginDescription& plugin, const char* direction, const std::filesystem::path& module) {
    // Further MIDI pins in the same direction are passed over, and the sink in runProcess drops
    // what the plugin sends on them.
    for (const PinDescription& pin : plugin.pins)
        if (pin.datatype == "midi" && pin.direction == direction) return pin.id;
    throw HostError(module.string() + ": plugin \"" + plugin.id + "\" describes no MIDI " +
                    (std::string(direction) == "in" ? "input" : "output") +
                    " pin, and process needs one MIDI input and one MIDI output");
}

bool isTextInput(const PinDescription& pin) { return pin.datatype == "string" && pin.direction == "in"; }

// What each text input receives before the first sample, by pin id: its default unless a value is
// given for it.
std::map<int32_t, std::u16string> initialTexts(const PluginDescription& plugin, const std::vector<PinText>& values) {
    // Defaults go in first so that a given value replaces them; when a pin is given twice, the
    // last value stays. A text input with neither is left out and gets no text from runProcess.
    // The map also puts the deliveries in order of pin id.
    std::map<int32_t, std::u16string> texts;
    for (const PinDescription& pin : plugin.pins)
        if (isTextInput(pin) && pin.hasDefault)
            texts[pin.id] = describedText(pin.defaultValue, "pin " + std::to_string(pin.id));
    for (const PinText& value : values) {
        const std::string what = "--pin " + std::to_string(value.pinId);
        const auto pin = std::find_if(plugin.pins.begin(), plugin.pins.end(),
                                      [&](const PinDescription& described) { return described.id == value.pinId; });
        if (pin == plugin.pins.end()) {
            throw HostError(what + ": plugin \"" + plugin.id + "\" has no pin " + std::to_string(value.pinId));
        }
        if (!isTextInput(*pin)) {
            throw HostError(what + ": pin " + std::to_string(pin->id) + " \"" + pin->name + "\" of \"" + plugin.id +
                            "\" is " + pin->direction + " " + pin->datatype + ", not a text input");
        }
        texts[pin->id] = pluginText(value.text, what);
    }
    return texts;
}

} // namespace

// Splits at the first '=', so the text may hold more of them or be empty: "3=a=b" gives pin 3 the
// text "a=b", and "3=" an empty one.
PinText parsePinText(const std::string& argument) {
    const std::size_t equals = argument.find('=');
    PinText value;
    const char* const end = argument.data() + (equals == std::string::npos ? 0 : equals);
    // Without an '=' the range is empty and the parse fails. `stop` must reach the '=': "3x=a"
    // stops at the x and is refused, as is a number too large for a pin id.
    const auto [stop, error] = std::from_chars(argument.data(), end, value.pinId);
    if (equals == std::string::npos || equals == 0 || error != std::errc() || stop != end) {
        throw HostError("--pin \"" + argument + "\": expected N=TEXT, a pin id and the text to give it");
    }
    value.text = argument.substr(equals + 1);
    return value;
}

int runProcess(const ProcessOptions& options, const std::filesystem::path& input, const std::filesystem::path& output) {
    // A wrong plugin id, pin or text ends the command in these steps, before the output's writer
    // is made.
    const std::filesystem::path modulePath = locateModule(options.drive.module);
    const ModuleDescription description = readModuleDescription(modulePath);
    const PluginDescription& plugin = describedPlugin(description, options.plugin, modulePath);
    const int32_t midiIn = midiPin(plugin, "in", modulePath);
    const int32_t midiOut = midiPin(plugin, "out", modulePath);
    const std::map<int32_t, std::u16string> texts = initialTexts(plugin, options.values);
    const std::u16string id = describedText(plugin.id, "plugin id");

    OutputFile::refuseInputs(output, {input});
    // Reader, writer and host all take this one rate, so a sample position means the same time in
    // all three.
    const uint32_t sampleRate = options.drive.sampleRate.value_or(48000);
    const std::vector<int32_t> blockSizes =
        options.drive.blockSizes.empty() ? std::vector<int32_t>{256} : options.drive.blockSizes;
    const LoadedModule module(modulePath);
    const RegularInput file(input);
    midi::SmfReader reader(file.path(), sampleRate,
                           options.drive.strict ? midi::ReadMode::Strict : midi::ReadMode::Lenient);
    midi::SmfWriter writer(output, sampleRate);
    StandInHost host(static_cast<float>(sampleRate), blockSizes.front());
    // Starts at 0 and never falls, so the cast to unsigned below cannot wrap. A message with a
    // negative time counts as late and lands at 0 or later.
    int64_t latest = 0;
    uint64_t late = 0, sent = 0;
    std::exception_ptr failure; // the writer's first failure; nothing is written after it
    host.setDataSink([&](int32_t pinId, const TimedMessage& message) {
        if (pinId != midiOut) return;
        // A MIDI file cannot go back in time: a message sent before one already written lands
        // where the file stands, and is counted.
        if (message.sample < latest) ++late;
        // After messages at 100 and 250, one at 200 is late and is written at 250; another at 250
        // is not late.
        latest = std::max(latest, message.sample);
        if (failure) return;
        // Nothing is thrown back through the plugin: the failure waits for its call to return.
        try {
            if (writer.add(static_cast<uint64_t>(latest), message.bytes)) ++sent;
        } catch (...) {
            failure = std::current_exception();
        }
    });
    MidiFileSource source(reader);
    {
        // The driver and then the plugin are destroyed at the end of this block, so nothing they
        // send can reach the writer after finish. The source is declared outside it, as the
        // summary needs its count and last time.
        PluginInstance instance(module.factory(), id.c_str(), host);
        PluginDriver driver(instance.get(), host, blockSizes);
        for (const auto& [pinId, text] : texts)
            driver.deliverText(pinId, text);
        driver.run(source, midiIn);
    }
    // Comes before finish, so a file whose writing failed is not completed.
    if (failure) std::rethrow_exception(failure);
    writer.finish();
    // Said even when `quiet` is set: the times in the file then differ from those the plugin gave.
    if (late != 0) {
        std::fprintf(stderr, "ovhost: %s: %llu messages sent before one already written were written at its time\n",
                     outputName(output).c_str(), static_cast<unsigned long long>(late));
    }
    if (!options.drive.quiet) {
        printReadWarnings(input, reader.warnings());
        // The length runs to the later of the last message read and the last one sent: input
        // ending at 96000 and output at 95000 give 2 s at 48000.
        std::fprintf(stderr, "ovhost process: %llu messages in, %llu out, %.6f s, written to %s\n",
                     static_cast<unsigned long long>(source.count), static_cast<unsigned long long>(sent),
                     static_cast<double>(std::max(latest, source.last)) / sampleRate, outputName(output).c_str());
    }
    return 0;
}
